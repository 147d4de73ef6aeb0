#include "ServerOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Pattern.h"

namespace modulesim {

namespace {

constexpr int kLargestSide = 8192;

[[noreturn]] void usage() {
    std::printf(
        "usage: %s --address 127.0.0.N [--port P] [--fps N] [--color-size WxH] [--depth-size WxH]\n"
        "          [--depth-layout tight|padded] [--depth-bytes N] [--frames N] [--shared] [--gop N]\n"
        "  --color-size WxH       colour picture (default 1920x1080; at least 160x60, odd sides in 4:4:4)\n"
        "  --depth-size WxH       depth image (default 480x270; any size from 1x1)\n"
        "  --depth-layout L       rows of a depth buffer: tight (2*W bytes, default) or padded (to the\n"
        "                         stride GStreamer gives GRAY16_LE, the padding bytes 0xEE)\n"
        "  --depth-bytes N        every depth buffer has N bytes while the caps keep the depth size\n"
        "  --frames N             end each stream after N frames\n"
        "  --shared               one stream per path for all clients: every client gets the same frames\n"
        "  --gop N                a colour key frame every N frames (default: one a second)\n"
        "  signals: SIGTERM/SIGINT exit, SIGUSR1 toggles a stall (connected, no frames),\n"
        "           SIGSTOP/SIGCONT freeze and resume the whole module\n",
        kProgram);
    std::exit(kExitClean);
}

[[noreturn]] void badArgument(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(kExitBadArguments);
}

long parseNumber(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        badArgument(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", not '" + text + "'");
    return value;
}

void parseSize(const std::string& option, const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) badArgument(option + " needs WIDTHxHEIGHT, not '" + text + "'");
    w = int(parseNumber(option + " width", text.substr(0, x), 1, kLargestSide));
    h = int(parseNumber(option + " height", text.substr(x + 1), 1, kLargestSide));
}

DepthLayout parseLayout(const std::string& text) {
    if (text == "tight") return DepthLayout::Tight;
    if (text == "padded") return DepthLayout::Padded;
    badArgument("--depth-layout needs tight or padded, not '" + text + "'");
}

void checkLoopback(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        badArgument("--address needs a dotted-quad IPv4 address, not '" + address + "'");
    if ((ntohl(parsed.s_addr) >> 24) != 127)
        badArgument("refusing address '" + address +
                    "': the simulated module serves only loopback addresses (127.0.0.0/8)");
}

// The colour picture carries the frame-number code and tiles of known
// colour; a size that cannot hold them would stream pictures no one can check.
void checkColourSize(const ServerOptions& o) {
    if (!colorPatternFits(o.colorWidth, o.colorHeight))
        badArgument("--color-size " + std::to_string(o.colorWidth) + "x" + std::to_string(o.colorHeight) +
                    " is too small: the colour picture needs at least 160x60 to carry its frame-number code "
                    "and colour tiles");
}

// Options that take no value; false when `arg` is not one of them.
bool parseFlag(const std::string& arg, ServerOptions& o) {
    if (arg == "--help" || arg == "-h") usage();
    if (arg != "--shared") return false;
    o.shared = true;
    return true;
}

void parseValue(const std::string& arg, const std::string& value, ServerOptions& o) {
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
    else
        badArgument("unknown option '" + arg + "'");
}

}  // namespace

ServerOptions parseServerOptions(int argc, char** argv) {
    ServerOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (parseFlag(arg, o)) continue;
        if (i + 1 >= argc) badArgument("unknown option or missing value: '" + arg + "'");
        parseValue(arg, argv[++i], o);
    }
    if (o.address.empty()) badArgument("--address 127.0.0.N is required");
    checkLoopback(o.address);
    checkColourSize(o);
    return o;
}

}  // namespace modulesim
