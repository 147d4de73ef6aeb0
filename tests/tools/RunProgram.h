// Runs a program to its end with its output captured, for tests of the
// command-line tools. A program still running after the time-out is killed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;  // -1: killed, or did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The program inherits this process's environment, with `environment`'s
// variables set (added, or replacing those of the same name).
using Environment = std::vector<std::pair<std::string, std::string>>;
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const Environment& environment = {});
