// The command-line conventions every tool shares: "--name VALUE" or
// "--name=VALUE", flags without a value, --help and --version, and one
// wording for what is refused. A refused command line exits with EXIT_USAGE.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tools {

struct OptionRule {
    std::string name;  // "--frames"
    bool takesValue;
    // Takes the value (empty for a flag); returns why it is refused, or "".
    std::function<std::string(const std::string& value)> apply;
};

struct CommandLine {
    bool ok = false;
    bool help = false;
    bool version = false;
    std::string error;                    // why the command line was refused
    std::vector<std::string> positional;  // arguments that are not options, in order
};

// Reads `args` (without the program name) from left to right; the first
// refusal ends it, and so does --help / -h / --version where it stands.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::vector<OptionRule>& rules);

// Prints "PROGRAM: ERROR", the usage line and where to find more, on stderr;
// returns EXIT_USAGE.
int refuseCommandLine(const std::string& program, const std::string& error, const std::string& usageLine);

// The program's name as invoked, without its folder.
std::string programName(const char* argv0);

}  // namespace tools
