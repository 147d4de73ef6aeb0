// Constant tables and texts of the adaptor library.
#pragma once

#include "VisionElementKinds.h"

namespace vision {

// Shown to the host as the adaptor's description, and the first argument of
// every library-level message.
constexpr const char* DRIVER_DESCRIPTION = "Zentrav Vision Driver";
constexpr const char* DRIVER_VERSION = "1.0.0-r.1";

// Address a module answers on when it leaves the factory. Devices start with
// it; nothing opens it unless the user leaves "Ipv4Address" alone.
constexpr const char* FACTORY_DEFAULT_IPV4_ADDRESS = "192.168.10.2";

// GStreamer plugins that provide the elements of the stream pipelines'
// descriptions, in the element table's order: "rtsp", "rtp", "libav",
// "videoconvert".
constexpr auto PLUGINS_STR = pluginsOfDescriptions();

// "Resolution" read-back: width, then height.
constexpr const char* RESOLUTION_STR = "%dx%d";

// Message identifiers, all of them made here. Users and their scripts match
// on them, so those they already know keep their form: "imaq:vision:" and a
// condition, or a class and an operation. Every other message is identified
// by the class and the operation that report it, never by a condition of its
// own: "VisionAdaptor:startCapture", "VisionAdaptor:VisionAdaptor" for the
// constructor.

// The library's exports.
constexpr const char* GSTREAMER_NOT_OK_ID = "imaq:vision:gstreamernotok";
constexpr const char* DEVICE_NOT_FOUND_ID = "imaq:vision:devicenotfound";

// A set of a device property. The one operation reports under two
// identifiers that users know: a refused value as the adaptor's error, the
// reminder to reopen as the listener's warning.
constexpr const char* VALUE_REFUSED_ID = "VisionAdaptor:applyValue";
constexpr const char* REOPEN_TO_APPLY_ID = "VisionPropSetListener:applyValue";

// The adaptor object and its acquisition.
constexpr const char* CONSTRUCTION_ID = "VisionAdaptor:VisionAdaptor";
constexpr const char* START_CAPTURE_ID = "VisionAdaptor:startCapture";

// The stream pipeline.
constexpr const char* OPEN_DEVICE_ID = "VisionAdaptor:openDevice";
constexpr const char* CLOSE_DEVICE_ID = "VisionAdaptor:closeDevice";
constexpr const char* CHANGE_STATE_ID = "VisionAdaptor:changePipelineState";
constexpr const char* SEND_FRAME_ID = "VisionAdaptor:sendFrame";
constexpr const char* BAD_FRAME_ALLOC_ID = "imaq:vision:badFrameAlloc";

}  // namespace vision
