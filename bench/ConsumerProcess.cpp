/*
 * Runs a program as a child with its standard output on a pipe, and reads that pipe to its end in
 * a second thread. The constructor forks, then starts the reader, which appends to the shared
 * output under the mutex, wakes waiters and hands complete lines to the watcher. waitForLine
 * searches that output while the child runs; finish reaps the child and joins the reader before it
 * returns the output.
 */
#include "ConsumerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

[[noreturn]] void becomeConsumer(pid_t parent, int outputFd, std::vector<char*>& argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would ever come; a
    // changed parent pid shows that.
    if (getppid() != parent) _exit(127);
    dup2(outputFd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

ConsumerProcess::ConsumerProcess(std::string label, const std::string& program, const std::vector<std::string>& args,
                                 LineWatcher watcher)
    : _label(std::move(label)), _watcher(std::move(watcher)) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // Built before the fork, so the child need not allocate memory between fork and exec.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps both ends out of the program started; dup2 clears the flag on the copy that
    // becomes standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for " + _label + ": " + std::strerror(errno));
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) becomeConsumer(parent, fds[1], argv);
    // While the parent held a write end, the reader would never see end of file.
    close(fds[1]);
    if (_pid < 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    }
    _reader = std::thread(&ConsumerProcess::gather, this, fds[0]);
}

ConsumerProcess::~ConsumerProcess() {
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_reader.joinable()) _reader.join();
}

void ConsumerProcess::gather(int fd) {
    char chunk[4096];
    std::size_t watched = 0;  // output up to here has gone to the watcher
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string lines;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _output.append(chunk, std::size_t(got));
            const std::size_t end = _output.rfind('\n');
            // With "ab\ncd" gathered, "ab" goes to the watcher and watched becomes 3; "cd" waits
            // for its newline.
            if (_watcher && end != std::string::npos && end >= watched) {
                lines = _output.substr(watched, end + 1 - watched);
                watched = end + 1;
            }
        }
        _grown.notify_all();
        std::size_t from = 0;
        for (std::size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1)
            _watcher(lines.substr(from, end - from));
    }
    close(fd);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
    }
    _grown.notify_all();
}

bool ConsumerProcess::waitForLine(const std::string& prefix, double limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    const auto seen = [&] { return _output.rfind(prefix, 0) == 0 || _output.find("\n" + prefix) != std::string::npos; };
    std::unique_lock<std::mutex> lock(_mutex);
    _grown.wait_until(lock, deadline, [&] { return _ended || seen(); });
    return seen();
}

std::string ConsumerProcess::finish(double limitSeconds, bool& exitedCleanly) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(20000);
    }
    if (ended == 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    // The pid is reaped and may be reused, so the destructor must not signal it.
    _pid = -1;
    _reader.join();  // the reader has ended: the output is ours alone
    // After a kill at the limit, ended is still 0, which makes the exit count as not clean.
    exitedCleanly = ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return _output;
}

}  // namespace bench
