// The simulated vision module as a child process of a test, and the other
// network fixtures of the stream tests: a loopback address where nothing
// listens and a listener that accepts RTSP connections but never answers.
//
// Tests of several programs run at the same time, so every fixture picks its
// own 127.0.0.N (N from 20 to 250, starting at an offset derived from the
// process id) and moves on to another N when the address is taken.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ModuleSimOptions {
    int fps = 30;
    std::string colorSize;  // "WxH"; empty: the module's default
    std::string depthSize;  // "WxH"; empty: the module's default
    long depthBytes = -1;   // bytes of every depth buffer; -1: what the caps announce
    std::vector<std::string> extraArgs;
};

// Starts zentrav-module-sim and returns once it serves; throws
// std::runtime_error when it cannot be started within 20 s.
class ModuleSim {
public:
    explicit ModuleSim(ModuleSimOptions options = {});
    ~ModuleSim();
    ModuleSim(const ModuleSim&) = delete;
    ModuleSim& operator=(const ModuleSim&) = delete;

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
    bool running() const;
    // Exit code after stop() or after the module ended by itself; -1 while it
    // runs or when it was killed by a signal.
    int exitCode() const;

private:
    bool launch(const std::string& address, const ModuleSimOptions& options, std::string& failure);
    void reap(int status) const;

    std::string _address;
    std::string _serving_line;
    pid_t _pid = -1;
    bool _paused = false;
    mutable bool _reaped = false;
    mutable int _exit_code = -1;
    int _stdout_fd = -1;
    std::thread _drain;
};

// Runs the module with these arguments to its end (for argument errors) and
// returns its exit code, or -1 when it did not end within the time-out (it is
// then killed). Its standard error is returned in `stderrText`.
int runModuleSimToExit(const std::vector<std::string>& args, std::string& stderrText, int timeoutSeconds = 20);

// 127.0.0.N where connecting to port 554 is refused.
std::string unusedLoopbackAddress();

// Listens on 127.0.0.N:554, accepts connections and never sends a byte;
// closes everything on destruction.
class SilentRtspListener {
public:
    SilentRtspListener();
    ~SilentRtspListener();
    SilentRtspListener(const SilentRtspListener&) = delete;
    SilentRtspListener& operator=(const SilentRtspListener&) = delete;

    const std::string& address() const { return _address; }
    int acceptedConnections() const;

private:
    void acceptLoop();

    std::string _address;
    int _listen_fd = -1;
    int _wake_pipe[2] = {-1, -1};
    std::vector<int> _connections;  // owned by the accept thread until it ends
    std::thread _thread;
    std::atomic<int> _accepted{0};
};

std::string adaptorLibraryPath();  // the adaptor plug-in under test
std::string moduleSimPath();       // the zentrav-module-sim program

}  // namespace testsupport
