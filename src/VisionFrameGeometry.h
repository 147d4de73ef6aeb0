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
// then the offsets, moved back from the right and bottom edges and up to 0
// from the left and top, so that every pixel of a region with a positive size
// lies in the image. A region without a pixel stays so (see holdsPixels).
Roi clampRoi(Roi roi, int imageWidth, int imageHeight);

inline bool holdsPixels(const Roi& roi) { return roi.width > 0 && roi.height > 0; }

// True when `rows` rows of `rowBytes` bytes each, `stride` bytes apart and
// the first `offset` bytes into a region of `regionBytes`, all lie inside the
// region and none overlaps the next: at least one row of at least one byte, a
// stride no shorter than a row (so never negative), and the last row's end
// within the region. Exact for every input; no sum or product can wrap.
bool rowsFitIn(std::uint64_t offset, std::int64_t stride, std::uint64_t rowBytes, int rows, std::uint64_t regionBytes);

}  // namespace vision
