#include "Retransmission.h"

#include <cstring>

namespace modulesim {

namespace {

bool isResender(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "rtprtxsend") == 0;
}

// The store stays bounded by the time the factory gave it.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    if (isResender(element)) g_object_set(element, "max-size-packets", 0u, nullptr);
}

}  // namespace

void offerRetransmission(GstRTSPMediaFactory* factory, int milliseconds) {
    if (milliseconds <= 0) return;
    gst_rtsp_media_factory_set_profiles(factory, GstRTSPProfile(GST_RTSP_PROFILE_AVP | GST_RTSP_PROFILE_AVPF));
    gst_rtsp_media_factory_set_retransmission_time(factory, GstClockTime(milliseconds) * GST_MSECOND);
}

void keepPacketsForResending(GstRTSPMedia* media) {
    if (gst_rtsp_media_get_retransmission_time(media) == 0) return;
    // The server adds the resenders to the media's pipeline, which holds the
    // media's own bin, as it sets up the streams.
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(bin));
    gst_object_unref(bin);
    if (pipeline == nullptr) return;
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    gst_object_unref(pipeline);
}

}  // namespace modulesim
