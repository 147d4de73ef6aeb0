#include "Pairing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FrameFiles.h"
#include "OutputFolder.h"
#include "WholeFile.h"

namespace tools {

namespace {

StampedFrame nearest(const std::vector<StampedFrame>& frames, double stamp) {
    // frames must not be empty, which pairByStamp checks first: min_element would return end(). On
    // a tie the earlier element wins.
    return *std::min_element(frames.begin(), frames.end(), [stamp](const StampedFrame& a, const StampedFrame& b) {
        return std::fabs(a.stamp - stamp) < std::fabs(b.stamp - stamp);
    });
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds * 1000.0);
    return text;
}

}  // namespace

std::vector<FramePair> pairByStamp(const std::vector<StampedFrame>& depth, const std::vector<StampedFrame>& color) {
    std::vector<FramePair> pairs;
    if (color.empty()) return pairs;
    for (const StampedFrame& frame : depth) {
        // Each depth frame picks on its own, so one colour frame can serve several pairs and
        // another none. The skew is positive when colour is later: depth 2.000 and colour 2.010
        // give 10 ms.
        const StampedFrame partner = nearest(color, frame.stamp);
        pairs.push_back({frame, partner, partner.stamp - frame.stamp});
    }
    return pairs;
}

SkewFigures skewFigures(const std::vector<FramePair>& pairs) {
    SkewFigures figures;
    if (pairs.empty()) return figures;
    std::vector<double> skews;
    for (const FramePair& pair : pairs) skews.push_back(std::fabs(pair.skewSeconds));
    std::sort(skews.begin(), skews.end());
    const std::size_t middle = skews.size() / 2;
    // An even count has no middle element, so the two around the middle are averaged: skews of 1,
    // 2, 3 and 10 ms give 2.5 ms, with 10 as the worst.
    figures.medianSeconds = skews.size() % 2 ? skews[middle] : (skews[middle - 1] + skews[middle]) / 2.0;
    figures.worstSeconds = skews.back();
    return figures;
}

std::string pairSummary(const std::vector<FramePair>& pairs) {
    if (pairs.empty()) return "no pairs";
    const SkewFigures figures = skewFigures(pairs);
    return std::to_string(pairs.size()) + " pairs, skew median " + milliseconds(figures.medianSeconds) + " ms, worst " +
           milliseconds(figures.worstSeconds) + " ms";
}

bool writePairs(const std::string& dir, const std::vector<FramePair>& pairs, std::string& path, std::string& error) {
    path = dir + "/" + pairsFileName();
    std::string text = "depth_file,color_file,depth_time_stamp,color_time_stamp,skew_ms\n";
    char stamps[96];
    for (const FramePair& pair : pairs) {
        std::snprintf(stamps, sizeof stamps, ",%.6f,%.6f,", pair.depth.stamp, pair.color.stamp);
        text += frameFileName("depth", pair.depth.number) + "," + frameFileName("color", pair.color.number) + stamps +
                milliseconds(pair.skewSeconds) + "\n";
    }
    return writeWholeFile(path, text, error);
}

}  // namespace tools
