#include "AdaptorFixture.h"

#include "imaqkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string errorLine(const std::string& id, const std::string& text, bool againstAdaptor) {
    return std::string(againstAdaptor ? "error(adaptor)" : "error") + " [" + id + "] " + text;
}

std::string warningLine(const std::string& id, const std::string& text) { return "warning [" + id + "] " + text; }

std::string summarize(const standin::Message& message) {
    if (message.kind == standin::MessageKind::Warning) return warningLine(message.id, message.text);
    return errorLine(message.id, message.text, message.againstAdaptor);
}

std::vector<std::string> summarize(const std::vector<standin::Message>& messages) {
    std::vector<std::string> lines;
    for (const auto& message : messages) lines.push_back(summarize(message));
    return lines;
}

MessageCapture::MessageCapture() {
    standin::setMessageSink({});
    standin::clearMessages();
}

MessageCapture::~MessageCapture() { standin::restoreDefaultMessageSink(); }

std::vector<std::string> MessageCapture::lines() const { return summarize(standin::messages()); }

void MessageCapture::clear() { standin::clearMessages(); }

// The host kind in force is the test's (HostKindScope), not a fault knob's.
KnobScope::KnobScope(const standin::Knobs& knobs) {
    standin::Knobs withKind = knobs;
    withKind.hostKind = standin::knobs().hostKind;
    standin::setKnobs(withKind);
}

KnobScope::~KnobScope() {
    standin::Knobs reset;
    reset.hostKind = standin::knobs().hostKind;
    standin::setKnobs(reset);
}

JournalScope::JournalScope() {
    standin::clearJournal();
    standin::enableJournal(true);
}

JournalScope::~JournalScope() {
    // Recording stops before the clearing, so that no call slips into the emptied journal.
    standin::enableJournal(false);
    standin::clearJournal();
}

std::vector<std::string> JournalScope::calls() const { return standin::journalCalls(); }

void JournalScope::clear() { standin::clearJournal(); }

std::size_t countOf(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // A call shorter than the prefix compares unequal, and an empty prefix matches every call.
        if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
    }
    return found;
}

static std::string joined(const std::vector<std::string>& calls) {
    std::ostringstream out;
    for (const auto& call : calls) out << "\n  " << call;
    return out.str();
}

testing::AssertionResult appearInOrder(const std::vector<std::string>& calls,
                                       const std::vector<std::string>& expected) {
    auto position = calls.begin();
    for (const auto& call : expected) {
        // The search goes on behind the last match: A, B is found in A, X, B but not in B, A, and
        // an expected call listed twice must occur twice.
        position = std::find(position, calls.end(), call);
        if (position == calls.end()) {
            return testing::AssertionFailure()
                   << "\"" << call << "\" missing or out of order in the journal:" << joined(calls);
        }
        ++position;
    }
    return testing::AssertionSuccess();
}

const standin::AdaptorLibrary& linkedPlugin() {
    // Built at the first use and kept until the program ends, so hosts may hold on to the
    // reference.
    static const standin::AdaptorLibrary plugin("the plug-in's code, linked in", &initializeAdaptor,
                                                &uninitializeAdaptor, &getAvailHW, &getDeviceAttributes,
                                                &createInstance);
    return plugin;
}

vision::VisionAdaptor* visionAdaptor(standin::VideoInput& videoInput) {
    return dynamic_cast<vision::VisionAdaptor*>(videoInput.adaptor());
}

vision::VisionDeviceFormat* visionFormat(standin::Host& host, int deviceId, const char* formatName) {
    imaqkit::IDeviceInfo* device = host.deviceInfo(deviceId);
    if (device == nullptr) return nullptr;
    imaqkit::IFormatRecord* record = device->formatByName(formatName);
    if (record == nullptr) return nullptr;
    return dynamic_cast<vision::VisionDeviceFormat*>(record->adaptorData());
}

void AdaptorTest::SetUp() {
    // The capture is a member and so already listens here, which is how the messages of loading
    // are caught.
    host = std::make_unique<standin::Host>(linkedPlugin());
    loadMessages = capture.lines();
    capture.clear();
}

// The host goes while the capture still stands, so messages given on unloading are not printed.
void AdaptorTest::TearDown() { host.reset(); }

TempDir::TempDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/vision-unit-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With the error code, a failed removal is not thrown out of the destructor.
    std::filesystem::remove_all(_path, ignored);
}

// The child's environment, built before the fork: between fork and exec a
// child of a threaded process may only make async-signal-safe calls.
static std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        // Every variable named in `env` is dropped here, and the loop below adds back those with a
        // value: A set to "1" and B empty remove both and append "A=1".
        if (env.count(name) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : env) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// The pointers lead into the strings, which must outlive them unchanged. The null at the end is
// what execve stops at.
static std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child that hangs must not hang the test: two minutes is far beyond what
// loading GStreamer with a fresh registry takes.
static std::string readUntilClosed(int fd, pid_t child) {
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        // Waits at most 200 ms at a time, so that the deadline is also noticed while the child is
        // silent.
        if (poll(&waiting, 1, 200) <= 0) continue;
        ssize_t got = read(fd, buffer, sizeof buffer);
        // Zero means that every write end is closed, normally because the child has ended.
        if (got <= 0) return output;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    kill(child, SIGKILL);
    return output + "\n[child killed after two minutes]";
}

ChildResult runThisProgram(const std::string& filter, const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment = childEnvironment(env);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(environment);
    int fds[2];
    // Close-on-exec keeps both ends out of programs started by other threads; the copies that dup2
    // makes lack the flag and survive execve.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and the buffered output
        // inherited from the parent.
        _exit(127);
    }
    // While the parent held its own write end, the read would never see the end of the output.
    close(fds[1]);
    ChildResult result;
    // Read before waiting: a child that fills the pipe blocks until someone reads, and would never
    // exit.
    result.output = readUntilClosed(fds[0], child);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal, such as the kill at the deadline, gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
