// Command-line options of zentrav-acquire.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tools {

enum class Device { Color, Depth };

struct Roi {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct AcquireOptions {
    std::string adaptorPath;
    std::string address;  // never defaulted: the module's factory address is not ours to guess at
    Device device = Device::Color;
    int frames = 10;
    bool hasRoi = false;
    Roi roi;
    // Device properties to set, in the order given; the address comes first.
    std::vector<std::pair<std::string, std::string>> properties;
    std::string outDir = "acquired";
    double timeoutSeconds = 10.0;  // longest wait for the next frame
    bool help = false;
};

struct ParsedOptions {
    bool ok = false;
    std::string error;  // why the command line was refused
    AcquireOptions options;
};

// Accepts "--name value" and "--name=value". `args` excludes the program name.
ParsedOptions parseAcquireOptions(const std::vector<std::string>& args, const std::string& defaultAdaptor);
std::string acquireUsage(const std::string& program);

// Strict number parsing: the whole text, no sign games, within range.
bool parseInt(const std::string& text, int minimum, int& value);
bool parseSeconds(const std::string& text, double& value);
bool parseRoi(const std::string& text, Roi& roi);

const char* deviceName(Device device);  // the host's device name
const char* deviceKey(Device device);   // "color" or "depth", used in file names

}  // namespace tools
