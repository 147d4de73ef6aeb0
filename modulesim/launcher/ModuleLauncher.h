// Starts the simulated module (zentrav-module-sim) as a child process and
// holds it: the one way tests, the benchmark and zentrav-with-module run it.
//
// The launcher returns once the module serves (it has printed its serving
// line), picks a free 127.0.0.N itself unless given an address and holds a
// claim on it (AddressClaim.h) until it goes, restarts included, and makes the
// module die with its parent: a test or benchmark that crashes does not leave
// a module serving. The kernel sends that signal when the thread that started
// the module ends, so start it from a thread that lives as long as the
// module is needed (the main thread, in practice).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AddressClaim.h"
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
    std::string address{};  // empty: the first 127.0.0.N from candidateLoopbackAddresses() free to claim and bind
    std::string program{};  // empty: defaultModuleProgram()

    // Faults of a real module and of a real network.
    bool ignoreKeyFrameRequests = false;  // key frames at the gop interval only
    int lostKeyFrameRequests = 0;         // the first N requests ignored (--lose-keyframe-requests)
    std::string secondColorSize{};        // "WxH" that switchColourSize() switches to; empty: the module's default
    double colorSizeChangeAfter = -1;     // seconds after the start; < 0: only through switchColourSize()
    double dropSessionsAfter = -1;        // seconds after the start; < 0: only through dropSessions()
    double lossPercent = 0;               // RTP packets over UDP lost at random
    unsigned lossSeed = 1;
    bool dropUdp = false;  // UDP offered, nothing sent over it arrives; TCP-interleaved works
    bool tcpOnly = false;  // only TCP-interleaved offered; a SETUP for UDP is refused (--tcp-only)
    int retransmissionMs = 0;  // > 0: RTP/AVPF offered too, lost packets sent again (--retransmission)
    AuthMethod auth = AuthMethod::None;
    std::string user{};
    std::string password{};  // handed to the module in its environment, never on its command line
};

// The module's command line (without the program) for these options. The
// password is not part of it.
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

    // Starts the module again, on the same address with the same options,
    // after stop(), kill() or its own end, as a module that restarts does;
    // returns once it serves. Throws std::logic_error while it still runs,
    // std::runtime_error as the constructor does (the address taken meanwhile).
    void start();

    // Faults on demand. Each sends the module its signal and returns once the
    // module said it happened: true then, false when the module does not run
    // or said nothing within 10 s.
    bool dropSessions();  // SIGUSR2: every connection and session closes; new clients are served
    bool endStreams();    // SIGHUP: every stream sends end of stream; new clients are served
    // SIGWINCH: the colour size switches between the first and the second; returns
    // the size now streamed ("WxH"), or "" as the others return false.
    std::string switchColourSize();

    // The lines the module printed since it last began to serve, in order.
    std::vector<std::string> output() const;
    // How many of those lines start with `prefix`.
    int outputCount(const std::string& prefix) const;
    // Waits until `count` of those lines start with `prefix`; false on time-out.
    bool waitForOutput(const std::string& prefix, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    enum class Outcome { Serving, AddressTaken };
    Outcome launch(const std::string& address);
    void signal(int number) const;
    // The last line starting with `prefix` after the signal, or "" on time-out.
    std::string signalAndWaitFor(int number, const std::string& prefix);
    void reap(int status) const;
    void forwardOutput(int fd, std::string pending);
    void joinForwarding();

    ModuleOptions _options;
    AddressClaim _claim;  // released after the module has ended: the destructor stops it first
    std::string _address;
    std::string _serving_line;
    pid_t _pid = -1;
    bool _paused = false;
    mutable bool _reaped = false;
    mutable int _exit_code = -1;
    int _output_fd = -1;
    std::thread _forward;
    mutable std::mutex _output_mutex;
    mutable std::condition_variable _output_changed;
    std::vector<std::string> _output;  // complete lines since the serving line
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
