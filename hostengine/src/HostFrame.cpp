#include "HostFrame.h"

#include <cstring>
#include <limits>
#include <utility>

#include "Journal.h"
#include "MessageLog.h"

namespace standin {

HostFrame::HostFrame(imaqkit::frametypes::FRAMETYPE frameType, int width, int height)
    : _frameType(frameType),
      _width(width),
      _height(height),
      _bytesPerPixel(bytesPerPixel(frameType)),
      // A frame that was never stamped says so rather than claiming time 0.
      _time(std::numeric_limits<double>::quiet_NaN()) {}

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
        _data.clear();
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(_width) * _bytesPerPixel;
    const std::size_t imageRowBytes = static_cast<std::size_t>(imageWidth) * _bytesPerPixel;
    _data.resize(rowBytes * static_cast<std::size_t>(_height));
    const auto* image = static_cast<const std::uint8_t*>(buffer);
    for (int row = 0; row < _height; ++row) {
        const std::uint8_t* source = image + (static_cast<std::size_t>(yOffset) + row) * imageRowBytes +
                                     static_cast<std::size_t>(xOffset) * _bytesPerPixel;
        std::memcpy(_data.data() + static_cast<std::size_t>(row) * rowBytes, source, rowBytes);
    }
}

void HostFrame::stampTime(double time) {
    Journal::note("stampTime");
    _time = time;
}

Frame HostFrame::release() {
    Frame frame{_frameType, _width, _height, std::move(_data), _time};
    _data.clear();
    return frame;
}

}  // namespace standin
