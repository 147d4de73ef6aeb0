// The command line of zentrav-module-sim: what it serves and how, and the
// faults it shows on demand.
#pragma once

#include <string>

namespace modulesim {

constexpr const char* kProgram = "zentrav-module-sim";

// Exit codes of the program.
constexpr int kExitClean = 0;            // after SIGTERM / SIGINT, or --help
constexpr int kExitFailure = 1;          // a GStreamer element is missing, or another internal failure
constexpr int kExitBadArguments = 2;     // including an address outside 127.0.0.0/8
constexpr int kExitAddressInUse = 3;     // the server cannot listen: the address is taken
constexpr int kExitNoRightToListen = 4;  // the port needs a right the process does not have

// Where the password of --auth comes from when no --password-file is given;
// never the command line, which every user of the machine can read.
constexpr const char* kPasswordVariable = "ZENTRAV_MODULE_PASSWORD";

// The lines the module prints on its standard output once a fault it was
// asked for has happened, so that whoever asked knows when it did.
constexpr const char* kSaidSessionsDropped = "zentrav-module-sim: dropped every session";
constexpr const char* kSaidStreamsEnded = "zentrav-module-sim: ended every stream";
constexpr const char* kSaidColourSize = "zentrav-module-sim: colour size now ";  // followed by WxH
constexpr const char* kSaidKeyFrameRequestIgnored = "zentrav-module-sim: ignored a key-frame request";

// How the rows of a depth buffer lie: packed (2 * width bytes a row), or
// padded to the stride GStreamer gives raw video of that width.
enum class DepthLayout { Tight, Padded };

// What a client must show before it may stream.
// Both: the challenge offers Digest and Basic, and either answer is taken.
enum class AuthMethod { None, Basic, Digest, Both };

struct ServerOptions {
    std::string address;
    int port = 554;
    int fps = 30;
    int colorWidth = 1920, colorHeight = 1080;
    int depthWidth = 480, depthHeight = 270;
    long depthBytes = -1;  // -1: the size the layout gives the caps' image
    DepthLayout depthLayout = DepthLayout::Tight;
    long frames = -1;  // -1: unlimited
    bool shared = false;
    int gop = 0;  // frames from one key frame to the next; 0: one a second
    int keyFrameInterval() const { return gop > 0 ? gop : fps; }
    bool ignoreKeyFrameRequests = false;
    int lostKeyFrameRequests = 0;  // the first N requests that reach the colour encoder are ignored

    // The size SIGWINCH (or the timed change) switches the colour stream to;
    // 0: 1280x720, or 1920x1080 when that is the colour size (one more on
    // each side when the colour size has an odd side).
    int secondColorWidth = 0, secondColorHeight = 0;
    double colorSizeChangeAfter = -1;  // seconds after the start; < 0: only on SIGWINCH
    double dropSessionsAfter = -1;     // seconds after the start; < 0: only on SIGUSR2

    double lossPercent = 0;  // RTP packets over UDP dropped at random
    unsigned lossSeed = 1;
    bool dropUdp = false;  // nothing sent over UDP arrives: only TCP-interleaved streams
    bool tcpOnly = false;  // only TCP-interleaved transport offered: a request for UDP gets 461
    int retransmissionMs = 0;  // > 0: RTP/AVPF offered too, lost packets sent again from this long a store

    AuthMethod auth = AuthMethod::None;
    std::string user;
    std::string password;  // from kPasswordVariable or --password-file; never printed
};

// Parses the arguments; prints the usage and exits on --help, prints a
// message and exits with kExitBadArguments on anything it cannot serve.
ServerOptions parseServerOptions(int argc, char** argv);

}  // namespace modulesim
