// A false-colour picture of a depth frame, for people to look at.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

struct DepthRange {
    std::uint16_t nearest = 0;
    std::uint16_t farthest = 0;
    bool empty = true;  // no sample carried a depth
};

// Zero means "no depth measured" and is left out of the range.
DepthRange depthRange(const std::vector<std::uint16_t>& samples);

// RGB, 3 bytes a sample: nearest red through yellow, green and cyan to
// farthest blue; samples without depth are black. A range of one value maps
// every measured sample to the near end's colour.
std::vector<std::uint8_t> falseColor(const std::vector<std::uint16_t>& samples, const DepthRange& range);

}  // namespace tools
