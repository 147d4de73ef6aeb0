// Pairs the depth frames of a run with the colour frames taken at the same
// instant, and writes the pairs with their skew.
#pragma once

#include <string>
#include <vector>

namespace tools {

// A frame as pairing sees it: its number in the run and its stamp (seconds).
struct StampedFrame {
    int number = 0;
    double stamp = 0.0;
};

struct FramePair {
    StampedFrame depth;
    StampedFrame color;
    double skewSeconds = 0.0;  // colour stamp minus depth stamp
};

// Each depth frame with the colour frame of the nearest stamp; no pairs when
// either side is empty. Colour frames need not be in stamp order.
std::vector<FramePair> pairByStamp(const std::vector<StampedFrame>& depth, const std::vector<StampedFrame>& color);

struct SkewFigures {
    double medianSeconds = 0.0;  // of the absolute skews
    double worstSeconds = 0.0;
};
SkewFigures skewFigures(const std::vector<FramePair>& pairs);

// "N pairs, skew median X ms, worst Y ms" (or "no pairs").
std::string pairSummary(const std::vector<FramePair>& pairs);

// <dir>/pairs.csv: a header, then one line per pair.
bool writePairs(const std::string& dir, const std::vector<FramePair>& pairs, std::string& path, std::string& error);

}  // namespace tools
