// The RTSP source's network settings: lower transports, how soon a path
// that carries no UDP gives way to TCP, and the module's credentials.
#include "VisionNetwork.h"

#include "VisionDebug.h"

#define GST_CAT_DEFAULT vision_debug

namespace {

// rtspsrc tries TCP only once no UDP packet came for its "timeout" (5 s by
// default), which is as long as an open waits for the stream: behind a
// firewall that drops UDP the open would give up first. A module that
// streams at all sends its first packets within milliseconds of PLAY.
constexpr guint64 UDP_GIVES_WAY_TO_TCP_AFTER_US = 1000000;

struct TransportSetting {
    const char* protocols;  // rtspsrc's "protocols", as GStreamer's flag nicks
    guint64 udpTimeoutUs;   // rtspsrc's "timeout"; 0: never retry over TCP
};

// With "UDP" alone there is nothing to retry with; the open tells why it
// got nothing rather than rtspsrc.
TransportSetting settingFor(vision::Transport transport) {
    switch (transport) {
        case vision::Transport::Udp:
            return {"udp+udp-mcast", 0};
        case vision::Transport::Tcp:
            return {"tcp", 0};
        case vision::Transport::Automatic:
        default:
            return {"udp+udp-mcast+tcp", UDP_GIVES_WAY_TO_TCP_AFTER_US};
    }
}

bool isRtspSource(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr && g_str_equal(GST_OBJECT_NAME(factory), "rtspsrc");
}

void configureRtspSource(GstElement* source, const vision::NetworkOptions& options) {
    const TransportSetting setting = settingFor(options.transport);
    gst_util_set_object_arg(G_OBJECT(source), "protocols", setting.protocols);
    g_object_set(source, "timeout", setting.udpTimeoutUs, nullptr);
    GST_INFO_OBJECT(source, "lower transports %s, TCP after %" G_GUINT64_FORMAT " us without UDP", setting.protocols,
                    setting.udpTimeoutUs);
    // As properties, not in the location: the location is logged and shown
    // in GStreamer's messages; these are not.
    if (options.hasCredentials()) {
        g_object_set(source, "user-id", options.userName.c_str(), "user-pw", options.password.c_str(), nullptr);
        GST_INFO_OBJECT(source, "credentials of user \"%s\"", options.userName.c_str());
    }
}

}  // namespace

namespace vision {

Transport transportFromId(std::int64_t id) {
    switch (id) {
        case static_cast<std::int64_t>(Transport::Udp):
            return Transport::Udp;
        case static_cast<std::int64_t>(Transport::Tcp):
            return Transport::Tcp;
        default:
            return Transport::Automatic;
    }
}

void configureRtspSources(GstElement* top, const NetworkOptions& options) {
    if (!GST_IS_BIN(top)) {
        if (isRtspSource(top)) configureRtspSource(top, options);
        return;
    }
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        if (isRtspSource(element)) configureRtspSource(element, options);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

}  // namespace vision
