// Which offers of a module's streams give way to an offer with feedback, over
// session descriptions of the shapes servers write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GStreamerSuite.h"
#include "VisionProfileChoice.h"

namespace {

// One media section of a generated description. Within a case, only these three fields make one
// section differ from another.
struct Offer {
    const char* media;
    const char* proto;
    const char* control;  // null: the media has no control of its own
};

// One description and the expected answer. The declined values are zero-based media indexes,
// compared as a whole vector, so their order counts as well as their content.
struct Case {
    const char* name;
    const char* sessionControl;  // null: none
    std::vector<Offer> offers;
    std::vector<guint> declined;
};

// Builds the description with the CRLF line ends that SDP uses. Every media gets the same port,
// payload type and codec, so a result can depend only on media, profile, control and order.
std::string sdpText(const Case& c) {
    std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n";
    // This has to come before the first m= line, because an attribute after one belongs to that
    // media and not to the session.
    if (c.sessionControl != nullptr) text += std::string("a=control:") + c.sessionControl + "\r\n";
    for (const Offer& offer : c.offers) {
        text += std::string("m=") + offer.media + " 0 " + offer.proto + " 96\r\nc=IN IP4 0.0.0.0\r\n";
        text += "a=rtpmap:96 H264/90000\r\n";
        if (offer.control != nullptr) text += std::string("a=control:") + offer.control + "\r\n";
    }
    return text;
}

class ProfileChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(ProfileChoiceTest, PlainOffersGiveWayOnlyToTheirOwnFeedbackAlternative) {
    const Case& c = GetParam();
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new(&sdp), GST_SDP_OK);
    const std::string text = sdpText(c);
    ASSERT_EQ(gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), guint(text.size()), sdp),
              GST_SDP_OK);
    // Checked first because the declined indexes mean nothing unless each offer became exactly one
    // media.
    ASSERT_EQ(gst_sdp_message_medias_len(sdp), c.offers.size()) << text;
    EXPECT_EQ(vision::plainOffersWithFeedbackAlternative(sdp), c.declined) << text;
    gst_sdp_message_free(sdp);
}

const Case kCases[] = {
    // gst-rtsp-server with both profiles: the plain offer first.
    {"PlainThenFeedback", "*", {{"video", "RTP/AVP", "stream=0"}, {"video", "RTP/AVPF", "stream=0"}}, {0}},
    {"FeedbackThenPlain", "*", {{"video", "RTP/AVPF", "stream=0"}, {"video", "RTP/AVP", "stream=0"}}, {1}},
    {"PlainOnly", "*", {{"video", "RTP/AVP", "stream=0"}}, {}},
    {"FeedbackOnly", "*", {{"video", "RTP/AVPF", "stream=0"}}, {}},
    {"TwoStreamsOneEach", "*", {{"video", "RTP/AVP", "stream=0"}, {"video", "RTP/AVPF", "stream=1"}}, {}},
    {"OtherMediaSameControl", "*", {{"audio", "RTP/AVP", "track1"}, {"video", "RTP/AVPF", "track1"}}, {}},
    {"SessionControlOnly",
     "rtsp://127.0.0.1/color",
     {{"video", "RTP/AVP", nullptr}, {"video", "RTP/AVPF", nullptr}},
     {0}},
    {"SecureProfilesLeftAlone", "*", {{"video", "RTP/SAVP", "stream=0"}, {"video", "RTP/SAVPF", "stream=0"}}, {}},
    {"TwoStreamsEachTwice",
     "*",
     {{"video", "RTP/AVP", "stream=0"},
      {"video", "RTP/AVPF", "stream=0"},
      {"audio", "RTP/AVP", "stream=1"},
      {"audio", "RTP/AVPF", "stream=1"}},
     {0, 2}},
};

// Each case name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptions, ProfileChoiceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A stream as its caps give it to the RTSP source's choice: playable, or
// why not.
struct StreamCapsCase {
    const char* name;
    const char* caps;
    const char* why;               // a part of whyUnplayable; null: playable
    const char* format = nullptr;  // a "caps" field (text) put into the caps; null: none
};

class UnplayableStreamTest : public testsupport::GStreamerSuite<testing::TestWithParam<StreamCapsCase>> {};

TEST_P(UnplayableStreamTest, OnlyAStreamThatCanBePlayedPasses) {
    const StreamCapsCase& c = GetParam();
    GstCaps* caps = gst_caps_from_string(c.caps);
    ASSERT_NE(caps, nullptr) << c.caps;
    if (c.format != nullptr) gst_caps_set_simple(caps, "caps", G_TYPE_STRING, c.format, nullptr);
    const std::string why = vision::whyUnplayable(caps);
    if (c.why == nullptr)
        EXPECT_EQ(why, "") << c.caps;
    else
        EXPECT_NE(why.find(c.why), std::string::npos) << why << "\n" << c.caps;
    gst_caps_unref(caps);
}

// Depth's stream, its format as the description gives it (base64).
#define DEPTH_STREAM "application/x-rtp, media=application, clock-rate=(int)90000, encoding-name=X-GST"

const StreamCapsCase kStreamCaps[] = {
    {"Video", "application/x-rtp, media=video, clock-rate=(int)90000, encoding-name=H264", nullptr},
    {"Audio", "application/x-rtp, media=audio, clock-rate=(int)8000, encoding-name=PCMU", nullptr},
    {"ClockRateZero", "application/x-rtp, media=video, clock-rate=(int)0, encoding-name=H264", "a clock rate of 0,"},
    {"ClockRateNegative", "application/x-rtp, media=video, clock-rate=(int)-90000, encoding-name=H264",
     "a clock rate of -90000,"},
    {"ClockRateNotANumber", "application/x-rtp, media=video, clock-rate=(string)fast, encoding-name=H264",
     "a clock rate of fast,"},
    // The jitterbuffer asks for one, and drops what has none.
    {"ClockRateAbsent", "application/x-rtp, media=video, encoding-name=H264", nullptr},
    {"NoCaps", "EMPTY", nullptr},
    {"DepthFormat", DEPTH_STREAM, nullptr,
     "dmlkZW8veC1yYXcsIGZvcm1hdD0oc3RyaW5nKUdSQVkxNl9MRSwgd2lkdGg9KGludCk0ODAsIGhlaWdodD0oaW50KTI3MCwgZnJhbWVyYXRlPShmc"
     "mFjdGlvbikzMC8x"},
    {"DepthFormatRanged", DEPTH_STREAM, "reads as no one format",
     "dmlkZW8veC1yYXcsIGZvcm1hdD0oc3RyaW5nKUdSQVkxNl9MRSwgd2lkdGg9KGludClbIDEsIDQ4MCBdLCBoZWlnaHQ9KGludCkyNzA="},
    {"DepthFormatGarbled", DEPTH_STREAM, "reads as no one format", "dmlkZW8veC1yYXcsIGZvcm1hdD0oc3RyaW4="},
    {"DepthFormatNotBase64", DEPTH_STREAM, "reads as no one format", "%s%s%n"},
    {"DepthFormatNotAString", DEPTH_STREAM ", caps=(int)5", "reads as no one format"},
    // Only GStreamer's own payload reads a "caps" field.
    {"VideoWithACapsField", "application/x-rtp, media=video, clock-rate=(int)90000, encoding-name=H264", nullptr,
     "%s%s%n"},
    {"DepthWithoutFormat", "application/x-rtp, media=application, clock-rate=(int)90000, encoding-name=X-GST", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Caps, UnplayableStreamTest, testing::ValuesIn(kStreamCaps),
                         [](const testing::TestParamInfo<StreamCapsCase>& info) {
                             return std::string(info.param.name);
                         });

// The caps the RTSP source makes of a description's "a=rtpmap:96 H264/0"
// carry the zero that the choice refuses.
class DescribedClockRateTest : public testsupport::GStreamerSuite<> {};

TEST_F(DescribedClockRateTest, ARateOfZeroReachesTheCapsAndIsRefused) {
    const std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 "
        "0.0.0.0\r\na=rtpmap:96 H264/0\r\n";
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new(&sdp), GST_SDP_OK);
    ASSERT_EQ(gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), guint(text.size()), sdp),
              GST_SDP_OK);
    GstCaps* caps = gst_sdp_media_get_caps_from_media(gst_sdp_message_get_media(sdp, 0), 96);
    ASSERT_NE(caps, nullptr);
    gint clockRate = -1;
    EXPECT_TRUE(gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &clockRate));
    EXPECT_EQ(clockRate, 0);
    EXPECT_EQ(vision::whyUnplayable(caps).rfind("a clock rate of 0,", 0), 0u);
    gst_caps_unref(caps);
    gst_sdp_message_free(sdp);
}

}  // namespace
