#include "ModuleLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace modulesim {

namespace {

using Clock = std::chrono::steady_clock;

// Last bytes of the 127.0.0.x addresses tried when the options name none: 20 to 250 inclusive, 231
// candidates.
constexpr int kFirstHost = 20;
constexpr int kLastHost = 250;
// Has to match the start of the line the module prints once it serves; otherwise every launch runs
// into kServingTimeout.
constexpr const char* kServingPrefix = "zentrav-module-sim: serving ";
// Applies to each address tried, not to the whole search. The error text in launch() repeats the
// 20 s.
constexpr auto kServingTimeout = std::chrono::seconds(20);
// How long stop() waits after SIGTERM before it turns to SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Never negative, because poll() takes a negative timeout as "wait for ever"; a deadline that has
// passed becomes 0, a poll that returns at once.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A pipe whose ends close on exec, so that no other child holds them.
struct Pipe {
    // -1 marks an end that is closed or handed over, so closing twice does nothing.
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // pipe2 sets close-on-exec in the same step as it creates the pipe, leaving no moment in
        // which a fork on another thread could pass the ends on.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Hands the descriptor to the caller, who must close it; the destructor then leaves it alone.
    int releaseRead() { return std::exchange(read, -1); }
    void closeRead() {
        if (read >= 0) close(std::exchange(read, -1));
    }
    void closeWrite() {
        if (write >= 0) close(std::exchange(write, -1));
    }
};

// The environment of this process, with the module's password in place of
// any it holds; as it is when `password` is empty.
const char* authArgument(AuthMethod auth) {
    switch (auth) {
        case AuthMethod::Basic:
            return "basic";
        case AuthMethod::Both:
            return "both";
        case AuthMethod::Digest:
        case AuthMethod::None:
        default:
            return "digest";
    }
}

// The environment of this process, with the module's password in place of
// any it holds; as it is when `password` is empty.
std::vector<std::string> moduleEnvironment(const std::string& password) {
    // The '=' belongs to the comparison, so a variable whose name merely begins with the same text
    // is kept.
    const std::string name = std::string(kPasswordVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (password.empty() || std::strncmp(*entry, name.c_str(), name.size()) != 0) entries.push_back(*entry);
    if (!password.empty()) entries.push_back(name + password);
    return entries;
}

// The pointers refer into `texts`, which must stay alive and unchanged until execve has used them.
// execve finds the end of the list by the final null pointer.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Forks and executes the program with standard input from /dev/null and
// standard output and error going to the given descriptors. Everything the
// child runs between fork and exec is async-signal-safe.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int stdoutFd, int stderrFd,
            const std::string& password = "") {
    // The argument and environment lists are built before the fork: allocating memory in the child
    // could deadlock on a lock that another thread, such as a forwarding one, held at that moment.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = pointersTo(all);
    std::vector<std::string> environment = moduleEnvironment(password);
    std::vector<char*> envp = pointersTo(environment);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before the fork so that the child has a value to compare with getppid().
    const pid_t parent = getpid();
    // Linux ties the child's parent-death signal to the thread that forks here: when that thread
    // ends, the module is killed, even if the process lives on.
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGKILL rather than SIGTERM: it also ends a module its parent froze.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the signal would never come; a changed
        // parent pid reveals that, and the child leaves by itself.
        if (getppid() != parent) _exit(127);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        // The copies dup2 makes do not inherit close-on-exec, so they survive execve while the
        // original descriptors close.
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(stderrFd, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. The parent sees this as exit code 127, not as an
        // exception from spawn().
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    if (pid < 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    return pid;
}

// Reads from fd until a whole line starting with the serving prefix arrived
// (true), the writer closed it or the deadline passed (false). Everything
// read is appended to `text`.
bool readServingLine(int fd, Clock::time_point deadline, std::string& text) {
    char chunk[512];
    for (;;) {
        // Searches all the text gathered so far, since prefix and line end may arrive in different
        // reads. The line counts only with its '\n', so launch() can cut it out whole.
        const auto at = text.find(kServingPrefix);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) return true;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.append(chunk, size_t(n));
    }
}

// -1 stands for a child ended by a signal, which has no exit code.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child to end, up to the deadline. True when it ended.
bool waitForExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        // Polls every 5 ms, and at least once even when the deadline has passed. A waitpid error
        // other than EINTR also counts as ended and leaves `status` as the caller set it.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        usleep(5000);
    }
}

// Ends a module that did not serve and returns its exit code (-1: killed).
int endFailedStart(pid_t pid) {
    int status = 0;
    // A module that closed its output is normally about to exit, and two seconds let its real exit
    // code through, which launch() needs to recognise a taken address. One that still runs is
    // killed and then waited for, so that no zombie stays.
    if (!waitForExit(pid, Clock::now() + std::chrono::seconds(2), status)) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return exitCodeOf(status);
}

// write() may take only part of the data, hence the loop. Other errors than EINTR end it silently,
// as the echo is not worth failing for.
void writeAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

constexpr auto kFaultTimeout = std::chrono::seconds(10);

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with start position 0 can match only at the beginning of the line, so it does not
    // search the rest.
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

std::string layoutName(DepthLayout layout) { return layout == DepthLayout::Padded ? "padded" : "tight"; }

// Gives "0.1" where std::to_string would give "0.100000". Large values come out with an exponent,
// 1000000 as "1e+06", which the module's parseDecimal reads as well.
std::string decimal(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

void addFaultArguments(const ModuleOptions& o, std::vector<std::string>& args) {
    if (o.ignoreKeyFrameRequests) args.push_back("--ignore-keyframe-requests");
    if (o.lostKeyFrameRequests > 0)
        args.insert(args.end(), {"--lose-keyframe-requests", std::to_string(o.lostKeyFrameRequests)});
    if (!o.secondColorSize.empty()) args.insert(args.end(), {"--second-color-size", o.secondColorSize});
    if (o.colorSizeChangeAfter >= 0)
        args.insert(args.end(), {"--color-size-change-after", decimal(o.colorSizeChangeAfter)});
    if (o.dropSessionsAfter >= 0) args.insert(args.end(), {"--drop-sessions-after", decimal(o.dropSessionsAfter)});
    if (o.lossPercent > 0) args.insert(args.end(), {"--loss", decimal(o.lossPercent)});
    if (o.lossSeed != 1) args.insert(args.end(), {"--loss-seed", std::to_string(o.lossSeed)});
    if (o.dropUdp) args.push_back("--drop-udp");
    if (o.tcpOnly) args.push_back("--tcp-only");
    if (o.retransmissionMs > 0) args.insert(args.end(), {"--retransmission", std::to_string(o.retransmissionMs)});
    if (o.auth != AuthMethod::None)
        args.insert(args.end(), {"--auth", authArgument(o.auth), "--user", o.user});
}

}  // namespace

std::vector<std::string> moduleArguments(const std::string& address, const ModuleOptions& o) {
    std::vector<std::string> args{"--address", address, "--fps", std::to_string(o.fps)};
    if (!o.colorSize.empty()) args.insert(args.end(), {"--color-size", o.colorSize});
    if (!o.depthSize.empty()) args.insert(args.end(), {"--depth-size", o.depthSize});
    if (o.depthLayout != DepthLayout::Tight) args.insert(args.end(), {"--depth-layout", layoutName(o.depthLayout)});
    if (o.depthBytes >= 0) args.insert(args.end(), {"--depth-bytes", std::to_string(o.depthBytes)});
    if (o.shared) args.push_back("--shared");
    if (o.gop > 0) args.insert(args.end(), {"--gop", std::to_string(o.gop)});
    addFaultArguments(o, args);
    // Last, so that an extra argument overrides an earlier one: the module keeps the last value of
    // a repeated option.
    args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
    return args;
}

std::vector<std::string> candidateLoopbackAddresses() {
    static std::atomic<int> calls{0};
    const int span = kLastHost - kFirstHost + 1;
    const int start = int((unsigned(getpid()) * 37u + unsigned(calls++) * 7u) % unsigned(span));
    std::vector<std::string> addresses;
    for (int i = 0; i < span; ++i) addresses.push_back("127.0.0." + std::to_string(kFirstHost + (start + i) % span));
    return addresses;
}

std::string defaultModuleProgram() { return ZENTRAV_MODULE_SIM_PATH; }

ModuleLauncher::ModuleLauncher(ModuleOptions options) : _options(std::move(options)) {
    if (_options.program.empty()) _options.program = defaultModuleProgram();
    if (!_options.address.empty()) {
        // Claimed when nobody else holds it; a given address is tried either way.
        _claim = AddressClaim(_options.address);
        if (launch(_options.address) == Outcome::Serving) return;
        throw std::runtime_error("zentrav-module-sim did not start: " + _options.address + " port 554 is in use");
    }
    _claim = claimUsableLoopbackAddress([this](const std::string& address) {
        return launch(address) == Outcome::Serving;
    });
    if (_claim.held()) return;
    throw std::runtime_error("zentrav-module-sim did not start: every address from 127.0.0." +
                             std::to_string(kFirstHost) + " to 127.0.0." + std::to_string(kLastHost) + " was busy");
}

// Throws when the module cannot be started at all; AddressTaken means that
// another address may work.
ModuleLauncher::Outcome ModuleLauncher::launch(const std::string& address) {
    Pipe output;
    const pid_t pid =
        spawn(_options.program, moduleArguments(address, _options), output.write, output.write, _options.password);
    // While this process held a write end, the pipe would never report end of file, and a module
    // that died early would go unnoticed until the timeout.
    output.closeWrite();
    std::string text;
    if (readServingLine(output.read, Clock::now() + kServingTimeout, text)) {
        const auto at = text.find(kServingPrefix);
        const auto end = text.find('\n', at);
        _serving_line = text.substr(at, end - at);
        _address = address;
        _pid = pid;
        // The descriptor moves from the Pipe to the member, so it outlives this function;
        // joinForwarding() closes it.
        _output_fd = output.releaseRead();
        // The last read may have gone past the serving line, so the remainder goes to the thread
        // as its first input.
        _forward = std::thread(&ModuleLauncher::forwardOutput, this, _output_fd, text.substr(end + 1));
        return Outcome::Serving;
    }
    const int code = endFailedStart(pid);
    if (code == kExitAddressInUse) return Outcome::AddressTaken;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // A negative code covers both a module killed here for not serving in time and one that a
    // signal ended.
    if (code < 0) throw std::runtime_error("zentrav-module-sim did not serve within 20 s on " + address + ": " + text);
    throw std::runtime_error("zentrav-module-sim ended with exit code " + std::to_string(code) + " on " + address +
                             ": " + text);
}

// What the module writes once it serves goes on to our standard error, so
// that its warnings stay visible; reading also keeps it from blocking on a
// full pipe. Its whole lines are kept for waitForOutput().
void ModuleLauncher::forwardOutput(int fd, std::string pending) {
    // This text was read by launch() and has not been echoed yet; later chunks are echoed as they
    // arrive.
    writeAll(STDERR_FILENO, pending.data(), pending.size());
    char chunk[512];
    for (;;) {
        // Takes out every complete line and leaves an unfinished one for the next read. With
        // "a\nb" pending, "a" is stored and "b" waits for its '\n'.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            {
                // Held only for the append, so that a slow standard error or a blocking read never
                // holds up those who wait for output.
                std::lock_guard<std::mutex> lock(_output_mutex);
                _output.push_back(pending.substr(0, end));
            }
            _output_changed.notify_all();
            pending.erase(0, end + 1);
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        writeAll(STDERR_FILENO, chunk, size_t(n));
        pending.append(chunk, size_t(n));
    }
}

// The thread ends when the module has gone and its output pipe closed.
void ModuleLauncher::joinForwarding() {
    // Blocks for as long as the module keeps the pipe open, so call it only after the module has
    // ended. Closing comes after the join, because the thread reads from the same descriptor
    // number.
    if (_forward.joinable()) _forward.join();
    if (_output_fd >= 0) close(std::exchange(_output_fd, -1));
}

ModuleLauncher::~ModuleLauncher() {
    stop();
    joinForwarding();
}

void ModuleLauncher::start() {
    if (running()) throw std::logic_error("zentrav-module-sim still runs on " + _address);
    // The old thread has to be gone before the lines are cleared, or its last ones could appear
    // among those of the new run.
    joinForwarding();
    {
        std::lock_guard<std::mutex> lock(_output_mutex);
        _output.clear();
    }
    _pid = -1;
    _reaped = false;
    _exit_code = -1;
    _paused = false;
    // Uses the same address again, so clients can reconnect where they were; launch() replaces the
    // serving line and starts a new thread.
    if (launch(_address) == Outcome::Serving) return;
    throw std::runtime_error("zentrav-module-sim did not start again: " + _address + " port 554 is in use");
}

std::vector<std::string> ModuleLauncher::output() const {
    std::lock_guard<std::mutex> lock(_output_mutex);
    return _output;
}

int ModuleLauncher::outputCount(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(_output_mutex);
    return countStartingWith(_output, prefix);
}

// Counts all lines since the last start, not just those after the call, and returns at once if
// there are already enough.
bool ModuleLauncher::waitForOutput(const std::string& prefix, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_output_mutex);
    return _output_changed.wait_for(lock, timeout, [&] { return countStartingWith(_output, prefix) >= count; });
}

std::string ModuleLauncher::signalAndWaitFor(int number, const std::string& prefix) {
    if (!running()) return "";
    // Counted before the signal is sent, as the answer may arrive at once. With two such lines
    // already there, the wait is for a third.
    const int before = outputCount(prefix);
    signal(number);
    if (!waitForOutput(prefix, before + 1, kFaultTimeout)) return "";
    std::lock_guard<std::mutex> lock(_output_mutex);
    // Searches from the end to find the newest matching line, not one left by an earlier signal.
    for (auto line = _output.rbegin(); line != _output.rend(); ++line)
        if (line->rfind(prefix, 0) == 0) return *line;
    return "";
}

bool ModuleLauncher::dropSessions() { return !signalAndWaitFor(SIGUSR2, kSaidSessionsDropped).empty(); }

bool ModuleLauncher::endStreams() { return !signalAndWaitFor(SIGHUP, kSaidStreamsEnded).empty(); }

std::string ModuleLauncher::switchColourSize() {
    const std::string said = signalAndWaitFor(SIGWINCH, kSaidColourSize);
    // Leaves only the size, "1280x720" for example; empty when the module is not running or did
    // not answer in time.
    return said.empty() ? "" : said.substr(std::strlen(kSaidColourSize));
}

void ModuleLauncher::signal(int number) const {
    // The check also collects a module that has ended, so its pid, which the system may give to
    // another process, gets no signal.
    if (running()) ::kill(_pid, number);
}

void ModuleLauncher::pause() {
    signal(SIGSTOP);
    // A stopped child still counts as running, because waitpid without WUNTRACED does not report
    // it.
    _paused = running();
}

void ModuleLauncher::resume() {
    signal(SIGCONT);
    _paused = false;
}

void ModuleLauncher::toggleStall() { signal(SIGUSR1); }

// The system hands out an exit status only once, so whoever collects it must record it here. Const
// because running() and exitCode() come through it.
void ModuleLauncher::reap(int status) const {
    _reaped = true;
    _exit_code = exitCodeOf(status);
}

bool ModuleLauncher::running() const {
    if (_pid <= 0 || _reaped) return false;
    int status = 0;
    // WNOHANG makes this a mere question: 0 means the child lives, its pid that it ended and its
    // status is now collected. When waitpid fails there is no status, and 0 is recorded.
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    if (r == 0) return true;
    reap(r == _pid ? status : 0);
    return false;
}

void ModuleLauncher::stop() {
    if (!running()) return;
    // A frozen process does not act on SIGTERM until it continues, so without this the wait below
    // would use up its whole timeout.
    if (_paused) ::kill(_pid, SIGCONT);
    _paused = false;
    ::kill(_pid, SIGTERM);
    int status = 0;
    if (!waitForExit(_pid, Clock::now() + kStopTimeout, status)) {
        kill();
        return;
    }
    reap(status);
}

void ModuleLauncher::kill() {
    if (!running()) return;
    ::kill(_pid, SIGKILL);
    int status = 0;
    // Waits without a deadline, since SIGKILL can be neither caught nor ignored and also ends a
    // stopped process.
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {}
    _paused = false;
    reap(status);
}

int ModuleLauncher::exitCode() const {
    // Called for its side effect: it collects the status of a module that has ended since the last
    // look.
    running();
    return _reaped ? _exit_code : -1;
}

// Runs the program to its end and appends its standard error to `stderrText`; standard output is
// discarded. Returns -1 when it could not be forked, outlived the timeout or was ended by a
// signal, while a program that cannot be executed gives 127.
int runModuleToExit(const std::vector<std::string>& args, std::string& stderrText, int timeoutSeconds,
                    const std::string& program) {
    Pipe errors;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = -1;
    try {
        pid = spawn(program.empty() ? defaultModuleProgram() : program, args, devNull, errors.write);
    } catch (const std::exception&) {
        close(devNull);
        return -1;
    }
    close(devNull);
    errors.closeWrite();
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    char chunk[512];
    for (;;) {
        pollfd p{errors.read, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout is treated like end of file: n stays 0 and the loop ends with the text read so
        // far.
        const ssize_t n = ready > 0 ? read(errors.read, chunk, sizeof chunk) : 0;
        if (n <= 0) break;
        stderrText.append(chunk, size_t(n));
    }
    int status = 0;
    // The extra second is for a program that has closed its standard error but not finished
    // exiting.
    if (!waitForExit(pid, deadline + std::chrono::seconds(1), status)) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return exitCodeOf(status);
}

}  // namespace modulesim
