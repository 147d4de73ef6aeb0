// How a device's pipeline reaches the module over the network: which lower
// transport carries the stream. It is applied to the RTSP source after the
// description is parsed, so the descriptions stay as they are.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace vision {

// "Transport": the ids of its values ("Automatic", "UDP", "TCP").
enum class Transport : std::int64_t { Automatic = 0, Udp = 1, Tcp = 2 };

// A "Transport" id as the host holds it; anything unknown counts as Automatic.
Transport transportFromId(std::int64_t id);

struct NetworkOptions {
    Transport transport = Transport::Automatic;
};

// Sets every RTSP source in `top` up for `options`.
void configureRtspSources(GstElement* top, const NetworkOptions& options);

}  // namespace vision
