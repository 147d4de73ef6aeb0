#include "Options.h"

#include <fstream>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "CommandLine.h"
#include "CredentialLog.h"

namespace tools {

namespace {

const char* const ADDRESS_PROPERTY = "Ipv4Address";
const char* const PASSWORD_PROPERTY = "Password";

std::string notAnAddress(const std::string& option, const std::string& value) {
    return option + " takes an IPv4 address such as 127.0.0.2, not '" + value + "'";
}

// --address A and --property Ipv4Address=A are one setting; naming two
// different addresses is a mistake, not a precedence rule.
std::string takeAddress(const std::string& option, const std::string& value, AcquireOptions& options) {
    if (!isIpv4Address(value)) return notAnAddress(option, value);
    if (!options.address.empty() && options.address != value)
        return "two addresses given, " + options.address + " and " + value +
               " (--address and --property Ipv4Address= are one setting)";
    options.address = value;
    return "";
}

// Splits at the first '=', so A=b=c gives the name A and the value b=c, and A= gives an empty
// value. A missing '=' or an empty name is refused.
std::string takeProperty(const std::string& text, AcquireOptions& options) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return "--property takes NAME=VALUE, not '" + text + "'";
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    // The address goes to options.address, not into the list; parseAcquireOptions inserts it there
    // once, after all arguments are read. Either spelling therefore satisfies its check for an
    // address.
    if (name == ADDRESS_PROPERTY) return takeAddress("--property Ipv4Address=", value, options);
    // Every user of the machine can read a command line.
    if (name == PASSWORD_PROPERTY)
        return "the password is not taken on the command line, which every user of the machine can read: give "
               "--password-file FILE (its first line) or set ZENTRAV_PASSWORD";
    options.properties.emplace_back(std::move(name), std::move(value));
    return "";
}

// As ssh says of a key that others can read, but without refusing it: the
// user may have reasons, and a tool that stops is worked around.
void warnIfOthersCanRead(const std::string& path, std::vector<std::string>& warnings) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    warnings.push_back("the password file '" + path + "' is readable by other users (mode " + mode + "); chmod 600 '" +
                       path + "' lets its owner alone read it");
}

std::string takePasswordFile(const std::string& path, AcquireOptions& options) {
    std::string password;
    const std::string error = readPasswordFile(path, password, options.warnings);
    if (error.empty()) options.properties.emplace_back(PASSWORD_PROPERTY, password);
    return error;
}

std::string takeDevice(const std::string& value, AcquireOptions& options) {
    // Cleared first so that a single device named after an earlier both ends the paired mode too;
    // otherwise device would change and both would stay set.
    options.both = false;
    if (value == "color") {
        options.device = Device::Color;
    } else if (value == "depth") {
        options.device = Device::Depth;
    } else if (value == "both") {
        options.device = Device::Color;
        options.both = true;
        return "";
    } else {
        return "--device takes color, depth or both, not '" + value + "'";
    }
    return "";
}

// The callbacks hold references to o and framesGiven, so both must outlive the returned rules. The
// bool in each rule is false just for --overwrite, which takes no value.
std::vector<OptionRule> acquireRules(AcquireOptions& o, bool& framesGiven) {
    return {
        {"--adaptor", true,
         [&o](const std::string& v) {
             o.adaptorPath = v;
             return std::string();
         }},
        {"--address", true, [&o](const std::string& v) { return takeAddress("--address", v, o); }},
        {"--device", true, [&o](const std::string& v) { return takeDevice(v, o); }},
        {"--frames", true,
         [&o, &framesGiven](const std::string& v) {
             // The default of 10 in o.frames cannot tell whether the option was given, so a flag
             // records it, even for --frames 10, for the later clash with --seconds.
             framesGiven = true;
             return parseInt(v, 1, o.frames) ? "" : "--frames takes a whole number of at least 1, not '" + v + "'";
         }},
        {"--seconds", true,
         [&o](const std::string& v) {
             return parseSeconds(v, o.seconds) ? "" : "--seconds takes a number of seconds above 0, not '" + v + "'";
         }},
        {"--roi", true,
         [&o](const std::string& v) {
             o.hasRoi = parseRoi(v, o.roi);
             return o.hasRoi ? "" : "--roi takes X,Y,W,H with X,Y >= 0 and W,H >= 1, not '" + v + "'";
         }},
        {"--property", true, [&o](const std::string& v) { return takeProperty(v, o); }},
        {"--password-file", true, [&o](const std::string& v) { return takePasswordFile(v, o); }},
        {"--out", true,
         [&o](const std::string& v) {
             o.outDir = v;
             return v.empty() ? std::string("--out takes a folder name") : std::string();
         }},
        {"--overwrite", false,
         [&o](const std::string&) {
             o.overwrite = true;
             return std::string();
         }},
        {"--timeout", true,
         [&o](const std::string& v) {
             return parseSeconds(v, o.timeoutSeconds) ? ""
                                                      : "--timeout takes a number of seconds above 0, not '" + v + "'";
         }},
        {"--depth-range", true,
         [&o](const std::string& v) {
             return parsePreviewRange(v, o.previewRange)
                        ? ""
                        : "--depth-range takes MIN:MAX with 0 <= MIN < MAX <= 65535, not '" + v + "'";
         }},
    };
}

}  // namespace

bool AcquireOptions::setsProperty(const std::string& name) const {
    for (const auto& property : properties)
        if (property.first == name) return true;
    return false;
}

std::vector<std::string> AcquireOptions::secrets() const {
    std::string userName, password;
    for (const auto& property : properties) {
        if (property.first == "UserName") userName = property.second;
        if (property.first == PASSWORD_PROPERTY) password = property.second;
    }
    return secretFormsOf(userName, password);
}

bool parseInt(const std::string& text, int minimum, int& value) {
    // Letting only digits through rules out signs, blanks and trailing letters before strtoll,
    // which would accept some of them. It also makes an end pointer unnecessary.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // Two overflows are caught: beyond long long through ERANGE, and from INT_MAX up to there
    // through the comparison. With minimum 1, 2147483647 passes while 2147483648 and 0 are
    // refused.
    if (errno == ERANGE || parsed > INT_MAX || parsed < minimum) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so 10s leaves end at the s and is
    // refused. It reads inf and nan as numbers, hence isfinite. Refusing 0 lets bySeconds take a
    // positive value as proof that --seconds was given.
    if (errno == ERANGE || *end != '\0' || !std::isfinite(parsed) || parsed <= 0.0) return false;
    value = parsed;
    return true;
}

bool parseRoi(const std::string& text, Roi& roi) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) parts.push_back(part);
    // getline drops an empty last part: "1,2,3,4," gives four parts just as "1,2,3,4" does, so the
    // trailing comma is looked for separately. An empty text fails the count first, which keeps
    // back() from being called on it.
    if (parts.size() != 4 || text.back() == ',') return false;
    Roi parsed;
    if (!parseInt(parts[0], 0, parsed.x) || !parseInt(parts[1], 0, parsed.y) || !parseInt(parts[2], 1, parsed.width) ||
        !parseInt(parts[3], 1, parsed.height)) {
        return false;
    }
    roi = parsed;
    return true;
}

bool parsePreviewRange(const std::string& text, PreviewRange& range) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    int nearest = 0, farthest = 0;
    if (!parseInt(text.substr(0, colon), 0, nearest) || !parseInt(text.substr(colon + 1), 0, farthest)) return false;
    // One upper limit is enough: nearest is below farthest, so both fit the 16 bits they are cast
    // to. 500:4000 passes, 500:500 does not.
    if (farthest > 65535 || nearest >= farthest) return false;
    range.nearest = static_cast<std::uint16_t>(nearest);
    range.farthest = static_cast<std::uint16_t>(farthest);
    return true;
}

bool isIpv4Address(const std::string& text) {
    in_addr parsed{};
    // The binary form is discarded, as the text is what gets passed on. Host names and short forms
    // such as 127.1 are refused.
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

ParsedOptions parseAcquireOptions(const std::vector<std::string>& args, const std::string& defaultAdaptor,
                                  const std::optional<std::string>& environmentPassword) {
    ParsedOptions result;
    result.options.adaptorPath = defaultAdaptor;
    bool framesGiven = false;
    const CommandLine line = parseCommandLine(args, acquireRules(result.options, framesGiven));
    result.options.help = line.help;
    result.options.version = line.version;
    if (!line.ok || line.help || line.version) {
        result.ok = line.ok;
        result.error = line.error;
        return result;
    }
    if (!line.positional.empty()) {
        result.error = "unexpected argument '" + line.positional.front() + "'";
        return result;
    }
    if (framesGiven && result.options.bySeconds()) {
        result.error = "--frames and --seconds are alternatives; give one";
        return result;
    }
    if (result.options.address.empty()) {
        result.error = "the module's address must be given with --address A";
        return result;
    }
    result.options.properties.insert(result.options.properties.begin(), {ADDRESS_PROPERTY, result.options.address});
    if (environmentPassword && !result.options.setsProperty(PASSWORD_PROPERTY))
        result.options.properties.emplace_back(PASSWORD_PROPERTY, *environmentPassword);
    result.ok = true;
    return result;
}

std::string acquireUsageLine(const std::string& program) {
    return "Usage: " + program + " --address A [--device color|depth|both] [--frames N | --seconds S] [OPTION]...\n";
}

std::string acquireHelp(const std::string& program) {
    return acquireUsageLine(program) +
           "Acquire frames from a Zentrav vision module through the plug-in and the stand-in\n"
           "host, and write them as PNG files with an index.\n"
           "\n"
           "Before the device is opened the output folder is checked, and so is the module:\n"
           "a connection to rtsp://A/color (or /depth) that fails is told with its URL and\n"
           "cause (refused, unreachable, silent, credentials, not a stream), and the exit\n"
           "status says which.\n"
           "\n"
           "Options:\n"
           "  --address A            IPv4 address of the module (required); the same setting\n"
           "                         as --property Ipv4Address=A\n"
           "  --device color|depth|both\n"
           "                         which stream (default color); both: colour and depth\n"
           "                         together, each depth frame paired with the colour frame\n"
           "                         of the nearest time stamp (FrameTimestamp is Capture on\n"
           "                         both unless --property sets it), the pairs in\n"
           "                         pairs.csv with their skew, and a line of skew figures\n"
           "  --frames N             number of frames to acquire (default 10)\n"
           "  --seconds S            acquire for S seconds from the start instead; frames\n"
           "                         that cannot be written in that time are dropped, the\n"
           "                         oldest first (at most 128 MiB of frames wait), and the\n"
           "                         summary counts those acquired, written and dropped\n"
           "  --roi X,Y,W,H          region of interest, set once the device is open; the\n"
           "                         region printed is the one the plug-in cuts\n"
           "  --property NAME=VALUE  a device property, e.g. ResetROIOnResolutionChange=Disabled;\n"
           "                         repeatable (not Password: a command line is visible to\n"
           "                         every user of the machine)\n"
           "  --password-file FILE   the module's password (\"Password\"): the file's first line;\n"
           "                         without it the environment variable ZENTRAV_PASSWORD, if set\n"
           "  --out DIR              folder of the files (default acquired; made when missing)\n"
           "  --overwrite            delete an earlier run's files of the same device in DIR\n"
           "                         first; without it such files stop the run\n"
           "  --timeout S            give up when the module does not answer, or no frame\n"
           "                         comes, for S seconds (default 10)\n"
           "  --depth-range MIN:MAX  depth values the preview's colours span, MIN red to MAX\n"
           "                         blue (default 0:65535)\n"
           "  --adaptor PATH         plug-in to load (default: the one installed with this\n"
           "                         program, else the one its build made)\n"
           "  -h, --help             show this help and exit\n"
           "  --version              show the versions of the tool, the plug-in and GStreamer\n"
           "\n"
           "Files, in DIR: color-NNNN.png (RGB) or depth-NNNN.png (16-bit grayscale, the raw\n"
           "samples) and depth-NNNN-preview.png (false colour over the depth range, with a\n"
           "legend bar below the picture); color-index.csv or depth-index.csv, one line per\n"
           "frame. Every PNG carries text chunks: frame number, time stamp, device, module\n"
           "address, region and, for depth, unit, scale and the preview's range. Each file\n"
           "is written under a hidden temporary name in DIR and renamed once complete, so no\n"
           "file is ever seen half-written; links in DIR are replaced, never written\n"
           "through; files and folders take the umask, but are never writable by others.\n"
           "On a full disk the frame that did not fit is removed and the run ends.\n"
           "\n"
           "Set by the tool: CloseConnectionOnStop is Enabled unless --property sets it (the\n"
           "tool ends after the run, so a connection kept open would serve no one); the\n"
           "host's trigger is immediate, one trigger of N frames (or unlimited with\n"
           "--seconds), every frame kept. Frames per second in the summary: frame intervals\n"
           "over the span of the frames' time stamps.\n"
           "\n"
           "Exit status: 0 all frames written; 1 fewer frames, or a failure of the plug-in or\n"
           "of a file; 2 a wrong command line; 3 the output folder cannot be used; 4 connection\n"
           "refused; 5 module unreachable; 6 connected but silent; 7 credentials asked for or\n"
           "refused; 8 not a stream the plug-in reads; 130 (SIGINT) or 143 (SIGTERM)\n"
           "interrupted: the file being written is finished, the frames written are kept\n"
           "with their index (and pairs.csv) and the summary says \"interrupted\".\n";
}

const char* deviceName(Device device) { return device == Device::Color ? "Color Device" : "Depth Device"; }

const char* deviceKey(Device device) { return device == Device::Color ? "color" : "depth"; }

const char* deviceEncoding(Device device) { return device == Device::Color ? "H264" : "X-GST"; }

std::string readPasswordFile(const std::string& path, std::string& password, std::vector<std::string>& warnings) {
    std::ifstream file(path);
    if (!file || !std::getline(file, password)) return "--password-file: cannot read a first line from '" + path + "'";
    warnIfOthersCanRead(path, warnings);
    return "";
}

}  // namespace tools
