// Runs a program to its end with its output captured, for tests of the
// command-line tools. A program still running after the time-out is killed.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;  // -1: killed, or did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds);
