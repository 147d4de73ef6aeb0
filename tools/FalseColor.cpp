#include "FalseColor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tools {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Equally spaced stops, near to far.
constexpr std::array<Rgb, 5> STOPS = {{
    {255, 0, 0},    // red
    {255, 255, 0},  // yellow
    {0, 255, 0},    // green
    {0, 255, 255},  // cyan
    {0, 0, 255},    // blue
}};

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

// t in [0, 1], 0 the near end.
Rgb colourAt(double t) {
    const double scaled = std::clamp(t, 0.0, 1.0) * (STOPS.size() - 1);
    const std::size_t stop = std::min<std::size_t>(static_cast<std::size_t>(scaled), STOPS.size() - 2);
    const double within = scaled - stop;
    const Rgb& a = STOPS[stop];
    const Rgb& b = STOPS[stop + 1];
    return {mix(a.r, b.r, within), mix(a.g, b.g, within), mix(a.b, b.b, within)};
}

}  // namespace

DepthRange depthRange(const std::vector<std::uint16_t>& samples) {
    DepthRange range;
    for (std::uint16_t sample : samples) {
        if (sample == 0) continue;
        if (range.empty) {
            range.nearest = range.farthest = sample;
            range.empty = false;
        } else {
            range.nearest = std::min(range.nearest, sample);
            range.farthest = std::max(range.farthest, sample);
        }
    }
    return range;
}

std::vector<std::uint8_t> falseColor(const std::vector<std::uint16_t>& samples, const DepthRange& range) {
    std::vector<std::uint8_t> rgb(samples.size() * 3, 0);
    const double span = range.farthest > range.nearest ? double(range.farthest - range.nearest) : 1.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0 || range.empty) continue;
        const Rgb colour = colourAt((double(samples[i]) - range.nearest) / span);
        rgb[3 * i] = colour.r;
        rgb[3 * i + 1] = colour.g;
        rgb[3 * i + 2] = colour.b;
    }
    return rgb;
}

}  // namespace tools
