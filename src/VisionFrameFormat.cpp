#include "VisionFrameFormat.h"

namespace vision {

VisionFrameFormat::VisionFrameFormat(imaqkit::IAdaptor& host, const imaqkit::IDeviceInfo& device,
                                     const char* formatName)
    : _host(host), _device(device), _format_name(formatName) {}

VisionDeviceFormat* VisionFrameFormat::record() const { return VisionDeviceFormat::of(_device, _format_name); }

int VisionFrameFormat::width() const {
    const VisionDeviceFormat* format = record();
    return format != nullptr ? format->getFormatWidth() : 640;
}

int VisionFrameFormat::height() const {
    const VisionDeviceFormat* format = record();
    return format != nullptr ? format->getFormatHeight() : 480;
}

int VisionFrameFormat::bands() const {
    const VisionDeviceFormat* format = record();
    return format != nullptr ? format->getFormatNumBands() : 3;
}

imaqkit::frametypes::FRAMETYPE VisionFrameFormat::frameType() const {
    const VisionDeviceFormat* format = record();
    return format != nullptr ? format->getFormatFrameType() : imaqkit::frametypes::RGB24_PACKED;
}

// The record first, then the region: a host may check a region against the
// size the adaptor reports.
void VisionFrameFormat::takeSize(int width, int height, bool resetsRoi) {
    VisionDeviceFormat* format = record();
    if (format != nullptr) {
        format->setFormatWidth(width);
        format->setFormatHeight(height);
    }
    if (width == _last_width && height == _last_height) return;
    _last_width = width;
    _last_height = height;
    if (resetsRoi) _host.setROI(0, 0, width, height);
}

bool VisionFrameFormat::recordOpened(int width, int height, bool sizeAwaited, bool resetsRoi) {
    if (record() == nullptr) return false;
    _open_resets_roi = resetsRoi;
    if (!sizeAwaited) takeSize(width, height, resetsRoi);
    return true;
}

void VisionFrameFormat::streamResized(int toWidth, int toHeight) {
    takeSize(toWidth, toHeight, _open_resets_roi);
    _restart_wanted = true;
}

bool VisionFrameFormat::firstPictureSized(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    takeSize(toWidth, toHeight, _open_resets_roi);
    if (toWidth == fromWidth && toHeight == fromHeight) return false;
    _restart_wanted = true;
    return true;
}

}  // namespace vision
