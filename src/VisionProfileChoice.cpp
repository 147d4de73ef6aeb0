#include "VisionProfileChoice.h"

#include <algorithm>
#include <string>

#include "VisionDebug.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

constexpr const char* PLAIN_PROFILE = "RTP/AVP";
constexpr const char* FEEDBACK_PROFILE = "RTP/AVPF";

// Where the choice made from the module's description waits for rtspsrc to
// ask about each stream; the source owns it.
constexpr const char* DECLINED_KEY = "vision-declined-offers";

struct Offer {
    std::string media;    // "video", "audio", ...
    std::string control;  // the media's control URL, or the session's
    std::string profile;  // "RTP/AVP", "RTP/AVPF", ...
};

std::string textOrEmpty(const gchar* text) { return text != nullptr ? text : ""; }

std::vector<Offer> offersOf(const GstSDPMessage* sdp) {
    const std::string sessionControl = textOrEmpty(gst_sdp_message_get_attribute_val(sdp, "control"));
    std::vector<Offer> offers;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        const gchar* control = gst_sdp_media_get_attribute_val(media, "control");
        offers.push_back({textOrEmpty(gst_sdp_media_get_media(media)),
                          control != nullptr ? control : sessionControl, textOrEmpty(gst_sdp_media_get_proto(media))});
    }
    return offers;
}

void releaseDeclined(gpointer declined) { delete static_cast<std::vector<guint>*>(declined); }

void onDescription(GstElement* source, GstSDPMessage* sdp, gpointer /*unused*/) {
    auto* declined = new std::vector<guint>(plainOffersWithFeedbackAlternative(sdp));
    for (guint index : *declined)
        GST_INFO_OBJECT(source, "stream %u is offered with feedback too: taking that offer, which can resend lost "
                                "packets",
                        index);
    g_object_set_data_full(G_OBJECT(source), DECLINED_KEY, declined, releaseDeclined);
}

// rtspsrc numbers its streams in the order of the description's media.
gboolean onSelectStream(GstElement* source, guint index, GstCaps* /*caps*/, gpointer /*unused*/) {
    const auto* declined = static_cast<const std::vector<guint>*>(g_object_get_data(G_OBJECT(source), DECLINED_KEY));
    return declined == nullptr || std::find(declined->begin(), declined->end(), index) == declined->end();
}

}  // namespace

std::vector<guint> plainOffersWithFeedbackAlternative(const GstSDPMessage* sdp) {
    const std::vector<Offer> offers = offersOf(sdp);
    std::vector<guint> plain;
    for (guint i = 0; i < offers.size(); ++i) {
        if (offers[i].profile != PLAIN_PROFILE) continue;
        const bool hasAlternative = std::any_of(offers.begin(), offers.end(), [&](const Offer& other) {
            return other.profile == FEEDBACK_PROFILE && other.media == offers[i].media &&
                   other.control == offers[i].control;
        });
        if (hasAlternative) plain.push_back(i);
    }
    return plain;
}

void preferFeedbackOffers(GstElement* rtspSource) {
    g_object_set(rtspSource, "do-retransmission", TRUE, nullptr);
    g_signal_connect(rtspSource, "on-sdp", G_CALLBACK(onDescription), nullptr);
    g_signal_connect(rtspSource, "select-stream", G_CALLBACK(onSelectStream), nullptr);
}

}  // namespace vision
