// The command line of zentrav-module-sim: what it serves and how.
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

// How the rows of a depth buffer lie: packed (2 * width bytes a row), or
// padded to the stride GStreamer gives raw video of that width.
enum class DepthLayout { Tight, Padded };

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
};

// Parses the arguments; prints the usage and exits on --help, prints a
// message and exits with kExitBadArguments on anything it cannot serve.
ServerOptions parseServerOptions(int argc, char** argv);

}  // namespace modulesim
