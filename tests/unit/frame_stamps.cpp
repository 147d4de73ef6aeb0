// Capture times and frame stamps without a network: which reference a
// buffer's capture time is read from, how it is carried across a
// depayloader that leaves it behind, how a capture instant on the module's
// wall clock lands on the host's clock, and when the frame loop stamps at
// delivery and when with the capture time (and says so once capture times
// start). Real GStreamer buffers, metas and, for the carrier, a pipeline.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "GStreamerSuite.h"
#include "VisionCaptureTimes.h"
#include "VisionFrameStamps.h"
#include "VisionGstHolders.h"

namespace {

constexpr std::int64_t kNtpToUnixNs = std::int64_t(vision::NTP_TO_UNIX_SECONDS) * std::int64_t(GST_SECOND);

GstClockTime ntpOfWallClockUs(std::int64_t wallUs) { return GstClockTime(wallUs * 1000 + kNtpToUnixNs); }

// A sample of one small buffer carrying a reference timestamp of `kind`
// (none when kind is null).
vision::SampleRef sampleWith(const char* kind, GstClockTime reference) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
    if (kind != nullptr) {
        vision::CapsRef caps(gst_caps_new_empty_simple(kind));
        gst_buffer_add_reference_timestamp_meta(buffer, caps.get(), reference, GST_CLOCK_TIME_NONE);
    }
    vision::CapsRef caps(gst_caps_from_string("video/x-raw,format=GRAY16_LE,width=2,height=4"));
    GstSample* sample = gst_sample_new(buffer, caps.get(), nullptr, nullptr);
    gst_buffer_unref(buffer);
    return vision::SampleRef(sample);
}

// A buffer with a time and, unless `reference` is none, a capture instant.
GstBuffer* bufferAt(GstClockTime pts, GstClockTime reference) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 8, nullptr);
    GST_BUFFER_PTS(buffer) = pts;
    if (GST_CLOCK_TIME_IS_VALID(reference)) {
        vision::CapsRef caps(gst_caps_new_empty_simple("timestamp/x-ntp"));
        gst_buffer_add_reference_timestamp_meta(buffer, caps.get(), reference, GST_CLOCK_TIME_NONE);
    }
    return buffer;
}

// What a frame that leaves the carrier carries.
GstClockTime mended(vision::VisionCaptureTimeCarrier& carrier, GstClockTime pts, GstClockTime own = GST_CLOCK_TIME_NONE) {
    GstBuffer* frame = bufferAt(pts, own);
    carrier.mendOutgoing(frame);
    const GstClockTime captured = vision::captureTimeOf(frame);
    gst_buffer_unref(frame);
    return captured;
}

class FrameStampsTest : public testsupport::GStreamerSuite<> {};

TEST_F(FrameStampsTest, CaptureTimeIsTheNtpReferenceAndNoOther) {
    EXPECT_EQ(vision::captureTimeOf(nullptr), GST_CLOCK_TIME_NONE);
    EXPECT_EQ(vision::captureTimeOf(gst_sample_get_buffer(sampleWith(nullptr, 0).get())), GST_CLOCK_TIME_NONE);
    const GstClockTime reference = ntpOfWallClockUs(1798000000123456);
    EXPECT_EQ(vision::captureTimeOf(gst_sample_get_buffer(sampleWith("timestamp/x-ntp", reference).get())), reference);
    EXPECT_EQ(vision::captureTimeOf(gst_sample_get_buffer(sampleWith("timestamp/x-unix", reference).get())),
              GST_CLOCK_TIME_NONE)
        << "a reference of another clock is not the module's capture time";
}

TEST_F(FrameStampsTest, CarrierGivesAFrameWithoutOneTheCaptureInstantOfThePacketsOfItsTime) {
    vision::VisionCaptureTimeCarrier carrier;
    const GstClockTime t = 5 * GST_SECOND, capture = ntpOfWallClockUs(1798000000000000);
    EXPECT_EQ(mended(carrier, t), GST_CLOCK_TIME_NONE) << "nothing noted yet";

    GstBuffer* packet = bufferAt(t, capture);
    carrier.noteIncoming(packet);
    gst_buffer_unref(packet);
    packet = bufferAt(t + 10 * GST_MSECOND, GST_CLOCK_TIME_NONE);  // not noted: it carries nothing
    carrier.noteIncoming(packet);
    gst_buffer_unref(packet);

    EXPECT_EQ(mended(carrier, t), capture) << "the frame of the packets noted";
    EXPECT_EQ(mended(carrier, t + 33 * GST_MSECOND), capture + 33 * GST_MSECOND);
    EXPECT_EQ(mended(carrier, t - 33 * GST_MSECOND), capture - 33 * GST_MSECOND);
    EXPECT_EQ(mended(carrier, t, capture + 7), capture + 7) << "a frame's own instant stays";
    EXPECT_EQ(mended(carrier, t + 2 * GST_SECOND), GST_CLOCK_TIME_NONE) << "too far from any packet";
    EXPECT_EQ(mended(carrier, GST_CLOCK_TIME_NONE), GST_CLOCK_TIME_NONE) << "a frame without a time";
}

// A depayloader that leaves the capture instant behind, as rtph264depay does
// with some key frames: an element whose output loses its metas.
GstPadProbeReturn dropMetas(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    gst_buffer_foreach_meta(
        buffer,
        [](GstBuffer*, GstMeta** meta, gpointer) -> gboolean {
            *meta = nullptr;  // removes it
            return TRUE;
        },
        nullptr);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

TEST_F(FrameStampsTest, CarrierOnAnElementThatLosesTheInstantPutsItBack) {
    vision::ElementRef pipeline(GST_ELEMENT(gst_object_ref_sink(
        gst_parse_launch("appsrc name=in format=time ! identity name=depay ! appsink name=out sync=false", nullptr))));
    ASSERT_TRUE(pipeline);
    vision::ElementRef in(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
    vision::ElementRef depay(gst_bin_get_by_name(GST_BIN(pipeline.get()), "depay"));
    vision::ElementRef out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    vision::PadRef lossy(gst_element_get_static_pad(depay.get(), "src"));
    gst_pad_add_probe(lossy.get(), GST_PAD_PROBE_TYPE_BUFFER, dropMetas, nullptr, nullptr);
    ASSERT_TRUE(vision::VisionCaptureTimeCarrier::carryThrough(depay.get()));
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    const GstClockTime capture = ntpOfWallClockUs(1798000000000000);
    const GstClockTime sent[][2] = {
        {0, GST_CLOCK_TIME_NONE}, {GST_SECOND / 30, capture}, {GST_SECOND / 15, capture + GST_SECOND / 30}};
    for (const auto& buffer : sent) gst_app_src_push_buffer(GST_APP_SRC(in.get()), bufferAt(buffer[0], buffer[1]));
    for (const auto& buffer : sent) {
        vision::SampleRef sample(gst_app_sink_try_pull_sample(GST_APP_SINK(out.get()), 5 * GST_SECOND));
        ASSERT_TRUE(sample);
        EXPECT_EQ(vision::captureTimeOf(gst_sample_get_buffer(sample.get())), buffer[1]) << "at " << buffer[0];
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST_F(FrameStampsTest, CaptureInstantIsTheHostClockNowLessTheFramesAge) {
    struct Case {
        const char* what;
        std::int64_t ageUs;  // wall clock now minus the capture instant
    };
    const Case cases[] = {{"40 ms ago", 40000},
                          {"just now", 0},
                          {"a microsecond ago", 1},
                          {"2 ms ahead (the module's clock runs early)", -2000},
                          {"an hour ago", 3600000000}};
    const std::int64_t wallNowUs = 1798000000000000;
    const double hostNow = 123456.789012;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double stamp =
            vision::captureInstantOnHostClock(ntpOfWallClockUs(wallNowUs - c.ageUs), hostNow, wallNowUs);
        EXPECT_NEAR(stamp, hostNow - double(c.ageUs) / 1e6, 1e-9);
    }
}

TEST_F(FrameStampsTest, DeliveryStampsAreTheHostClockWhateverTheBufferCarries) {
    vision::VisionFrameStamps stamps;
    bool started = true;
    const auto timed = sampleWith("timestamp/x-ntp", ntpOfWallClockUs(g_get_real_time() - 50000));
    EXPECT_EQ(stamps.stampFor(timed.get(), 42.5, started), 42.5);
    EXPECT_FALSE(started);
    stamps.use(vision::VisionFrameStamps::Source::Capture);
    stamps.use(vision::VisionFrameStamps::Source::Delivery);
    EXPECT_EQ(stamps.stampFor(timed.get(), 43.5, started), 43.5);
    EXPECT_FALSE(started);
}

// Frames without a capture time are stamped at delivery; the first with one
// after frames without is the one the user is told about.
TEST_F(FrameStampsTest, CaptureStampsStartWithTheFirstFrameThatCarriesOneAndAreToldEachTimeTheyStart) {
    vision::VisionFrameStamps stamps;
    stamps.use(vision::VisionFrameStamps::Source::Capture);
    const auto untimed = sampleWith(nullptr, 0);
    struct Step {
        bool timed;
        bool told;
    };
    const Step steps[] = {{false, false}, {false, false}, {true, true}, {true, false},
                          {true, false},  {false, false}, {true, true}, {true, false}};
    double hostNow = 1000.0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "host clock " << hostNow);
        bool started = !step.told;
        if (!step.timed) {
            EXPECT_EQ(stamps.stampFor(untimed.get(), hostNow, started), hostNow);
        } else {
            const auto timed = sampleWith("timestamp/x-ntp", ntpOfWallClockUs(g_get_real_time() - 30000));
            // The wall clock moves on a little between the two readings.
            EXPECT_NEAR(stamps.stampFor(timed.get(), hostNow, started), hostNow - 0.030, 0.005);
        }
        EXPECT_EQ(started, step.told);
        hostNow += 1.0 / 30;
    }
}

}  // namespace
