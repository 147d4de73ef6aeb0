// Consumers of one shared stream compared frame by frame: the same frame
// numbers reach every consumer, so what each got, what it cost and when it
// arrived can be set against the floor.
//
// The module sends each packet to its clients one after the other, the one
// that joined last first: a depth frame (some 190 packets) reaches each
// client about 0.45 ms before the one that joined before it. Consumers
// therefore join in a set order with floors between them, and each one's
// arrival is compared with the mean of the floors that joined just before
// and just after it, which cancels its place in the queue. CPU per frame
// shows no such order (two identical floors differ by some 4 %, either way),
// so it is compared with the mean of all floors.
#pragma once

#include <string>
#include <vector>

#include "ConsumerReport.h"

namespace bench {

// One consumer's figures over the window all consumers share.
struct ConsumerFigures {
    std::string label;
    long delivered = 0;                            // distinct frame numbers in the window
    long sent = 0;                                 // frame numbers the window spans
    double cpuPerFrameMs = 0;                      // whole process, between the window's first and last frame
    double cpuRatio = 0;                           // to the mean of all floors'
    std::string comparedWith;                      // the floors its arrivals are compared with
    bool hasLatency = false;                       // false for the first floor, the reference of all
    double latencyMedianMs = 0, latencyP99Ms = 0;  // arrival minus the reference floors' mean, same frame
    long latencyPairs = 0;
    // Glass to host: from the capture instant the module drew into a frame to
    // the frame in the consumer's hands, over the window's frames that carry it.
    double glassToHostMedianMs = 0, glassToHostP99Ms = 0;
    long glassToHostFrames = 0;
    double firstFrameS = -1;                                 // from the start of the open to the first frame
    long rssFirstKb = -1, rssSettledKb = -1, rssEndKb = -1;  // after the first frame, 10 s later, at the end
    long unreadable = 0;                                     // frames whose number could not be read, whole run
    double deliveredRatio() const { return sent > 0 ? double(delivered) / double(sent) : 0.0; }
};

struct Comparison {
    long firstNumber = 0, lastNumber = 0;    // the window, in unwrapped frame numbers
    std::vector<ConsumerFigures> consumers;  // in the order of the reports
};

// Reports in the order the consumers joined the stream, reports[0] a floor.
// The arrivals of a consumer other than a floor are compared with the floors
// next to it in that order; those of a floor after the first with the
// first, which shows what a place in the queue makes. The window starts `warmupSeconds` after the last
// consumer's first readable frame and spans at most `seconds` at `fps`.
// Throws std::runtime_error when the consumers share no window.
Comparison compareConsumers(const std::vector<ConsumerReport>& reports, int fps, double seconds, double warmupSeconds);

// Value below which `share` (0..1) of the sorted values lie.
double quantile(std::vector<double> values, double share);

}  // namespace bench
