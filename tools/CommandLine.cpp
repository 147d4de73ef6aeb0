/*
 * Walks the arguments once, sending plain ones to the positional list and each option's value to
 * the apply function of its rule, which may refuse it. The result stays not ok until help, version
 * or the end of the list is reached, so every earlier return is a refusal. Options applied before
 * a refusal are not undone.
 */
#include "CommandLine.h"

#include <cstdio>

#include "ExitCodes.h"

namespace tools {

namespace {

const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name) {
    for (const OptionRule& rule : rules)
        if (rule.name == name) return &rule;
    return nullptr;
}

// A lone "-" counts as positional, while "-5" counts as an option and needs a rule.
bool looksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::vector<OptionRule>& rules) {
    CommandLine result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            result.ok = true;
            return result;
        }
        if (arg == "--version") {
            result.version = true;
            result.ok = true;
            return result;
        }
        if (!looksLikeOption(arg)) {
            result.positional.push_back(arg);
            continue;
        }
        // Only the first '=' splits: "--out=a=b" gives the value "a=b". Without one, npos makes
        // substr keep the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = findRule(rules, name);
        if (rule == nullptr) {
            result.error = "unknown option '" + name + "'";
            return result;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!rule->takesValue) {
                result.error = "option '" + name + "' takes no value";
                return result;
            }
            value = arg.substr(equals + 1);
        } else if (rule->takesValue) {
            if (i + 1 >= args.size()) {
                result.error = "option '" + name + "' needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like, so even "--help" becomes the
            // value here; the increment keeps the loop from reading it again.
            value = args[++i];
        }
        result.error = rule->apply(value);
        if (!result.error.empty()) return result;
    }
    result.ok = true;
    return result;
}

int refuseCommandLine(const std::string& program, const std::string& error, const std::string& usageLine) {
    // usageLine is printed as it is, so it has to bring its own line break unless it is empty.
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", program.c_str(), error.c_str(), usageLine.c_str(),
                 program.c_str());
    return EXIT_USAGE;
}

std::string programName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tools
