// Command-line options of zentrav-acquire.
#pragma once

#include <cstdint>
#include <optional>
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

// Depth values that the preview's colours span, from `nearest` (red) to
// `farthest` (blue); the same for every frame, so that previews compare.
struct PreviewRange {
    std::uint16_t nearest = 0;
    std::uint16_t farthest = 65535;
};

struct AcquireOptions {
    std::string adaptorPath;
    std::string address;  // never defaulted: the module's factory address is not ours to guess at
    Device device = Device::Color;
    bool both = false;  // colour and depth together, and their frames paired; `device` is then Color
    int frames = 10;
    double seconds = 0.0;  // above 0: acquire for this long instead of a number of frames
    bool hasRoi = false;
    Roi roi;
    // Device properties to set, in the order given; the address comes first.
    std::vector<std::pair<std::string, std::string>> properties;
    std::string outDir = "acquired";
    bool overwrite = false;
    double timeoutSeconds = 10.0;  // longest wait for an answer or for the next frame
    PreviewRange previewRange;
    bool help = false;
    bool version = false;
    std::vector<std::string> warnings;  // for the user, before anything else is done

    // What the tool's GStreamer log must not show (see CredentialLog.h).
    std::vector<std::string> secrets() const;

    bool bySeconds() const { return seconds > 0.0; }
    bool setsProperty(const std::string& name) const;
};

struct ParsedOptions {
    bool ok = false;
    std::string error;  // why the command line was refused
    AcquireOptions options;
};

// `args` excludes the program name. `environmentPassword` is ZENTRAV_PASSWORD
// as takeEnvironmentPassword() took it, if it was set: the password when no
// --password-file gives one.
ParsedOptions parseAcquireOptions(const std::vector<std::string>& args, const std::string& defaultAdaptor,
                                  const std::optional<std::string>& environmentPassword = std::nullopt);
std::string acquireUsageLine(const std::string& program);
std::string acquireHelp(const std::string& program);

// The password of --password-file FILE: its first line; a warning is added
// when others can read the file. Returns why it cannot be read, or "".
std::string readPasswordFile(const std::string& path, std::string& password, std::vector<std::string>& warnings);

// Strict number parsing: the whole text, no sign games, within range.
bool parseInt(const std::string& text, int minimum, int& value);
bool parseSeconds(const std::string& text, double& value);
bool parseRoi(const std::string& text, Roi& roi);
bool parsePreviewRange(const std::string& text, PreviewRange& range);
// A dotted-quad IPv4 address, as the plug-in accepts it.
bool isIpv4Address(const std::string& text);

const char* deviceName(Device device);  // the host's device name
const char* deviceKey(Device device);   // "color" or "depth": the stream's path and the files' prefix
// The RTP encoding the plug-in's pipeline for the device depays: "H264", or
// "X-GST" (GStreamer's own payload) for depth.
const char* deviceEncoding(Device device);

}  // namespace tools
