/*
 * Holds one image region on its way from the adaptor to the user. The constructor fixes the
 * geometry and reserves the bytes, fillImage checks the requested region and copies it row by row
 * or as one block, stampTime sets the time, and release moves everything out as a Frame. A refused
 * fill leaves the data empty, which is also how an unfilled frame looks.
 */
#include "HostFrame.h"

#include <cstring>
#include <limits>
#include <utility>

#include "Journal.h"
#include "MessageLog.h"

namespace standin {

HostFrame::HostFrame(imaqkit::frametypes::FRAMETYPE frameType, int width, int height, FrameBytes storage)
    : _frameType(frameType),
      _width(width),
      _height(height),
      _bytesPerPixel(bytesPerPixel(frameType)),
      _data(std::move(storage)),
      // A frame that was never stamped says so rather than claiming time 0.
      _time(std::numeric_limits<double>::quiet_NaN()) {
    // Only capacity is set; the size stays 0 until a fill succeeds. Widening to size_t comes first
    // so that the product is not computed in int. A 640x480 RGB24_PACKED frame reserves 921600
    // bytes.
    _data.reserve(static_cast<std::size_t>(_width) * _height * _bytesPerPixel);
}

int HostFrame::bytesPerPixel(imaqkit::frametypes::FRAMETYPE frameType) {
    switch (frameType) {
        case imaqkit::frametypes::RGB24_PACKED:
            return 3;
        case imaqkit::frametypes::MONO16:
            return 2;
    }
    return 0;
}

bool HostFrame::regionInside(const void* buffer, int imageWidth, int imageHeight, int xOffset, int yOffset) const {
    // The signs are checked first because copyRegion converts the offsets to size_t, where a
    // negative one would become huge. A 640 wide region at xOffset 1 of a 640 wide image gives 641
    // and is refused below.
    if (buffer == nullptr || imageWidth <= 0 || imageHeight <= 0 || xOffset < 0 || yOffset < 0) return false;
    // In 64 bits: an offset near INT_MAX must not wrap into range.
    return static_cast<std::int64_t>(xOffset) + _width <= imageWidth &&
           static_cast<std::int64_t>(yOffset) + _height <= imageHeight;
}

void HostFrame::fillImage(const void* buffer, int imageWidth, int imageHeight, int xOffset, int yOffset) {
    Journal::note("fillImage");
    if (!regionInside(buffer, imageWidth, imageHeight, xOffset, yOffset)) {
        MessageLog::hostError("standin:frame:regionOutsideImage",
                              "fillImage: the %dx%d region at (%d, %d) does not lie inside the %dx%d image%s; the "
                              "frame is left empty.",
                              _width, _height, xOffset, yOffset, imageWidth, imageHeight,
                              buffer == nullptr ? " (no image buffer)" : "");
        // Drops the pixels of an earlier successful fill, so that a refused one cannot pass off
        // old data as new.
        _data.clear();
        return;
    }
    copyRegion(static_cast<const std::uint8_t*>(buffer), imageWidth, xOffset, yOffset);
}

void HostFrame::copyRegion(const std::uint8_t* image, int imageWidth, int xOffset, int yOffset) {
    const std::size_t rowBytes = static_cast<std::size_t>(_width) * _bytesPerPixel;
    const std::size_t imageRowBytes = static_cast<std::size_t>(imageWidth) * _bytesPerPixel;
    // Address of the region's top left pixel. For a 4x2 MONO16 region at (2, 1) of an 8 pixel wide
    // image, rowBytes is 8 and imageRowBytes 16, so it lies at byte 16 + 4 = 20. The loop then
    // copies 8 bytes from 20 and 8 bytes from 36.
    const std::uint8_t* first =
        image + static_cast<std::size_t>(yOffset) * imageRowBytes + static_cast<std::size_t>(xOffset) * _bytesPerPixel;
    // Fits the capacity reserved at creation as long as the storage has not been released.
    _data.resize(rowBytes * static_cast<std::size_t>(_height));
    // Whole rows of the image (the usual full frame) are one block.
    if (rowBytes == imageRowBytes) {
        // When the region is as wide as the image, regionInside leaves 0 as the only xOffset, so
        // the rows follow each other without gaps. yOffset is already part of `first`.
        std::memcpy(_data.data(), first, _data.size());
        return;
    }
    for (int row = 0; row < _height; ++row) {
        std::memcpy(_data.data() + static_cast<std::size_t>(row) * rowBytes,
                    first + static_cast<std::size_t>(row) * imageRowBytes, rowBytes);
    }
}

void HostFrame::stampTime(double time) {
    Journal::note("stampTime");
    _time = time;
}

Frame HostFrame::release() {
    Frame frame{_frameType, _width, _height, std::move(_data), _time};
    // A moved-from vector has an unspecified value, so it is cleared to make a second release
    // return empty data. The reserved capacity went with the first frame.
    _data.clear();
    return frame;
}

}  // namespace standin
