// One run of the plug-in against a hostile module: vision-hostile-host in a
// child process, watched call by call. The run is a finding when the child
// dies of a signal, reports a sanitizer error, prints a GLib critical (a
// library's precondition broken: what the library does next is undefined,
// and the same input kills another process), ends with a status other than
// 0, or stays in one call longer than the bound for it. A leak counts when
// its allocation passed through this project's code; the leaks of
// GStreamer's elements on their own threads are counted apart.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace hostile {

struct Bounds {
    // Past these a call counts as held. The plug-in promises an open within
    // its 5 s wait for packets and the 1.5 s its teardown may hold it, a
    // stop or a close within a second or two; the margins are for a
    // sanitized child on a busy machine. A start's time includes the
    // acquisition that follows it.
    std::chrono::milliseconds open{12000};
    std::chrono::milliseconds call{6000};
    // Start-up, the host's own end, and any call without a bound of its own.
    std::chrono::milliseconds held{30000};

    std::chrono::milliseconds forCall(const std::string& name, int acquireMs) const;
};

struct CallTime {
    std::string call;
    std::chrono::milliseconds took;
};

struct RunResult {
    enum class Outcome { Survived, Died, SanitizerReport, Critical, FailedExit, Held };
    Outcome outcome = Outcome::Survived;
    int signal = 0;      // Died
    int exitStatus = 0;  // FailedExit
    std::string heldIn;  // Held: the call that did not return
    std::vector<CallTime> calls;
    std::string output;  // the child's stdout and stderr
    long frames = -1;    // what the host acquired, as the child said ("frames N")
    int leaks = 0;          // leaks allocated through this project's code: a finding
    int upstreamLeaks = 0;  // leaks of GStreamer's or GLib's own: told, not a finding

    bool finding() const { return outcome != Outcome::Survived; }
    std::string summary() const;  // "survived", "died of signal 11 in open", ...
};

// Runs `host` (the vision-hostile-host program) on the module at `address`.
RunResult runHost(const std::string& host, const std::string& address, const std::string& device, int acquireMs,
                  const Bounds& bounds);

}  // namespace hostile
