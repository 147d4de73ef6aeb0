// Command line of the C++ consumers (the plug-in driver and the OpenCV one):
// "--name value" pairs, all optional but the address.
#pragma once

#include <cstdlib>
#include <string>

#include "bench_report.h"

namespace bench {

struct ConsumerOptions {
    std::string address;       // --address, in 127.0.0.0/8
    int stream = 0;            // --device color|depth
    bool bothDevices = false;  // --device both: the colour and the depth device at once
    double seconds = 10.0;     // --seconds: how long to take frames after the first
    double idleSeconds = 5.0;  // --idle-seconds: how long CPU is measured while nothing is asked
    int triggers = 20;         // --triggers: triggers timed
    int cycles = 500;          // --cycles: open/close cycles
    int cycleFrames = 1;       // --cycle-frames: frames acquired from each device in a cycle
    bool trim = false;         // --trim yes: malloc_trim after every cycle
    int restarts = 100;        // --restarts: module restarts followed in one acquisition
    bool checkWhole = false;   // --whole yes: each frame's content checked too ("whole" lines)
};

inline bool parseConsumerOptions(int argc, char** argv, int first, ConsumerOptions& options) {
    int i = first;
    for (; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--address") {
            options.address = value;
        } else if (name == "--device") {
            options.bothDevices = std::string(value) == "both";
            options.stream = bench_stream_from_name(value);
        } else if (name == "--seconds") {
            options.seconds = std::atof(value);
        } else if (name == "--idle-seconds") {
            options.idleSeconds = std::atof(value);
        } else if (name == "--triggers") {
            options.triggers = std::atoi(value);
        } else if (name == "--cycles") {
            options.cycles = std::atoi(value);
        } else if (name == "--cycle-frames") {
            options.cycleFrames = std::atoi(value);
        } else if (name == "--trim") {
            options.trim = std::string(value) == "yes";
        } else if (name == "--whole") {
            options.checkWhole = std::string(value) == "yes";
        } else if (name == "--restarts") {
            options.restarts = std::atoi(value);
        } else {
            return false;
        }
    }
    return i == argc && options.address.rfind("127.", 0) == 0;
}

}  // namespace bench
