// Starts the simulated module (zentrav-module-sim) as a child process and
// holds it: the one way tests, the benchmark and zentrav-with-module run it.
//
// The launcher returns once the module serves (it has printed its serving
// line), picks a free 127.0.0.N itself unless given an address, and makes the
// module die with its parent: a test or benchmark that crashes does not leave
// a module serving. The kernel sends that signal when the thread that started
// the module ends, so start it from a thread that lives as long as the
// module is needed (the main thread, in practice).
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "ServerOptions.h"

namespace modulesim {

struct ModuleOptions {
    int fps = 30;
    std::string colorSize;               // "WxH"; empty: the module's default
    std::string depthSize;               // "WxH"; empty: the module's default
    long depthBytes = -1;                // bytes of every depth buffer; -1: what the caps and the layout give
    std::vector<std::string> extraArgs;  // passed to the module after the others
    DepthLayout depthLayout = DepthLayout::Tight;
    bool shared = false;    // one stream per path for all clients
    int gop = 0;            // colour key-frame interval in frames; 0: the module's default
    std::string address{};  // empty: the first free 127.0.0.N from candidateLoopbackAddresses()
    std::string program{};  // empty: defaultModuleProgram()
};

// The module's command line (without the program) for these options.
std::vector<std::string> moduleArguments(const std::string& address, const ModuleOptions& options);

class ModuleLauncher {
public:
    // Starts the module and returns once it serves. Throws std::runtime_error
    // when it cannot: its arguments are refused, it may not listen on the
    // port, the given address is taken (or, with no address given, every
    // candidate is), or it does not serve within 20 s. The message holds what
    // the module said.
    explicit ModuleLauncher(ModuleOptions options = {});
    ~ModuleLauncher();  // stop()
    ModuleLauncher(const ModuleLauncher&) = delete;
    ModuleLauncher& operator=(const ModuleLauncher&) = delete;

    const std::string& address() const { return _address; }
    std::string colorUrl() const { return "rtsp://" + _address + "/color"; }
    std::string depthUrl() const { return "rtsp://" + _address + "/depth"; }
    pid_t pid() const { return _pid; }
    // The line the module printed when it began to serve, without the newline.
    const std::string& servingLine() const { return _serving_line; }

    void pause();        // SIGSTOP: the whole module freezes, connections stay
    void resume();       // SIGCONT
    void toggleStall();  // SIGUSR1: the module stops (or resumes) sending frames, sessions stay
    void stop();         // SIGTERM, then SIGKILL if it does not exit within 10 s
    void kill();         // SIGKILL: the module dies at once, as a crashed or unplugged one would
    bool running() const;
    // Exit code after stop() or after the module ended by itself; -1 while it
    // runs or when it was ended by a signal.
    int exitCode() const;

private:
    enum class Outcome { Serving, AddressTaken };
    Outcome launch(const std::string& address, const ModuleOptions& options);
    void signal(int number) const;
    void reap(int status) const;

    std::string _address;
    std::string _serving_line;
    pid_t _pid = -1;
    bool _paused = false;
    mutable bool _reaped = false;
    mutable int _exit_code = -1;
    int _output_fd = -1;
    std::thread _forward;
};

// Addresses 127.0.0.20 to 127.0.0.250 in the order a launcher tries them.
// Each call starts further on, so that launchers of one process do not queue
// on one address, and the process id spreads parallel programs over the range.
std::vector<std::string> candidateLoopbackAddresses();

// Runs the module with these arguments to its end (for argument errors) and
// returns its exit code, or -1 when it did not end within the time-out (it is
// then killed). Its standard error is returned in `stderrText`.
int runModuleToExit(const std::vector<std::string>& args, std::string& stderrText, int timeoutSeconds = 20,
                    const std::string& program = "");

// The zentrav-module-sim this build made.
std::string defaultModuleProgram();

}  // namespace modulesim
