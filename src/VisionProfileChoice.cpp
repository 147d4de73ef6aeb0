#include "VisionProfileChoice.h"

#include <algorithm>
#include <string>

#include "VisionDebug.h"
#include "VisionGstHolders.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

constexpr const char* PLAIN_PROFILE = "RTP/AVP";
constexpr const char* FEEDBACK_PROFILE = "RTP/AVPF";

// Where the choice made from the module's description waits for rtspsrc to
// ask about each stream; the source owns it.
constexpr const char* DECLINED_KEY = "vision-declined-offers";
// Why a stream was not set up (see whyUnplayable).
constexpr const char* UNPLAYABLE_KEY = "vision-unplayable-stream";

struct Offer {
    std::string media;    // "video", "audio", ...
    std::string control;  // the media's control URL, or the session's
    std::string profile;  // "RTP/AVP", "RTP/AVPF", ...
};

std::string textOrEmpty(const gchar* text) { return text != nullptr ? text : ""; }

// Index i of the result is media i of the description; nothing is filtered out, because the
// indices are later compared with rtspsrc's stream numbers.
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

// GLib calls this when the source is finalized, or when a new description replaces the list.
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
    const std::string why = whyUnplayable(caps);
    if (!why.empty()) {
        GST_WARNING_OBJECT(source, "stream %u: %s (%" GST_PTR_FORMAT "): not set up", index, why.c_str(), caps);
        g_object_set_data_full(G_OBJECT(source), UNPLAYABLE_KEY, new std::string(why),
                               [](gpointer data) { delete static_cast<std::string*>(data); });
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
        // The match is exact, so offers under other profiles, such as RTP/SAVP, are never
        // declined.
        if (offers[i].profile != PLAIN_PROFILE) continue;
        const bool hasAlternative = std::any_of(offers.begin(), offers.end(), [&](const Offer& other) {
            return other.profile == FEEDBACK_PROFILE && other.media == offers[i].media &&
                   other.control == offers[i].control;
        });
        // With video at index 0 as RTP/AVP and at index 1 as RTP/AVPF, both under one control, the
        // result is {0}.
        if (hasAlternative) plain.push_back(i);
    }
    return plain;
}

namespace {

// Every RTP time GStreamer's RTP manager turns into its own is divided by
// the clock rate. Caps without one pass: the jitterbuffer asks for it, and
// drops what has none.
std::string clockRateProblem(const GstStructure* structure) {
    if (!gst_structure_has_field(structure, "clock-rate")) return "";
    gint clockRate = 0;
    if (gst_structure_get_int(structure, "clock-rate", &clockRate) && clockRate > 0) return "";
    gchar* text = gst_value_serialize(gst_structure_get_value(structure, "clock-rate"));
    const std::string rate = text != nullptr ? text : "";
    g_free(text);
    return "a clock rate of " + rate + ", by which no time of its packets can be reckoned";
}

// The format of a stream of GStreamer's own payload ("X-GST"), as its
// description gives it (base64 of caps text): the depayloader reads it as
// the format of what it passes on, which must be one format.
std::string describedFormatProblem(const GstStructure* structure) {
    if (g_strcmp0(gst_structure_get_string(structure, "encoding-name"), "X-GST") != 0) return "";
    if (!gst_structure_has_field(structure, "caps")) return "";
    const gchar* encoded = gst_structure_get_string(structure, "caps");
    bool readable = false;
    if (encoded != nullptr) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(encoded, &length);
        // Up to its first zero byte, as the depayloader reads it.
        const std::string text = decoded != nullptr ? std::string(reinterpret_cast<const char*>(decoded), length) : "";
        g_free(decoded);
        CapsRef format(gst_caps_from_string(text.c_str()));
        readable = format && gst_caps_is_fixed(format.get());
    }
    return readable ? "" : "a format that reads as no one format (the \"caps\" of its description)";
}

}  // namespace

std::string whyUnplayable(const GstCaps* caps) {
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return "";
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    std::string why = clockRateProblem(structure);
    if (why.empty()) why = describedFormatProblem(structure);
    return why;
}

const std::string* whyNotSetUp(GstObject* rtspSource) {
    if (rtspSource == nullptr) return nullptr;
    return static_cast<const std::string*>(g_object_get_data(G_OBJECT(rtspSource), UNPLAYABLE_KEY));
}

void chooseOffers(GstElement* rtspSource) {
    g_object_set(rtspSource, "do-retransmission", TRUE, nullptr);
    g_signal_connect(rtspSource, "on-sdp", G_CALLBACK(onDescription), nullptr);
    g_signal_connect(rtspSource, "select-stream", G_CALLBACK(onSelectStream), nullptr);
}

}  // namespace vision
