// The one table of what differs between the module's two streams. The
// catalogue, openDevice and the frame loop all read it; nothing else knows a
// device id. The elements its descriptions name are those of the element
// table (VisionElementKinds.h), which the compiler holds them to.
#pragma once

#include <cstddef>

#include "VisionElementKinds.h"
#include "imaqkit.h"

namespace vision {

struct DeviceDescription {
    int id;                  // the host's device id
    const char* name;        // shown to the user and named in messages
    int formatId;            // id of the device's one format
    const char* formatName;  // the host's format name
    int width;               // catalogue size; an open records the negotiated one
    int height;
    int bands;
    imaqkit::frametypes::FRAMETYPE frameType;
    const char* pipelineTemplate;  // one "%s", the module's IPv4 address
    const char* appsinkFormat;     // "format" field of the appsink's caps
    int bytesPerSample;            // bytes of one band of one pixel
};

constexpr DeviceDescription DEVICES[] = {
    {1, "Color Device", 0, "RGB24", 1920, 1080, 3, imaqkit::frametypes::RGB24_PACKED,
     "rtspsrc location=rtsp://%s/color latency=30 ! rtph264depay ! avdec_h264 ! videoconvert", "RGB", 1},
    {2, "Depth Device", 0, "MONO16", 480, 270, 1, imaqkit::frametypes::MONO16,
     "rtspsrc location=rtsp://%s/depth latency=30 ! rtpgstdepay", "GRAY16_LE", 2},
};

// The entry of a device id, or null for an id the module does not serve.
constexpr const DeviceDescription* findDevice(int id) {
    for (const DeviceDescription& device : DEVICES)
        if (device.id == id) return &device;
    return nullptr;
}

namespace element_kinds {

constexpr bool everyDescriptionNamesItsElements() {
    for (const DeviceDescription& device : DEVICES)
        if (!describesItsElements(device.pipelineTemplate, device.id)) return false;
    return true;
}

// No element kind is given to a device that is not here.
constexpr bool everyKindServesTheseDevices() {
    unsigned ids = 0;
    for (const DeviceDescription& device : DEVICES) ids |= DeviceSet{device.id}.bits();
    for (const ElementKind& kind : ELEMENT_KINDS)
        if (kind.devices.bits() == 0 || (kind.devices.bits() & ~ids) != 0) return false;
    return true;
}

}  // namespace element_kinds

static_assert(element_kinds::everyDescriptionNamesItsElements(),
              "each description names the kinds of ELEMENT_KINDS that its device uses, in the table's order");
static_assert(element_kinds::everyKindServesTheseDevices(), "each element kind serves some of these devices only");

}  // namespace vision
