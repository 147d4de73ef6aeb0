#include "KeyFrameMedia.h"

#include <string>

namespace {

struct KeyFrameMedia {
    GstRTSPMedia parent;
};

struct KeyFrameMediaClass {
    GstRTSPMediaClass parent_class;
};

G_DEFINE_TYPE(KeyFrameMedia, key_frame_media, GST_TYPE_RTSP_MEDIA)

void announceKeyFrameRequests(GstSDPMedia* media) {
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        const std::string format = gst_sdp_media_get_format(media, i);
        gst_sdp_media_add_attribute(media, "rtcp-fb", (format + " nack pli").c_str());
        gst_sdp_media_add_attribute(media, "rtcp-fb", (format + " ccm fir").c_str());
    }
}

gboolean setupSdp(GstRTSPMedia* media, GstSDPMessage* sdp, GstSDPInfo* info) {
    if (!GST_RTSP_MEDIA_CLASS(key_frame_media_parent_class)->setup_sdp(media, sdp, info)) return FALSE;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i)
        announceKeyFrameRequests(const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i)));
    return TRUE;
}

void key_frame_media_class_init(KeyFrameMediaClass* klass) { GST_RTSP_MEDIA_CLASS(klass)->setup_sdp = setupSdp; }

void key_frame_media_init(KeyFrameMedia*) {}

}  // namespace

namespace modulesim {

GType keyFrameMediaType() { return key_frame_media_get_type(); }

}  // namespace modulesim
