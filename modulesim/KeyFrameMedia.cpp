/*
 * Two independent pieces around key frames and RTCP. A subclass of GstRTSPMedia overrides two
 * hooks of the server's media: both let the parent class work first, return FALSE if it fails,
 * then add to its result. Separately, a pad probe on an encoder swallows key frame requests, with
 * its countdown in a heap object that the probe owns.
 */
#include "KeyFrameMedia.h"

#include <gst/video/video.h>

#include <cstdio>
#include <string>

#include "ServerOptions.h"

namespace {

struct KeyFrameMedia {
    GstRTSPMedia parent;
};

struct KeyFrameMediaClass {
    GstRTSPMediaClass parent_class;
};

G_DEFINE_TYPE(KeyFrameMedia, key_frame_media, GST_TYPE_RTSP_MEDIA)

void announceKeyFrameRequests(GstSDPMedia* media) {
    // Feedback attributes are bound to a payload type: format "96" gives "96 nack pli" and "96 ccm
    // fir".
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        const std::string format = gst_sdp_media_get_format(media, i);
        gst_sdp_media_add_attribute(media, "rtcp-fb", (format + " nack pli").c_str());
        gst_sdp_media_add_attribute(media, "rtcp-fb", (format + " ccm fir").c_str());
    }
}

gboolean setupSdp(GstRTSPMedia* media, GstSDPMessage* sdp, GstSDPInfo* info) {
    // The parent writes the media sections that the loop below walks, so it must run first.
    if (!GST_RTSP_MEDIA_CLASS(key_frame_media_parent_class)->setup_sdp(media, sdp, info)) return FALSE;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i)
        announceKeyFrameRequests(const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i)));
    return TRUE;
}

// By default a sender report ties RTP time to the moment a packet leaves,
// after the encoder's delay; a camera's reports tie it to the moment the
// picture was taken, which is what the buffers' times are here.
gboolean setupRtpbin(GstRTSPMedia* media, GstElement* rtpbin) {
    GstRTSPMediaClass* parent = GST_RTSP_MEDIA_CLASS(key_frame_media_parent_class);
    // The parent class may leave this hook unset, hence the null check.
    if (parent->setup_rtpbin != nullptr && !parent->setup_rtpbin(media, rtpbin)) return FALSE;
    g_object_set(rtpbin, "rtcp-sync-send-time", FALSE, nullptr);
    return TRUE;
}

void key_frame_media_class_init(KeyFrameMediaClass* klass) {
    GST_RTSP_MEDIA_CLASS(klass)->setup_sdp = setupSdp;
    GST_RTSP_MEDIA_CLASS(klass)->setup_rtpbin = setupRtpbin;
}

void key_frame_media_init(KeyFrameMedia*) {}

// Requests still to stop; negative: all of them.
struct StoppedRequests {
    int left;
    static void release(gpointer data) { delete static_cast<StoppedRequests*>(data); }
};

GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (!gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) return GST_PAD_PROBE_OK;
    auto* stopped = static_cast<StoppedRequests*>(data);
    // Starting from 2, two requests are dropped and later ones pass at 0; a negative count never
    // reaches 0, so dropping goes on.
    if (stopped->left == 0) return GST_PAD_PROBE_OK;
    if (stopped->left > 0) --stopped->left;
    std::printf("%s\n", modulesim::kSaidKeyFrameRequestIgnored);
    std::fflush(stdout);
    return GST_PAD_PROBE_DROP;
}

}  // namespace

namespace modulesim {

GType keyFrameMediaType() { return key_frame_media_get_type(); }

void ignoreKeyFrameRequests(GstElement* encoder, int first) {
    GstPad* pad = gst_element_get_static_pad(encoder, "src");
    if (pad == nullptr) return;
    // The pad frees the counter through release when the probe goes away, so it outlives this
    // function.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, new StoppedRequests{first},
                      StoppedRequests::release);
    gst_object_unref(pad);
}

}  // namespace modulesim
