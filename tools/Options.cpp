#include "Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tools {

namespace {

const char* const ADDRESS_PROPERTY = "Ipv4Address";

// Splits "--name=value" into its two halves; a plain "--name" leaves value empty.
bool splitInline(const std::string& arg, std::string& name, std::string& value) {
    const auto equals = arg.find('=');
    if (equals == std::string::npos) {
        name = arg;
        return false;
    }
    name = arg.substr(0, equals);
    value = arg.substr(equals + 1);
    return true;
}

bool applyProperty(const std::string& text, AcquireOptions& options, std::string& error) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--property takes NAME=VALUE, not '" + text + "'";
        return false;
    }
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    if (name == ADDRESS_PROPERTY) {
        options.address = value;
    } else {
        options.properties.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool applyOption(const std::string& name, const std::string& value, AcquireOptions& options, std::string& error) {
    if (name == "--adaptor") {
        options.adaptorPath = value;
    } else if (name == "--address") {
        options.address = value;
    } else if (name == "--device") {
        if (value == "color") {
            options.device = Device::Color;
        } else if (value == "depth") {
            options.device = Device::Depth;
        } else {
            error = "--device takes color or depth, not '" + value + "'";
        }
    } else if (name == "--frames") {
        if (!parseInt(value, 1, options.frames))
            error = "--frames takes a whole number of at least 1, not '" + value + "'";
    } else if (name == "--roi") {
        options.hasRoi = parseRoi(value, options.roi);
        if (!options.hasRoi) error = "--roi takes X,Y,W,H with X,Y >= 0 and W,H >= 1, not '" + value + "'";
    } else if (name == "--property") {
        applyProperty(value, options, error);
    } else if (name == "--out") {
        if (value.empty()) error = "--out takes a folder name";
        options.outDir = value;
    } else if (name == "--timeout") {
        if (!parseSeconds(value, options.timeoutSeconds))
            error = "--timeout takes a number of seconds above 0, not '" + value + "'";
    } else {
        error = "unknown option '" + name + "'";
    }
    return error.empty();
}

}  // namespace

bool parseInt(const std::string& text, int minimum, int& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed > INT_MAX || parsed < minimum) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || *end != '\0' || !std::isfinite(parsed) || parsed <= 0.0) return false;
    value = parsed;
    return true;
}

bool parseRoi(const std::string& text, Roi& roi) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) parts.push_back(part);
    if (parts.size() != 4 || text.back() == ',') return false;
    Roi parsed;
    if (!parseInt(parts[0], 0, parsed.x) || !parseInt(parts[1], 0, parsed.y) || !parseInt(parts[2], 1, parsed.width) ||
        !parseInt(parts[3], 1, parsed.height)) {
        return false;
    }
    roi = parsed;
    return true;
}

ParsedOptions parseAcquireOptions(const std::vector<std::string>& args, const std::string& defaultAdaptor) {
    ParsedOptions result;
    result.options.adaptorPath = defaultAdaptor;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            result.options.help = true;
            result.ok = true;
            return result;
        }
        std::string name;
        std::string value;
        if (!splitInline(args[i], name, value)) {
            if (i + 1 >= args.size()) {
                result.error = args[i].rfind("--", 0) == 0 ? "option '" + name + "' needs a value"
                                                           : "unexpected argument '" + name + "'";
                return result;
            }
            value = args[++i];
        }
        if (name.rfind("--", 0) != 0) {
            result.error = "unexpected argument '" + name + "'";
            return result;
        }
        if (!applyOption(name, value, result.options, result.error)) return result;
    }
    if (result.options.address.empty()) {
        result.error = "the module's address must be given with --address A";
        return result;
    }
    result.options.properties.insert(result.options.properties.begin(), {ADDRESS_PROPERTY, result.options.address});
    result.ok = true;
    return result;
}

std::string acquireUsage(const std::string& program) {
    return "usage: " + program +
           " --address A [--device color|depth] [--frames N] [--roi X,Y,W,H]\n"
           "       [--property NAME=VALUE]... [--out DIR] [--timeout S] [--adaptor PATH]\n"
           "\n"
           "Acquires N frames (default 10) from the module at IPv4 address A and writes\n"
           "them to DIR (default ./acquired) as PNG files: colour frames as RGB, depth\n"
           "frames as 16-bit grayscale plus a false-colour preview.\n"
           "  --device      which stream (default color)\n"
           "  --roi         region of interest, set once the device is open\n"
           "  --property    a device property, e.g. CloseConnectionOnStop=Enabled\n"
           "  --timeout     give up when no frame arrives for S seconds (default 10)\n"
           "  --adaptor     plug-in to load (default: the one installed with this program, else the one\n"
           "                this build made)\n";
}

const char* deviceName(Device device) { return device == Device::Color ? "Color Device" : "Depth Device"; }

const char* deviceKey(Device device) { return device == Device::Color ? "color" : "depth"; }

}  // namespace tools
