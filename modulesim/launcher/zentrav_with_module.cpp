// zentrav-with-module: runs a command while the simulated module serves.
//
//   zentrav-with-module [--address 127.0.0.N] [MODULE OPTIONS] -- COMMAND [ARGS...]
//
// Starts zentrav-module-sim (on the given address, or on a free 127.0.0.N),
// waits until it serves, runs the command with ZENTRAV_MODULE_ADDRESS and
// ZENTRAV_MODULE_PID in its environment, stops the module and exits with the
// command's status (128 + N when the command was ended by signal N). Module
// options other than --address go to the module as they are. Exit status 125:
// the module did not start; 126: the command could not be run; 127: it was
// not found.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ModuleLauncher.h"
#include "VisionConstants.h"

namespace {

constexpr const char* kTool = "zentrav-with-module";
constexpr int kModuleDidNotStart = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

struct Invocation {
    modulesim::ModuleOptions module;
    std::vector<std::string> command;
};

[[noreturn]] void usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: %s [--address 127.0.0.N] [module options] -- COMMAND [ARGS...]\n"
                 "       %s --version\n"
                 "  starts zentrav-module-sim (module options as in zentrav-module-sim --help), runs COMMAND\n"
                 "  with ZENTRAV_MODULE_ADDRESS and ZENTRAV_MODULE_PID set, stops the module and exits with\n"
                 "  the command's status\n",
                 kTool, kTool);
    std::exit(code);
}

Invocation parse(int argc, char** argv) {
    Invocation run;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage(0);
        if (arg == "--version") {
            std::printf("%s %s\n", kTool, vision::DRIVER_VERSION);
            std::exit(0);
        }
        if (arg == "--address" && i + 1 < argc)
            run.module.address = argv[++i];
        else
            run.module.extraArgs.push_back(arg);
    }
    for (++i; i < argc; ++i) run.command.push_back(argv[i]);
    if (run.command.empty()) usage(2);
    return run;
}

// The module installed next to this program, else the one of this build.
std::string moduleProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, size_t(n));
        path = path.substr(0, path.rfind('/') + 1) + "zentrav-module-sim";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return modulesim::defaultModuleProgram();
}

volatile sig_atomic_t commandPid = 0;

// Interrupting the tool interrupts the command; the module is stopped
// after the command ends, as on a normal run.
void passOn(int signal) {
    if (commandPid > 0) kill(commandPid, signal);
}

pid_t startCommand(const std::vector<std::string>& command, const modulesim::ModuleLauncher& module) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("ZENTRAV_MODULE_ADDRESS", module.address().c_str(), 1);
    setenv("ZENTRAV_MODULE_PID", std::to_string(module.pid()).c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        const int failure = errno;
        std::fprintf(stderr, "%s: cannot run %s: %s\n", kTool, argv[0], std::strerror(failure));
        _exit(failure == ENOENT ? kNotFound : kCannotRun);
    }
    return pid;
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return kCannotRun;
}

int waitForCommand(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kCannotRun;
    }
    return statusOf(status);
}

}  // namespace

int main(int argc, char** argv) {
    Invocation run = parse(argc, argv);
    run.module.program = moduleProgram();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, passOn);
    try {
        modulesim::ModuleLauncher module(run.module);
        std::fprintf(stderr, "%s\n", module.servingLine().c_str());
        const pid_t pid = startCommand(run.command, module);
        if (pid < 0) {
            std::fprintf(stderr, "%s: fork: %s\n", kTool, std::strerror(errno));
            return kCannotRun;
        }
        commandPid = pid;
        const int status = waitForCommand(pid);
        commandPid = 0;
        if (!module.running()) std::fprintf(stderr, "%s: the module had ended before the command did\n", kTool);
        module.stop();
        return status;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", kTool, failure.what());
        return kModuleDidNotStart;
    }
}
