#include "VisionFrameGeometry.h"

namespace vision {

bool frameSizeBytes(int bands, int width, int height, bool sixteenBitSamples, std::uint64_t& bytes) {
    if (bands <= 0 || width <= 0 || height <= 0) return false;
    // Each factor is below 2^31, so the product of two fits in 64 bits; check
    // against the cap before every further multiplication.
    std::uint64_t size = static_cast<std::uint64_t>(bands) * static_cast<std::uint64_t>(width);
    if (size > MAX_FRAME_BYTES) return false;
    size *= static_cast<std::uint64_t>(height);
    if (size > MAX_FRAME_BYTES) return false;
    if (sixteenBitSamples) size *= 2;
    if (size > MAX_FRAME_BYTES) return false;
    bytes = size;
    return true;
}

Roi clampRoi(Roi roi, int imageWidth, int imageHeight) {
    if (roi.width > imageWidth) roi.width = imageWidth;
    if (roi.height > imageHeight) roi.height = imageHeight;
    // Sums in 64 bits: an offset near INT_MAX must not wrap and escape the clamp.
    if (static_cast<std::int64_t>(roi.x) + roi.width > imageWidth) roi.x = imageWidth - roi.width;
    if (static_cast<std::int64_t>(roi.y) + roi.height > imageHeight) roi.y = imageHeight - roi.height;
    // A region left of or above the image would make the host read before it.
    if (roi.x < 0) roi.x = 0;
    if (roi.y < 0) roi.y = 0;
    return roi;
}

bool rowsFitIn(std::uint64_t offset, std::int64_t stride, std::uint64_t rowBytes, int rows, std::uint64_t regionBytes) {
    if (rows <= 0 || rowBytes == 0 || stride < 0 || static_cast<std::uint64_t>(stride) < rowBytes) return false;
    if (offset > regionBytes || rowBytes > regionBytes - offset) return false;
    if (rows == 1) return true;
    // The rows before the last need (rows - 1) x stride bytes; divided rather
    // than multiplied so that a huge stride cannot wrap past the check.
    const std::uint64_t beforeLastRow = regionBytes - offset - rowBytes;
    return static_cast<std::uint64_t>(stride) <= beforeLastRow / static_cast<std::uint64_t>(rows - 1);
}

}  // namespace vision
