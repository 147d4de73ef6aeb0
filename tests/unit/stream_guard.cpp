// The guard in front of a depayloader: which packets can be a payload of the
// depayloader's format, and what becomes of the pictures around a refused
// one, with GStreamer's own depayloaders behind the guard.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "GStreamerSuite.h"
#include "VisionGstHolders.h"
#include "VisionPayloadCheck.h"
#include "VisionStreamGuard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Format = vision::VisionPayloadCheck::Format;
using BufferRef = std::unique_ptr<GstBuffer, vision::GstMiniObjectRelease>;

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(std::uint8_t(std::stoul(hex.substr(at, 2), nullptr, 16)));
    return bytes;
}

constexpr std::uint32_t kTicksPerPicture = 3000;  // 30 pictures a second at 90 kHz

// An RTP packet of payload type 96 whose buffer time follows its RTP time.
GstBuffer* rtpPacket(const Bytes& payload, std::uint16_t sequence, std::uint32_t rtpTime, bool marker) {
    GstBuffer* packet = gst_rtp_buffer_new_allocate(guint(payload.size()), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_seq(&rtp, sequence);
    gst_rtp_buffer_set_timestamp(&rtp, rtpTime);
    gst_rtp_buffer_set_ssrc(&rtp, 0x5eed);
    gst_rtp_buffer_set_marker(&rtp, marker);
    if (!payload.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), payload.size());
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(packet) = gst_util_uint64_scale(rtpTime, GST_SECOND, 90000);
    return packet;
}

// ---- the check alone

struct PayloadCase {
    const char* name;
    Format format;
    bool marker;
    const char* payload;  // hex
    bool accepted;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

const PayloadCase kPayloadCases[] = {
    {"H264SingleUnit", Format::H264, true, "6588aabb", true},
    {"H264SingleUnitOfOneByte", Format::H264, true, "09", true},
    {"H264Empty", Format::H264, true, "", false},
    {"H264UndefinedType0", Format::H264, true, "00aabb", false},
    {"H264UndefinedType30", Format::H264, true, "1eaabb", false},
    {"H264UndefinedType31", Format::H264, true, "1faabb", false},
    {"H264StapB", Format::H264, true, "19000100026588", false},
    {"H264Mtap16", Format::H264, true, "1a000100026588", false},
    {"H264Mtap24", Format::H264, true, "1b000100026588", false},
    {"H264FuB", Format::H264, true, "1d85000100aa", false},
    {"H264StapATwoUnits", Format::H264, true, "780002678800026888", true},
    {"H264StapAWithoutUnits", Format::H264, true, "78", false},
    {"H264StapASizeCut", Format::H264, true, "7800", false},
    {"H264StapAUnitPastThePacket", Format::H264, true, "7800ff6588", false},
    {"H264StapASecondUnitPastThePacket", Format::H264, true, "78000167000568", false},
    {"H264StapAEmptyUnit", Format::H264, true, "780000000165", false},
    {"H264FuAStart", Format::H264, false, "7c85aabb", true},
    {"H264FuAMiddle", Format::H264, false, "7c05aabb", true},
    {"H264FuAEnd", Format::H264, true, "7c45aabb", true},
    {"H264FuAHeaderOnly", Format::H264, true, "7c45", true},
    {"H264FuAWithoutItsHeader", Format::H264, true, "7c", false},
    {"H264FuAStartAndEnd", Format::H264, true, "7cc5aabb", false},
    {"GstData", Format::GstPayload, true, "0000000000000000aabb", true},
    {"GstEmpty", Format::GstPayload, true, "", false},
    {"GstShorterThanItsHeader", Format::GstPayload, true, "00000000000000", false},
    {"GstHeaderAlone", Format::GstPayload, true, "0000000000000000", false},
    // Caps "video/x-raw" with their closing zero (twelve bytes), then data.
    {"GstCapsThatFit", Format::GstPayload, true, "80000000000000000c766964656f2f782d72617700aa", true},
    {"GstCapsOneBytePastThePacket", Format::GstPayload, true, "80000000000000000d766964656f2f782d72617700", false},
    {"GstCapsPastThePacket", Format::GstPayload, true, "800000000000000064766964", false},
    {"GstCapsLengthUnended", Format::GstPayload, true, "8000000000000000ffff", false},
    {"GstCapsLengthTooLong", Format::GstPayload, true, "8000000000000000ffffffffff01", false},
    {"GstCapsContinuedInTheNextPacket", Format::GstPayload, false, "800000000000000064766964", true},
    {"GstEventPastThePacket", Format::GstPayload, true, "000100000000000010aabb", false},
    {"GstDataFragmentAfterCaps", Format::GstPayload, true, "8000000000000400aabb", true},
};

class PayloadCheckTest : public testsupport::GStreamerSuite<testing::TestWithParam<PayloadCase>> {};

TEST_P(PayloadCheckTest, AcceptsOnlyWhatCanBeAPayloadOfTheFormat) {
    const PayloadCase& c = GetParam();
    BufferRef packet(rtpPacket(fromHex(c.payload), 1, 1000, c.marker));
    EXPECT_EQ(vision::VisionPayloadCheck(c.format).accepts(packet.get()), c.accepted);
    EXPECT_TRUE(vision::VisionPayloadCheck(Format::Unchecked).accepts(packet.get()));
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadCheckTest, testing::ValuesIn(kPayloadCases),
                         [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

class NoRtpPacketTest : public testsupport::GStreamerSuite<> {};

TEST_F(NoRtpPacketTest, IsRefused) {
    BufferRef junk(gst_buffer_new_wrapped(g_memdup2("\x01\x02\x03", 3), 3));
    EXPECT_FALSE(vision::VisionPayloadCheck(Format::H264).accepts(junk.get()));
    EXPECT_FALSE(vision::VisionPayloadCheck(Format::GstPayload).accepts(junk.get()));
}

// ---- the guard in front of GStreamer's depayloaders

// A packet of picture `picture` (its RTP time is (picture + 1) pictures).
struct Packet {
    int picture;
    std::string payload;  // hex
    bool marker;
};

// A whole H.264 picture, which it is: a key frame with its parameter sets
// (as a module sends them before every key frame) or a delta unit.
const std::string kSps = "6742c015d91ec05a8303035280000003008000001e478b1724";
const std::string kPps = "68cb8cb2";
std::vector<Packet> keyFrame(int picture) {
    return {{picture, kSps, false}, {picture, kPps, false}, {picture, "6588aabbccdd", true}};
}
std::vector<Packet> deltaFrame(int picture) { return {{picture, "4188aabbccdd", true}}; }

// A whole depth frame of one 16-bit sample in one packet; the first one of a
// stream carries its caps.
std::string depthCapsHeader() {
    const std::string caps = "video/x-raw,format=GRAY16_LE,width=1,height=1,framerate=30/1";
    std::string hex = "8000000000000000";
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", unsigned(caps.size() + 1));
    hex += byte;
    for (char ch : caps) {
        std::snprintf(byte, sizeof byte, "%02x", unsigned(std::uint8_t(ch)));
        hex += byte;
    }
    return hex + "00";
}
std::vector<Packet> depthFrame(int picture) {
    return {{picture, (picture == 0 ? depthCapsHeader() : "0000000000000000") + "0102", true}};
}

std::vector<Packet> join(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct GuardCase {
    const char* name;
    Format format;
    std::vector<Packet> packets;
    std::uint64_t refused;
    std::vector<int> delivered;  // pictures that come out of the guard, in order
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// The first picture of a stream counts as after a gap (its start may be
// missed), so it never comes out; the cases look at the pictures after it.
const GuardCase kGuardCases[] = {
    {"H264Whole", Format::H264, join({keyFrame(0), keyFrame(1), deltaFrame(2), keyFrame(3)}), 0, {1, 2, 3}},
    // A fragment, an empty packet, the fragment's end.
    {"H264EmptyPacketInsideAFragmentedUnit", Format::H264,
     join({keyFrame(0), keyFrame(1), {{2, "7c85aabb", false}, {2, "", false}, {2, "7c45ccdd", true}}, keyFrame(3)}),
     1, {1, 3}},
    {"H264FragmentWithoutItsHeader", Format::H264,
     join({keyFrame(0), keyFrame(1), {{2, "7c85aabb", false}, {2, "7c", true}}, keyFrame(3)}), 1, {1, 3}},
    // The depayloader posts an error for an interleaved-mode packet, which
    // would end the stream.
    {"H264InterleavedModePacket", Format::H264,
     join({keyFrame(0), keyFrame(1), {{2, "1a000100026588", true}}, keyFrame(3)}), 1, {1, 3}},
    // The depayloader would cut the unit at the packet's end and hand on the
    // picture; the delta unit after it depends on it.
    {"H264AggregationUnitPastThePacket", Format::H264,
     join({keyFrame(0), keyFrame(1), {{2, "6588aabb", false}, {2, "7800ff6588", true}}, deltaFrame(3), keyFrame(4)}),
     1, {1, 4}},
    {"DepthWhole", Format::GstPayload, join({depthFrame(0), depthFrame(1), depthFrame(2)}), 0, {1, 2}},
    {"DepthPacketShorterThanItsHeader", Format::GstPayload,
     join({depthFrame(0), depthFrame(1), {{2, "00000000000000000102", false}, {2, "000000", true}}, depthFrame(3)}),
     1, {1, 3}},
    {"DepthEventPastThePacket", Format::GstPayload,
     join({depthFrame(0), depthFrame(1), {{2, "0001000000000000ff", true}}, depthFrame(3)}), 1, {1, 3}},
};

const char* pipelineFor(Format format) {
    return format == Format::H264
               ? "appsrc name=source format=time caps=application/x-rtp,media=video,clock-rate=90000,"
                 "encoding-name=H264,payload=96 ! rtph264depay name=depayloader wait-for-keyframe=true ! "
                 "video/x-h264,stream-format=byte-stream,alignment=au ! fakesink name=sink sync=false"
               : "appsrc name=source format=time caps=application/x-rtp,media=application,clock-rate=90000,"
                 "encoding-name=X-GST,payload=96 ! rtpgstdepay name=depayloader ! fakesink name=sink sync=false";
}

// What reaches the depayloader and what comes out at the end.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> unacceptable;  // payloads of packets the depayloader got that the check refuses
    std::vector<int> pictures;
    Format format = Format::Unchecked;
};

GstPadProbeReturn onDepayloaderInput(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
    auto& seen = *static_cast<Seen*>(data);
    std::vector<GstBuffer*> packets;
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) packets.push_back(gst_buffer_list_get(list, i));
    } else {
        packets.push_back(GST_PAD_PROBE_INFO_BUFFER(info));
    }
    std::lock_guard<std::mutex> lock(seen.mutex);
    for (GstBuffer* packet : packets)
        if (!vision::VisionPayloadCheck(seen.format).accepts(packet)) seen.unacceptable.push_back("a refused packet");
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onPicture(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
    auto& seen = *static_cast<Seen*>(data);
    const GstClockTime time = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.pictures.push_back(int(gst_util_uint64_scale_round(time, 90000, GST_SECOND) / kTicksPerPicture) - 1);
    return GST_PAD_PROBE_OK;
}

// Each case as single packets and as one list of packets.
class GuardAtDepayloaderTest : public testsupport::GStreamerSuite<testing::TestWithParam<std::tuple<GuardCase, bool>>> {};

TEST_P(GuardAtDepayloaderTest, KeepsRefusedPacketsFromItAndDropsThePicturesTheyDamage) {
    const GuardCase& c = std::get<0>(GetParam());
    const bool asList = std::get<1>(GetParam());
    GError* error = nullptr;
    vision::ElementRef pipeline(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(pipelineFor(c.format), &error))));
    ASSERT_EQ(error, nullptr) << error->message;
    auto guard = vision::VisionStreamGuard::attach(pipeline.get());
    ASSERT_TRUE(guard);

    Seen seen;
    seen.format = c.format;
    vision::ElementRef depayloader(gst_bin_get_by_name(GST_BIN(pipeline.get()), "depayloader"));
    ASSERT_TRUE(depayloader);
    vision::PadRef input(gst_element_get_static_pad(depayloader.get(), "sink"));
    gst_pad_add_probe(input.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onDepayloaderInput, &seen, nullptr);
    vision::ElementRef sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    vision::PadRef output(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(output.get(), GST_PAD_PROBE_TYPE_BUFFER, onPicture, &seen, nullptr);

    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    vision::ElementRef source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
    std::uint16_t sequence = 1;
    GstBufferList* list = gst_buffer_list_new();
    for (const Packet& p : c.packets) {
        GstBuffer* packet =
            rtpPacket(fromHex(p.payload), sequence++, std::uint32_t(p.picture + 1) * kTicksPerPicture, p.marker);
        if (asList) {
            gst_buffer_list_insert(list, -1, packet);
        } else {
            gst_app_src_push_buffer(GST_APP_SRC(source.get()), packet);
        }
    }
    if (asList)
        gst_app_src_push_buffer_list(GST_APP_SRC(source.get()), list);
    else
        gst_buffer_list_unref(list);
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));

    vision::BusRef bus(gst_element_get_bus(pipeline.get()));
    vision::MessageRef end(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(end) << "the stream did not end";
    EXPECT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS) << "the depayloader posted an error";
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    EXPECT_EQ(guard->packetsRefused(), c.refused);
    EXPECT_EQ(guard->packets(), c.packets.size() - c.refused);
    EXPECT_TRUE(seen.unacceptable.empty()) << seen.unacceptable.size() << " packets reached the depayloader";
    EXPECT_EQ(seen.pictures, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Streams, GuardAtDepayloaderTest, testing::Combine(testing::ValuesIn(kGuardCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<GuardCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "AsAList" : "");
                         });

}  // namespace
