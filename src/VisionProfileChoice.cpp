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
// The clock rate of a stream not set up for it, as the caps gave it.
constexpr const char* UNPLAYABLE_CLOCK_RATE_KEY = "vision-unplayable-clock-rate";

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
gboolean onSelectStream(GstElement* source, guint index, GstCaps* caps, gpointer /*unused*/) {
    if (!playableClockRate(caps)) {
        GST_WARNING_OBJECT(source,
                           "stream %u: the module gives it no usable clock rate (%" GST_PTR_FORMAT "): not set up",
                           index, caps);
        const GValue* rate = gst_structure_get_value(gst_caps_get_structure(caps, 0), "clock-rate");
        gchar* text = gst_value_serialize(rate);
        g_object_set_data_full(G_OBJECT(source), UNPLAYABLE_CLOCK_RATE_KEY,
                               new std::string(text != nullptr ? text : ""),
                               [](gpointer data) { delete static_cast<std::string*>(data); });
        g_free(text);
        return FALSE;
    }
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

bool playableClockRate(const GstCaps* caps) {
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return true;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_field(structure, "clock-rate")) return true;
    gint clockRate = 0;
    return gst_structure_get_int(structure, "clock-rate", &clockRate) && clockRate > 0;
}

const std::string* unplayableClockRate(GstObject* rtspSource) {
    if (rtspSource == nullptr) return nullptr;
    return static_cast<const std::string*>(g_object_get_data(G_OBJECT(rtspSource), UNPLAYABLE_CLOCK_RATE_KEY));
}

void chooseOffers(GstElement* rtspSource) {
    g_object_set(rtspSource, "do-retransmission", TRUE, nullptr);
    g_signal_connect(rtspSource, "on-sdp", G_CALLBACK(onDescription), nullptr);
    g_signal_connect(rtspSource, "select-stream", G_CALLBACK(onSelectStream), nullptr);
}

}  // namespace vision
