// Runs a program to its end with its output captured, for tests of the
// command-line tools. A program still running after the time-out is killed.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;  // -1: killed, or did not exit normally
    bool timedOut = false;
    int signal = 0;      // the signal that ended it, if one did
    long peakRssKb = 0;  // its largest resident set, as wait4 reports it
    std::string out;
    std::string err;
};

// The program inherits this process's environment, with `environment`'s
// variables set (added, or replacing those of the same name).
using Environment = std::vector<std::pair<std::string, std::string>>;
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const Environment& environment = {});

// What a test does to the program while it runs.
struct ProgramControl {
    Environment environment;
    // Sent once, when `ready` first says so (it is asked about ten times a
    // second with the output so far, and may act on the program's world
    // itself; 0: no signal).
    int signal = 0;
    std::function<bool(const ProgramRun&)> ready;
    // RLIM_INFINITY: none; else the program's RLIMIT_FSIZE, with SIGXFSZ
    // ignored so that a write past it fails with EFBIG.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const ProgramControl& control);
