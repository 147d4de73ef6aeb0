#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes until both are closed or the deadline passes, and sends
// the control's signal once it is time.
bool drain(int outFd, int errFd, ProgramRun& run, Clock::time_point deadline, pid_t pid,
           const ProgramControl& control) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool signalled = !control.ready;
    while (open > 0) {
        if (!signalled && control.ready(run)) {
            if (control.signal != 0) kill(pid, control.signal);
            signalled = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int ready = poll(fds, 2, static_cast<int>(signalled ? left : std::min<long long>(left, 100)));
        if (ready < 0) return false;
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// This process's environment with `changes` made, built before the fork:
// between fork and exec a child of a process with threads may only call
// what is safe in a signal handler.
std::vector<std::string> environmentWith(const Environment& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || change.first == name;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& change : changes) entries.push_back(change.first + "=" + change.second);
    return entries;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const Environment& environment) {
    ProgramControl control;
    control.environment = environment;
    return runProgram(program, args, timeoutSeconds, control);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const ProgramControl& control) {
    ProgramRun run;
    const Environment& environment = control.environment;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (control.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{control.fileSizeLimit, control.fileSizeLimit};
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid > 0) {
        run.timedOut =
            !drain(outPipe[0], errPipe[0], run, Clock::now() + std::chrono::seconds(timeoutSeconds), pid, control);
        if (run.timedOut) kill(pid, SIGKILL);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.peakRssKb = usage.ru_maxrss;
        if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}
