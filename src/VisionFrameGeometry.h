// Frame size and region-of-interest arithmetic of the frame loop.
#pragma once

#include <cstdint>

namespace vision {

// Largest frame the adaptor hands to the host: the host addresses frame
// bytes with 32-bit signed offsets, so anything larger could not be cropped
// safely even where new[] would succeed.
constexpr std::uint64_t MAX_FRAME_BYTES = INT32_MAX;

// Bytes of one frame: bands x width x height, doubled for 16-bit samples.
// False, and `bytes` untouched, when a factor is not positive or the frame
// would exceed MAX_FRAME_BYTES.
bool frameSizeBytes(int bands, int width, int height, bool sixteenBitSamples, std::uint64_t& bytes);

struct Roi {
    int x;
    int y;
    int width;
    int height;
};

// Fits a region into an image of imageWidth x imageHeight: the size first,
// then the offsets, which are only ever moved towards the origin. Negative
// offsets are left as they are.
Roi clampRoi(Roi roi, int imageWidth, int imageHeight);

}  // namespace vision
