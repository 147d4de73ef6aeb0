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

}  // namespace vision

namespace vision {

// Identifiers of the stream pipeline's messages.
constexpr const char* OPEN_DEVICE_ID = "VisionAdaptor:openDevice";
constexpr const char* CLOSE_DEVICE_ID = "VisionAdaptor:closeDevice";
constexpr const char* CHANGE_STATE_ID = "VisionAdaptor:changePipelineState";
constexpr const char* SEND_FRAME_ID = "VisionAdaptor:sendFrame";

}  // namespace vision
