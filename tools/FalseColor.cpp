/*
 * Maps each non-zero sample to its position in the range and blends the two neighbouring colour
 * stops there. The preview appends a legend coloured by the same function, so bar and picture
 * agree. Zero samples and the separator row keep the buffer's initial zeros, which are black.
 */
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

// The operands promote to int, so b - a may be negative.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

// t in [0, 1], 0 the near end.
Rgb colourAt(double t) {
    const double scaled = std::clamp(t, 0.0, 1.0) * (STOPS.size() - 1);
    // The cap keeps STOPS[stop + 1] inside the array: t = 1 gives scaled 4, stop 3 and within 1,
    // which is pure blue, while t = 0.125 gives stop 0 and within 0.5, halfway from red to yellow.
    const std::size_t stop = std::min<std::size_t>(static_cast<std::size_t>(scaled), STOPS.size() - 2);
    const double within = scaled - stop;
    const Rgb& a = STOPS[stop];
    const Rgb& b = STOPS[stop + 1];
    return {mix(a.r, b.r, within), mix(a.g, b.g, within), mix(a.b, b.b, within)};
}

void put(std::uint8_t* at, const Rgb& colour) {
    at[0] = colour.r;
    at[1] = colour.g;
    at[2] = colour.b;
}

// The range must not be empty, since its span is the divisor; results outside 0 to 1 are clamped
// in colourAt.
double along(double value, const PreviewRange& range) {
    return (value - range.nearest) / double(range.farthest - range.nearest);
}

}  // namespace

std::vector<std::uint8_t> falseColor(const std::vector<std::uint16_t>& samples, const PreviewRange& range) {
    std::vector<std::uint8_t> rgb(samples.size() * 3, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0) put(&rgb[3 * i], colourAt(along(samples[i], range)));
    }
    return rgb;
}

// A height of 270 gives 1 + 16 = 17 rows; below 64 the bar stays 3 rows high.
int legendRows(int height) { return 1 + std::max(3, height / 16); }

Preview depthPreview(const std::vector<std::uint16_t>& samples, int width, int height, const PreviewRange& range) {
    Preview preview;
    preview.width = width;
    preview.height = height + legendRows(height);
    preview.rgb = falseColor(samples, range);
    preview.rgb.resize(static_cast<std::size_t>(width) * preview.height * 3, 0);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // The pointer is taken after the resize, which may move the buffer. Row `height` is skipped
    // and stays black.
    std::uint8_t* bar = preview.rgb.data() + rowBytes * (height + 1);
    for (int x = 0; x < width; ++x) put(bar + 3 * x, colourAt(width > 1 ? double(x) / (width - 1) : 0.0));
    for (int row = height + 2; row < preview.height; ++row)
        std::copy(bar, bar + rowBytes, preview.rgb.data() + rowBytes * row);
    return preview;
}

}  // namespace tools
