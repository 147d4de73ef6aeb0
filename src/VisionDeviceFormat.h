// Size, bands and host frame type of one device format. The catalogue
// attaches one to each host format record; the host owns it from then on,
// and an open writes the negotiated size into it.
#pragma once

#include "imaqkit.h"

namespace vision {

class VisionDeviceFormat : public imaqkit::IMAQInterface {
public:
    VisionDeviceFormat() = default;
    ~VisionDeviceFormat() override = default;

    // The record of the device's format `formatName`: the host's format
    // record of that name, when the data attached to it is one of ours.
    static VisionDeviceFormat* of(const imaqkit::IDeviceInfo& device, const char* formatName) {
        imaqkit::IFormatRecord* record = device.formatByName(formatName);
        if (record == nullptr) return nullptr;
        imaqkit::IMAQInterface* data = record->adaptorData();
        if (data == nullptr) return nullptr;
        return dynamic_cast<VisionDeviceFormat*>(data);
    }

    void setFormatHeight(int height) { _height = height; }
    void setFormatWidth(int width) { _width = width; }
    void setFormatNumBands(int bands) { _num_bands = bands; }
    void setFormatFrameType(imaqkit::frametypes::FRAMETYPE frameType) { _frame_type = frameType; }

    int getFormatHeight() const { return _height; }
    int getFormatWidth() const { return _width; }
    int getFormatNumBands() const { return _num_bands; }
    imaqkit::frametypes::FRAMETYPE getFormatFrameType() const { return _frame_type; }

private:
    int _height = 0;
    int _width = 0;
    int _num_bands = 0;
    imaqkit::frametypes::FRAMETYPE _frame_type = imaqkit::frametypes::RGB24_PACKED;
};

}  // namespace vision
