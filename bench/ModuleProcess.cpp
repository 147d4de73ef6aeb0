/*
 * Starts the module as a child with its output on a pipe, and lets the constructor return only
 * once "serving" has arrived in a finished line. From then on the child is steered by signals,
 * until stop ends it, reaps it and closes the pipe. The pid doubles as the running state: at -1
 * signals are dropped and stop does nothing.
 */
#include "ModuleProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

[[noreturn]] void execModule(const std::string& program, const std::vector<std::string>& args, int output) {
    dup2(output, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // A failed exec closes the pipe, which the parent notices as the module ending before it
    // served.
    _exit(127);
}

}  // namespace

ModuleProcess::ModuleProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for the module");
    _pid = fork();
    if (_pid == 0) execModule(program, args, pipeFds[1]);
    close(pipeFds[1]);
    _output = pipeFds[0];
    if (_pid < 0) {
        close(_output);
        throw std::runtime_error("cannot start " + program);
    }
    try {
        waitUntilServing();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the child is stopped here.
        stop();
        throw;
    }
}

ModuleProcess::~ModuleProcess() { stop(); }

// Reads the module's output until its "serving" line, with a time-out.
void ModuleProcess::waitUntilServing() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen;
    // The newline is needed too, as a read can end in mid-line.
    while (seen.find("serving") == std::string::npos || seen.find('\n', seen.find("serving")) == std::string::npos) {
        // Recomputed each round, so output that trickles in cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{_output, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("the module did not start serving within 20 s");
        }
        char buffer[512];
        const ssize_t got = read(_output, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("the module ended before it served: " + seen);
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

void ModuleProcess::signal(int number) {
    if (_pid > 0) kill(_pid, number);
}

void ModuleProcess::pause() {
    signal(SIGSTOP);
    _paused = true;
}

void ModuleProcess::resume() {
    signal(SIGCONT);
    _paused = false;
}

void ModuleProcess::stop() {
    if (_pid <= 0) return;
    // A stopped process acts on SIGTERM only once continued; without this a paused module would
    // sit out the 10 s and be killed.
    if (_paused) resume();
    signal(SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            signal(SIGKILL);
            waitpid(_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _pid = -1;
    if (_output >= 0) close(_output);
    _output = -1;
}

}  // namespace bench
