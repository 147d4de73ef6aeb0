#include "ModuleSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstHost = 20;
constexpr int kLastHost = 250;
constexpr int kRtspPort = 554;
constexpr const char* kServingPrefix = "zentrav-module-sim: serving ";

// Hosts to try, in order: each call starts further on, so fixtures of one
// process do not queue up on the same address, and the process id spreads
// parallel test programs over the range.
std::vector<int> candidateHosts() {
    static std::atomic<int> calls{0};
    const int span = kLastHost - kFirstHost + 1;
    const int start = int((unsigned(getpid()) * 37u + unsigned(calls++) * 7u) % unsigned(span));
    std::vector<int> hosts;
    for (int i = 0; i < span; ++i) hosts.push_back(kFirstHost + (start + i) % span);
    return hosts;
}

std::string loopback(int host) { return "127.0.0." + std::to_string(host); }

sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Forks and executes the program with its stdout (and, when stderrFd >= 0,
// its stderr) going to the given descriptors. Everything the child runs
// between fork and exec is async-signal-safe.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test program that crashes must not leave its module serving (and
        // holding the program's output open).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> simArguments(const std::string& address, const ModuleSimOptions& o) {
    std::vector<std::string> args{"--address", address, "--fps", std::to_string(o.fps)};
    if (!o.colorSize.empty()) args.insert(args.end(), {"--color-size", o.colorSize});
    if (!o.depthSize.empty()) args.insert(args.end(), {"--depth-size", o.depthSize});
    if (o.depthBytes >= 0) args.insert(args.end(), {"--depth-bytes", std::to_string(o.depthBytes)});
    args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
    return args;
}

// Reads from fd until a whole line starting with the serving prefix arrived
// (true), the writer closed it or the deadline passed (false). Everything
// read is appended to `text`.
bool readServingLine(int fd, Clock::time_point deadline, std::string& text) {
    char chunk[512];
    for (;;) {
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

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child to end, up to the deadline. True when it ended.
bool waitForExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        usleep(5000);
    }
}

}  // namespace

ModuleSim::ModuleSim(ModuleSimOptions options) {
    std::string failures;
    for (int host : candidateHosts()) {
        std::string failure;
        if (launch(loopback(host), options, failure)) return;
        if (!failure.empty()) throw std::runtime_error("zentrav-module-sim did not start: " + failure);
        failures = "every address from 127.0.0." + std::to_string(kFirstHost) + " to 127.0.0." +
                   std::to_string(kLastHost) + " was busy";
    }
    throw std::runtime_error("zentrav-module-sim did not start: " + failures);
}

// False with an empty failure: the address is taken, try another. False with
// a failure: the module cannot be started at all.
bool ModuleSim::launch(const std::string& address, const ModuleSimOptions& options, std::string& failure) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = spawn(moduleSimPath(), simArguments(address, options), fds[1], -1);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        failure = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    if (readServingLine(fds[0], deadline, text)) {
        const auto at = text.find(kServingPrefix);
        _serving_line = text.substr(at, text.find('\n', at) - at);
        _address = address;
        _pid = pid;
        _stdout_fd = fds[0];
        // Keep reading so that the module never blocks on a full pipe.
        _drain = std::thread([fd = fds[0]] {
            char sink[512];
            for (;;) {
                const ssize_t n = read(fd, sink, sizeof sink);
                if (n == 0 || (n < 0 && errno != EINTR)) return;
            }
        });
        return true;
    }
    close(fds[0]);
    int status = 0;
    if (!waitForExit(pid, Clock::now() + std::chrono::seconds(2), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        failure = "no serving line within 20 s on " + address + "; output: '" + text + "'";
        return false;
    }
    if (exitCodeOf(status) != 3)
        failure = "exit code " + std::to_string(exitCodeOf(status)) + " on " + address + "; output: '" + text + "'";
    return false;
}

ModuleSim::~ModuleSim() {
    stop();
    if (_drain.joinable()) _drain.join();
    if (_stdout_fd >= 0) close(_stdout_fd);
}

void ModuleSim::pause() {
    if (running() && kill(_pid, SIGSTOP) == 0) _paused = true;
}

void ModuleSim::resume() {
    if (running() && kill(_pid, SIGCONT) == 0) _paused = false;
}

void ModuleSim::toggleStall() {
    if (running()) kill(_pid, SIGUSR1);
}

void ModuleSim::reap(int status) const {
    _reaped = true;
    _exit_code = exitCodeOf(status);
}

bool ModuleSim::running() const {
    if (_pid <= 0 || _reaped) return false;
    int status = 0;
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    if (r == 0) return true;
    reap(r == _pid ? status : 0);
    return false;
}

void ModuleSim::stop() {
    if (!running()) return;
    if (_paused) kill(_pid, SIGCONT);
    _paused = false;
    kill(_pid, SIGTERM);
    int status = 0;
    if (!waitForExit(_pid, Clock::now() + std::chrono::seconds(10), status)) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
        _reaped = true;
        _exit_code = -1;
        return;
    }
    reap(status);
}

int ModuleSim::exitCode() const {
    running();
    return _reaped ? _exit_code : -1;
}

int runModuleSimToExit(const std::vector<std::string>& args, std::string& stderrText, int timeoutSeconds) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(moduleSimPath(), args, devNull, errPipe[1]);
    close(errPipe[1]);
    close(devNull);
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    char chunk[512];
    for (;;) {
        pollfd p{errPipe[0], POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready > 0 ? read(errPipe[0], chunk, sizeof chunk) : 0;
        if (n <= 0) break;
        stderrText.append(chunk, size_t(n));
    }
    close(errPipe[0]);
    int status = 0;
    if (pid < 0) return -1;
    if (!waitForExit(pid, deadline + std::chrono::seconds(1), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return exitCodeOf(status);
}

std::string unusedLoopbackAddress() {
    for (int host : candidateHosts()) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        const sockaddr_in sa = socketAddress(loopback(host), kRtspPort);
        const bool refused =
            connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
        close(fd);
        if (refused) return loopback(host);
    }
    throw std::runtime_error("no loopback address without a listener on port 554");
}

SilentRtspListener::SilentRtspListener() {
    if (pipe2(_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    for (int host : candidateHosts()) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in sa = socketAddress(loopback(host), kRtspPort);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 16) == 0) {
            _listen_fd = fd;
            _address = loopback(host);
            _thread = std::thread([this] { acceptLoop(); });
            return;
        }
        close(fd);
    }
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
    throw std::runtime_error("no loopback address free for a silent listener on port 554");
}

SilentRtspListener::~SilentRtspListener() {
    const char byte = 0;
    while (write(_wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {}
    _thread.join();
    for (int fd : _connections) close(fd);
    close(_listen_fd);
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
}

int SilentRtspListener::acceptedConnections() const { return _accepted.load(); }

void SilentRtspListener::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{_listen_fd, POLLIN, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        const int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            _connections.push_back(fd);
            ++_accepted;
        }
    }
}

std::string adaptorLibraryPath() { return VISION_ADAPTOR_PATH; }

std::string moduleSimPath() { return MODULE_SIM_PATH; }

}  // namespace testsupport
