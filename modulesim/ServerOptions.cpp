#include "ServerOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gst/gst.h>

#include "ColourFrames.h"
#include "Pattern.h"
#include "VisionConstants.h"

namespace modulesim {

namespace {

// Upper bound for either side of a colour or depth size; a picture of 8192x8192 has 67108864
// pixels, a count that still fits an int.
constexpr int kLargestSide = 8192;
// About eleven and a half days; even in milliseconds, 1e9, the delay fits a 32-bit int.
constexpr double kLongestDelay = 1e6;  // seconds

[[noreturn]] void usage() {
    std::printf(
        "usage: %s --address 127.0.0.N [--port P] [--fps N] [--color-size WxH] [--depth-size WxH]\n"
        "          [--depth-layout tight|padded] [--depth-bytes N] [--frames N] [--shared] [--gop N]\n"
        "          [--ignore-keyframe-requests] [--lose-keyframe-requests N] [--second-color-size WxH]\n"
        "          [--color-size-change-after S[:WxH]]\n"
        "          [--drop-sessions-after S] [--loss PERCENT] [--loss-seed N] [--drop-udp] [--tcp-only]\n"
        "          [--retransmission MS]\n"
        "          [--auth digest|basic|both --user NAME [--password-file FILE]] [--version]\n"
        "  --color-size WxH       colour picture (default 1920x1080; at least 160x60, odd sides in 4:4:4)\n"
        "  --depth-size WxH       depth image (default 480x270; any size from 1x1)\n"
        "  --depth-layout L       rows of a depth buffer: tight (2*W bytes, default) or padded (to the\n"
        "                         stride GStreamer gives GRAY16_LE, the padding bytes 0xEE)\n"
        "  --depth-bytes N        every depth buffer has N bytes while the caps keep the depth size\n"
        "  --frames N             end each stream after N frames\n"
        "  --shared               one stream per path for all clients: every client gets the same frames\n"
        "  --gop N                a colour key frame every N frames (default: one a second)\n"
        "  --ignore-keyframe-requests\n"
        "                         key frames come only at the --gop interval; requests (RTCP PLI, FIR)\n"
        "                         are still invited by the session description, but ignored\n"
        "  --lose-keyframe-requests N\n"
        "                         ignore the first N key-frame requests of each colour stream, as a path\n"
        "                         that loses them would, and answer those after\n"
        "  --second-color-size WxH\n"
        "                         the colour size SIGWINCH switches to and back from (default 1280x720,\n"
        "                         or 1920x1080 when that is the colour size; 1281x721 or 1921x1081 when\n"
        "                         the colour size has an odd side, which the second size must then have)\n"
        "  --color-size-change-after S[:WxH]\n"
        "                         switch the colour stream to the second size (or WxH) S seconds after start\n"
        "  --drop-sessions-after S\n"
        "                         drop every session and connection S seconds after start, as SIGUSR2 does\n"
        "  --loss PERCENT         drop this share of RTP packets sent over UDP at random (e.g. 0.1, 1, 5);\n"
        "                         TCP-interleaved streams lose nothing\n"
        "  --loss-seed N          seed of the losses (default 1): the same seed drops the same packets\n"
        "  --drop-udp             offer UDP and TCP, but send nothing over UDP, as a path that blocks it\n"
        "  --tcp-only             offer the streams only TCP-interleaved, as a module that has no UDP:\n"
        "                         a SETUP that asks for UDP alone is answered 461 Unsupported Transport\n"
        "  --retransmission MS    offer each stream under the feedback profile (RTP/AVPF) too, after the\n"
        "                         plain one (RTP/AVP), and keep each RTP packet MS milliseconds to send\n"
        "                         again (RFC 4588) when a client on that profile tells of its loss\n"
        "                         (default 0: plain profile only, nothing sent again)\n"
        "  --auth digest|basic|both\n"
        "                         clients need these credentials (401 without them), shown by that\n"
        "                         method; both: Digest or Basic, the client's choice\n"
        "  --user NAME            the user name of --auth\n"
        "  --password-file FILE   the password of --auth, the file's first line; without it the password\n"
        "                         comes from the environment variable %s (never the command line)\n"
        "  signals: SIGTERM/SIGINT exit, SIGUSR1 toggles a stall (connected, no frames),\n"
        "           SIGUSR2 drops every session and connection (new clients are served),\n"
        "           SIGHUP ends every stream (end of stream; new clients are served),\n"
        "           SIGWINCH switches the colour size between --color-size and --second-color-size,\n"
        "           SIGSTOP/SIGCONT freeze and resume the whole module\n",
        kProgram, kPasswordVariable);
    std::exit(kExitClean);
}

// The message quotes what the user typed, so it is passed as an argument and not as the format: a
// '%' in it is printed as it is. [[noreturn]] lets parseLayout and parseAuth end in this call
// without a return value.
[[noreturn]] void badArgument(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(kExitBadArguments);
}

// Accepts the text only when strtol consumed all of it and the value lies from min to max, both
// included. "30" gives 30, while "30x" leaves `end` at the 'x' and is refused.
long parseNumber(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise make a
    // good number look bad.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol would return 0 with `end` at the terminator, which
    // looks like a valid zero.
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        badArgument(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", not '" + text + "'");
    return value;
}

// The decimal counterpart of parseNumber; exponents such as "1e3" are accepted. The message prints
// the bounds as whole numbers, so callers should pass whole bounds.
double parseDecimal(const std::string& option, const std::string& text, double min, double max) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". NaN compares false with both bounds and would slip
    // through the range test, hence isfinite.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < min || value > max)
        badArgument(option + " needs a number from " + std::to_string(int(min)) + " to " + std::to_string(int(max)) +
                    ", not '" + text + "'");
    return value;
}

// Splits at the first 'x', so "640x480x2" fails on the height text "480x2". Sides start at 1,
// which leaves 0 free to mean that no second colour size was given.
void parseSize(const std::string& option, const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) badArgument(option + " needs WIDTHxHEIGHT, not '" + text + "'");
    w = int(parseNumber(option + " width", text.substr(0, x), 1, kLargestSide));
    h = int(parseNumber(option + " height", text.substr(x + 1), 1, kLargestSide));
}

// SECONDS or SECONDS:WxH.
void parseSizeChange(const std::string& option, const std::string& text, ServerOptions& o) {
    // Without a colon, substr(0, npos) is the whole text, and the second size keeps what it had.
    // "5:640x480" sets the delay to 5 and the second size to 640x480, the same fields
    // --second-color-size writes, so the later of the two options decides.
    const auto colon = text.find(':');
    o.colorSizeChangeAfter = parseDecimal(option, text.substr(0, colon), 0, kLongestDelay);
    if (colon != std::string::npos) parseSize(option, text.substr(colon + 1), o.secondColorWidth, o.secondColorHeight);
}

// The names are matched exactly, upper and lower case included.
DepthLayout parseLayout(const std::string& text) {
    if (text == "tight") return DepthLayout::Tight;
    if (text == "padded") return DepthLayout::Padded;
    badArgument("--depth-layout needs tight or padded, not '" + text + "'");
}

AuthMethod parseAuth(const std::string& text) {
    if (text == "basic") return AuthMethod::Basic;
    if (text == "digest") return AuthMethod::Digest;
    if (text == "both") return AuthMethod::Both;
    badArgument("--auth needs digest, basic or both, not '" + text + "'");
}

// The file's first line, without its line end. Nothing of what the file
// holds goes into a message.
std::string readPasswordFile(const std::string& path) {
    // getline drops the '\n'; the '\r' of a file with CRLF line ends is removed by hand, as it
    // would otherwise become part of the password. An empty file yields an empty password, which
    // checkCredentials refuses.
    std::ifstream file(path);
    if (!file) badArgument("--password-file: cannot read '" + path + "'");
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void checkLoopback(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        badArgument("--address needs a dotted-quad IPv4 address, not '" + address + "'");
    if ((ntohl(parsed.s_addr) >> 24) != 127)
        badArgument("refusing address '" + address +
                    "': the simulated module serves only loopback addresses (127.0.0.0/8)");
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The colour picture carries the frame-number code and tiles of known
// colour; a size that cannot hold them would stream pictures no one can check.
void checkColourSize(const std::string& option, int w, int h) {
    // colorPatternFits decides; the 160x60 in this message and in the usage text only repeats its
    // limit and has to follow when that changes.
    if (!colorPatternFits(w, h))
        badArgument(option + " " + sizeText(w, h) +
                    " is too small: the colour picture needs at least 160x60 to carry its frame-number code "
                    "and colour tiles");
}

// The encoder switches sizes within one stream, not between 4:2:0 and 4:4:4.
void checkSecondColourSize(ServerOptions& o) {
    // Zero means that no option set the size. With even sides 1920x1080 gets 1280x720 as its
    // partner, and 1280x720 gets 1920x1080; when formatFor gives another format than I420, one is
    // added to each side so that the default stays in the same format.
    if (o.secondColorWidth == 0) {
        const bool is720 = o.colorWidth == 1280 && o.colorHeight == 720;
        const int odd = ColourFrames::formatFor(o.colorWidth, o.colorHeight) == GST_VIDEO_FORMAT_I420 ? 0 : 1;
        o.secondColorWidth = (is720 ? 1920 : 1280) + odd;
        o.secondColorHeight = (is720 ? 1080 : 720) + odd;
    }
    checkColourSize("the second colour size", o.secondColorWidth, o.secondColorHeight);
    // Compares the formats rather than the sides, so this check follows whatever rule formatFor
    // applies to a size.
    if (ColourFrames::formatFor(o.colorWidth, o.colorHeight) !=
        ColourFrames::formatFor(o.secondColorWidth, o.secondColorHeight))
        badArgument("the second colour size " + sizeText(o.secondColorWidth, o.secondColorHeight) +
                    " needs even sides exactly when --color-size " + sizeText(o.colorWidth, o.colorHeight) +
                    " has them: the stream cannot change between 4:2:0 and 4:4:4");
    if (o.secondColorWidth == o.colorWidth && o.secondColorHeight == o.colorHeight)
        badArgument("the second colour size is the colour size " + sizeText(o.colorWidth, o.colorHeight) +
                    ": a change would change nothing");
}

// Runs once all options are read, because --user and --password-file may stand before --auth.
// Without --auth both are refused, but a password in the environment is simply ignored, since the
// variable may be set for other runs.
void checkCredentials(ServerOptions& o, const std::string& passwordFile) {
    if (o.auth == AuthMethod::None) {
        if (!o.user.empty() || !passwordFile.empty()) badArgument("--user and --password-file need --auth");
        return;
    }
    if (o.user.empty()) badArgument("--auth needs --user NAME");
    // HTTP-style authentication joins user name and password with ':', so a colon in the name
    // would move the point where they are split.
    if (o.user.find(':') != std::string::npos) badArgument("--user: a user name cannot hold ':'");
    // A password file takes precedence over the environment, even when its first line is empty:
    // that ends in the error below, not in a fallback. An unset variable makes getenv return null
    // and leaves the password empty, with the same result.
    if (!passwordFile.empty()) {
        o.password = readPasswordFile(passwordFile);
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        o.password = fromEnvironment;
    }
    if (o.password.empty())
        badArgument(std::string("--auth needs a password: in the environment variable ") + kPasswordVariable +
                    " or in the file of --password-file");
}

// Options that take no value; false when `arg` is not one of them.
bool parseFlag(const std::string& arg, ServerOptions& o) {
    if (arg == "--help" || arg == "-h") usage();
    if (arg == "--version") {
        // The module plays the plug-in's counterpart and comes with it: one version.
        gchar* gstreamer = gst_version_string();
        std::printf("zentrav-module-sim %s\n%s\n", vision::DRIVER_VERSION, gstreamer);
        g_free(gstreamer);
        std::exit(0);
    }
    if (arg == "--shared")
        o.shared = true;
    else if (arg == "--ignore-keyframe-requests")
        o.ignoreKeyFrameRequests = true;
    else if (arg == "--drop-udp")
        o.dropUdp = true;
    else if (arg == "--tcp-only")
        o.tcpOnly = true;
    else
        return false;
    return true;
}

// Stores one option and its value; a repeated option overwrites the earlier value, so the last one
// wins. The path of the password file goes to a separate variable because only checkCredentials
// needs it. The limits of --frames (1L << 40) and --loss-seed (4294967295L) rely on a 64-bit long;
// the seed's limit is the largest 32-bit unsigned value, so the cast keeps every accepted seed.
void parseValue(const std::string& arg, const std::string& value, ServerOptions& o, std::string& passwordFile) {
    if (arg == "--address")
        o.address = value;
    else if (arg == "--port")
        o.port = int(parseNumber(arg, value, 1, 65535));
    else if (arg == "--fps")
        o.fps = int(parseNumber(arg, value, 1, 240));
    else if (arg == "--color-size")
        parseSize(arg, value, o.colorWidth, o.colorHeight);
    else if (arg == "--depth-size")
        parseSize(arg, value, o.depthWidth, o.depthHeight);
    else if (arg == "--depth-layout")
        o.depthLayout = parseLayout(value);
    else if (arg == "--depth-bytes")
        o.depthBytes = parseNumber(arg, value, 1, 256L * 1024 * 1024);
    else if (arg == "--frames")
        o.frames = parseNumber(arg, value, 0, 1L << 40);
    else if (arg == "--gop")
        o.gop = int(parseNumber(arg, value, 1, 100000));
    else if (arg == "--second-color-size")
        parseSize(arg, value, o.secondColorWidth, o.secondColorHeight);
    else if (arg == "--color-size-change-after")
        parseSizeChange(arg, value, o);
    else if (arg == "--drop-sessions-after")
        o.dropSessionsAfter = parseDecimal(arg, value, 0, kLongestDelay);
    else if (arg == "--loss")
        o.lossPercent = parseDecimal(arg, value, 0, 100);
    else if (arg == "--lose-keyframe-requests")
        o.lostKeyFrameRequests = int(parseNumber(arg, value, 0, 1000000));
    else if (arg == "--retransmission")
        o.retransmissionMs = int(parseNumber(arg, value, 0, 10000));
    else if (arg == "--loss-seed")
        o.lossSeed = unsigned(parseNumber(arg, value, 0, 4294967295L));
    else if (arg == "--auth")
        o.auth = parseAuth(value);
    else if (arg == "--user")
        o.user = value;
    else if (arg == "--password-file")
        passwordFile = value;
    else
        badArgument("unknown option '" + arg + "'");
}

}  // namespace

ServerOptions parseServerOptions(int argc, char** argv) {
    ServerOptions o;
    std::string passwordFile;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (parseFlag(arg, o)) continue;
        // Said before the value is looked at, so that it is never echoed.
        if (arg == "--password")
            badArgument(std::string("no --password: a command line is visible to every user (ps); give the "
                                    "password in the environment variable ") +
                        kPasswordVariable + " or with --password-file FILE");
        // At the last argument an unknown option and a known one lacking its value look alike,
        // which is why the message names both.
        if (i + 1 >= argc) badArgument("unknown option or missing value: '" + arg + "'");
        // ++i consumes the value whatever it looks like: "--user --shared" makes "--shared" the
        // user name and does not set the flag.
        parseValue(arg, argv[++i], o, passwordFile);
    }
    if (o.address.empty()) badArgument("--address 127.0.0.N is required");
    // The colour size is checked before the second size, whose default and format are derived from
    // it.
    checkLoopback(o.address);
    checkColourSize("--color-size", o.colorWidth, o.colorHeight);
    checkSecondColourSize(o);
    checkCredentials(o, passwordFile);
    return o;
}

}  // namespace modulesim
