#include "HostileRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Criticals whose function returns at once, without effect, after its
// failed check: rtspsrc ends its stream with an event of no sequence number
// when a module answers PLAY with an error or an interim status.
const char* const kHarmlessCriticals[] = {"gst_event_set_seqnum: assertion 'seqnum != GST_SEQNUM_INVALID' failed"};

bool criticalReported(const std::string& output) {
    for (std::size_t at = output.find("-CRITICAL **"); at != std::string::npos;
         at = output.find("-CRITICAL **", at + 1)) {
        const std::string line = output.substr(at, output.find('\n', at) - at);
        bool harmless = false;
        for (const char* known : kHarmlessCriticals) harmless = harmless || line.find(known) != std::string::npos;
        if (!harmless) return true;
    }
    return false;
}

bool sanitizerReported(const std::string& output) {
    for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"})
        if (output.find(mark) != std::string::npos) return true;
    return false;
}

// Leaks in a LeakSanitizer report: the stacks of those allocated through
// this project's code, and of those allocated by GStreamer or GLib alone (an
// element's own leak, on its own thread: rtspsrc leaks two strings when a
// module's description names no usable stream). Full stacks need the slow
// unwinder, since Debian's GLib has no frame pointers (see runHost).
void countLeaks(const std::string& output, int& ours, int& upstream) {
    ours = upstream = 0;
    const std::string ourSources = std::string(VISION_SOURCE_DIR) + "/";
    for (std::size_t at = output.find(" leak of "); at != std::string::npos; at = output.find(" leak of ", at + 1)) {
        const std::size_t end = output.find("\n\n", at);
        const std::string stack = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (stack.find(ourSources) != std::string::npos) ++ours;
        else ++upstream;
    }
}

// The calls the child announced in `lines` ("call NAME"), from `from` on.
void noteCalls(const std::string& output, std::size_t& from, RunResult& result, Clock::time_point& callStart) {
    for (std::size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = output.substr(from, end - from);
        if (line.rfind("frames ", 0) == 0) result.frames = std::atol(line.c_str() + 7);
        if (line.rfind("call ", 0) != 0) continue;
        if (!result.calls.empty()) result.calls.back().took = since(callStart);
        result.calls.push_back(CallTime{line.substr(5), std::chrono::milliseconds(0)});
        callStart = Clock::now();
    }
}

// This process's environment; a sanitized child unwinds every allocation
// fully, so that a leak's stack shows whose it is.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        if (variable.rfind("ASAN_OPTIONS=", 0) == 0) variable += ":fast_unwind_on_malloc=0";
        environment.push_back(variable);
    }
    return environment;
}

}  // namespace

std::chrono::milliseconds Bounds::forCall(const std::string& name, int acquireMs) const {
    if (name == "open") return open;
    if (name == "start") return call + std::chrono::milliseconds(acquireMs);
    if (name == "stop" || name == "close") return call;
    return held;
}

std::string RunResult::summary() const {
    std::string in = calls.empty() ? "before its first call" : "in " + calls.back().call;
    if (outcome == Outcome::Critical) {
        // The call that was running when the first critical came.
        const std::size_t critical = output.find("-CRITICAL **");
        in = "before its first call";
        for (std::size_t at = output.find("call "); at < critical; at = output.find("\ncall ", at + 1)) {
            const std::size_t start = output[at] == '\n' ? at + 6 : at + 5;
            in = "in " + output.substr(start, output.find('\n', start) - start);
        }
    }
    switch (outcome) {
        case Outcome::Survived: return "survived";
        case Outcome::Died: return "died of signal " + std::to_string(signal) + " " + in;
        case Outcome::SanitizerReport: return "sanitizer report " + in;
        case Outcome::Critical: return "a GLib critical " + in;
        case Outcome::FailedExit: return "exit status " + std::to_string(exitStatus) + " " + in;
        case Outcome::Held: return "held in " + heldIn;
    }
    return "";
}

RunResult runHost(const std::string& host, const std::string& address, const std::string& device, int acquireMs,
                  const Bounds& bounds) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string ms = std::to_string(acquireMs);
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const char* argv[] = {host.c_str(), "--address", address.c_str(), "--device", device.c_str(), "--acquire-ms",
                          ms.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + host);
    }

    RunResult result;
    Clock::time_point callStart = Clock::now();
    std::size_t parsed = 0;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) result.output.append(buffer, std::size_t(n));
            noteCalls(result.output, parsed, result, callStart);
        }
        const std::string current = result.calls.empty() ? std::string() : result.calls.back().call;
        if (since(callStart) > bounds.forCall(current, acquireMs)) {
            result.outcome = RunResult::Outcome::Held;
            result.heldIn = result.calls.empty() ? "start-up" : result.calls.back().call;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!result.calls.empty()) result.calls.back().took = since(callStart);
    if (result.outcome == RunResult::Outcome::Held) return result;
    if (WIFSIGNALED(status)) {
        result.outcome = RunResult::Outcome::Died;
        result.signal = WTERMSIG(status);
    } else if (sanitizerReported(result.output)) {
        result.outcome = RunResult::Outcome::SanitizerReport;
    } else if (countLeaks(result.output, result.leaks, result.upstreamLeaks), result.leaks > 0) {
        result.outcome = RunResult::Outcome::SanitizerReport;
    } else if (criticalReported(result.output)) {
        result.outcome = RunResult::Outcome::Critical;
    } else if (WEXITSTATUS(status) != 0 && result.upstreamLeaks == 0) {
        result.outcome = RunResult::Outcome::FailedExit;
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace hostile
