// The simulated module as a GStreamer client sees it: real RTSP over
// loopback, through the same pipeline descriptions the adaptor opens.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "ModuleSim.h"
#include "Pattern.h"

using testsupport::ModuleSim;
using testsupport::ModuleSimOptions;

namespace {

const GstClockTime kPullTimeout = 10 * GST_SECOND;

struct GstInit : ::testing::Environment {
    void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kGstInit = ::testing::AddGlobalTestEnvironment(new GstInit);

struct SampleUnref {
    void operator()(GstSample* s) const { gst_sample_unref(s); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// One received frame: its bytes (rows as GStreamer laid them out) and caps.
struct Frame {
    std::vector<uint8_t> bytes;
    std::string format;
    int width = 0, height = 0;
    int fpsNum = 0, fpsDen = 0;
};

// A client pipeline from the adaptor's description, started and pulled from.
class StreamClient {
public:
    static std::string colourDescription(const std::string& address) {
        return "rtspsrc location=rtsp://" + address +
               "/color latency=30 ! rtph264depay ! avdec_h264 ! videoconvert ! appsink name=sink "
               "caps=video/x-raw,format=RGB";
    }
    static std::string depthDescription(const std::string& address) {
        return "rtspsrc location=rtsp://" + address +
               "/depth latency=30 ! rtpgstdepay ! appsink name=sink caps=video/x-raw,format=GRAY16_LE";
    }

    explicit StreamClient(const std::string& description) {
        GError* error = nullptr;
        _pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << "parse: " << error->message;
            g_error_free(error);
        }
        if (_pipeline == nullptr) return;
        _sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
        gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    }
    ~StreamClient() {
        if (_sink != nullptr) gst_object_unref(_sink);
        if (_pipeline != nullptr) {
            gst_element_set_state(_pipeline, GST_STATE_NULL);
            gst_object_unref(_pipeline);
        }
    }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // False on time-out or end of stream.
    bool pull(Frame& frame, GstClockTime timeout = kPullTimeout) {
        if (_sink == nullptr) return false;
        SamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), timeout));
        if (!sample) return false;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
        frame.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        const char* format = gst_structure_get_string(s, "format");
        frame.format = format != nullptr ? format : "";
        gst_structure_get_int(s, "width", &frame.width);
        gst_structure_get_int(s, "height", &frame.height);
        gst_structure_get_fraction(s, "framerate", &frame.fpsNum, &frame.fpsDen);
        return true;
    }

    bool endOfStream() const { return _sink != nullptr && gst_app_sink_is_eos(GST_APP_SINK(_sink)); }

    // Pulls until nothing arrives for `quiet`; returns how many frames came.
    int drain(GstClockTime quiet, Frame& last) {
        int n = 0;
        while (pull(last, quiet)) ++n;
        return n;
    }

private:
    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
};

size_t rgbStride(int w) { return GST_ROUND_UP_4(size_t(w) * 3); }

uint16_t depthFrameNumber(const Frame& f) {
    return modulesim::depthFrameFromPixel(modulesim::readLe16(f.bytes.data()), 0, 0);
}

bool colourFrameNumber(const Frame& f, uint32_t& number) {
    return modulesim::decodeColorFrameNumber(f.bytes.data(), f.width, f.height, int(rgbStride(f.width)), number);
}

// Pulls n depth frames and checks each bit-exactly and their numbers for
// being consecutive. Returns the last number.
uint16_t expectConsecutiveDepth(StreamClient& client, int n, int w, int h) {
    Frame f;
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        if (!client.pull(f)) {
            ADD_FAILURE() << "depth frame " << i << " did not arrive";
            break;
        }
        EXPECT_EQ(f.format, "GRAY16_LE");
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        EXPECT_EQ(f.bytes.size(), size_t(w) * h * 2);
        const modulesim::DepthCheck check = modulesim::checkDepthImage(f.bytes.data(), w, h, size_t(w) * 2);
        EXPECT_TRUE(check.ok) << "frame " << i << ": " << check.mismatches << " samples differ, first at "
                              << check.firstBadX << "," << check.firstBadY;
        if (previous >= 0) {
            EXPECT_EQ(check.frame, uint16_t(previous + 1)) << "frame " << i;
        }
        previous = check.frame;
    }
    return uint16_t(previous);
}

void expectConsecutiveColour(StreamClient& client, int n, int w, int h) {
    Frame f;
    long previous = -1;
    for (int i = 0; i < n; ++i) {
        if (!client.pull(f)) {
            ADD_FAILURE() << "colour frame " << i << " did not arrive";
            break;
        }
        ASSERT_EQ(f.format, "RGB");
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        ASSERT_EQ(f.bytes.size(), rgbStride(w) * h);
        uint32_t number = 0;
        ASSERT_TRUE(colourFrameNumber(f, number)) << "frame " << i << " carries no readable number";
        if (previous >= 0) {
            EXPECT_EQ(number, uint32_t(previous + 1) & 0xFFFF) << "frame " << i;
        }
        previous = number;
        const modulesim::ColorCheck regions =
            modulesim::checkColorRegions(f.bytes.data(), rgbStride(w), w, h, 0, 0, w, h, 48, 3);
        EXPECT_GT(regions.checked, size_t(w) * h / 30);
        EXPECT_EQ(regions.failed, 0u) << "frame " << i << ": first colour off at " << regions.firstBadX << ","
                                      << regions.firstBadY;
    }
}

}  // namespace

TEST(ModuleSimStreams, DepthArrivesBitExactInOrder) {
    ModuleSim sim;
    StreamClient client(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, 90, 480, 270);
}

TEST(ModuleSimStreams, ColourCarriesFrameNumbersInOrderAndItsRegions) {
    ModuleSim sim;
    const std::string a = sim.address();
    EXPECT_EQ(sim.servingLine(), "zentrav-module-sim: serving rtsp://" + a + "/color (1920x1080 H.264) and rtsp://" +
                                     a + "/depth (480x270 GRAY16_LE) at 30 fps");
    StreamClient client(StreamClient::colourDescription(sim.address()));
    expectConsecutiveColour(client, 90, 1920, 1080);
}

TEST(ModuleSimStreams, SizesAndRateFollowTheOptions) {
    ModuleSimOptions options;
    options.fps = 15;
    options.colorSize = "640x360";
    options.depthSize = "160x90";
    ModuleSim sim(options);
    const std::string a = sim.address();
    EXPECT_EQ(sim.servingLine(), "zentrav-module-sim: serving rtsp://" + a + "/color (640x360 H.264) and rtsp://" + a +
                                     "/depth (160x90 GRAY16_LE) at 15 fps");
    StreamClient colour(StreamClient::colourDescription(sim.address()));
    expectConsecutiveColour(colour, 20, 640, 360);
    StreamClient depth(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(depth, 20, 160, 90);
    Frame f;
    ASSERT_TRUE(depth.pull(f));
    EXPECT_EQ(f.fpsNum, 15);
    EXPECT_EQ(f.fpsDen, 1);
}

TEST(ModuleSimStreams, ServesBothPathsAtOnceAndAgainAfterTheSessionsClose) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    ModuleSim sim(options);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StreamClient colour(StreamClient::colourDescription(sim.address()));
        StreamClient depth(StreamClient::depthDescription(sim.address()));
        for (int i = 0; i < 3; ++i) {
            expectConsecutiveColour(colour, 10, 640, 360);
            expectConsecutiveDepth(depth, 10, 480, 270);
        }
    }
    // Two sessions of one path at the same time, each with its own frames.
    StreamClient first(StreamClient::depthDescription(sim.address()));
    StreamClient second(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(first, 15, 480, 270);
    expectConsecutiveDepth(second, 15, 480, 270);
}

TEST(ModuleSimFaults, DepthBytesChangeTheBufferButNotTheCaps) {
    const int w = 480, h = 270;
    const long full = long(w) * h * 2;
    for (long bytes : {full / 3 + 1, full + 6L * w * 2}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        ModuleSimOptions options;
        options.depthBytes = bytes;
        ModuleSim sim(options);
        StreamClient client(StreamClient::depthDescription(sim.address()));
        Frame f;
        int previous = -1;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(client.pull(f)) << "frame " << i;
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            ASSERT_EQ(long(f.bytes.size()), bytes);
            const int rows = int(bytes / (long(w) * 2));  // whole rows present
            const modulesim::DepthCheck check = modulesim::checkDepthImage(f.bytes.data(), w, rows, size_t(w) * 2);
            EXPECT_TRUE(check.ok) << check.mismatches << " samples differ";
            if (previous >= 0) {
                EXPECT_EQ(check.frame, uint16_t(previous + 1));
            }
            previous = check.frame;
        }
    }
}

TEST(ModuleSimFaults, StallKeepsTheSessionAndResumesWithTheNextFrame) {
    ModuleSim sim;
    StreamClient client(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, 10, 480, 270);
    sim.toggleStall();
    Frame last;
    client.drain(2 * GST_SECOND, last);
    ASSERT_FALSE(last.bytes.empty());
    Frame f;
    EXPECT_FALSE(client.pull(f, 2 * GST_SECOND)) << "frames kept coming during the stall";
    sim.toggleStall();
    ASSERT_TRUE(client.pull(f)) << "no frame after the stall ended";
    EXPECT_EQ(depthFrameNumber(f), uint16_t(depthFrameNumber(last) + 1));
    expectConsecutiveDepth(client, 10, 480, 270);
}

TEST(ModuleSimFaults, StoppedProcessSendsNothingAndGoesOnAfterContinue) {
    ModuleSim sim;
    StreamClient client(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, 10, 480, 270);
    sim.pause();
    Frame last;
    client.drain(2 * GST_SECOND, last);
    Frame f;
    EXPECT_FALSE(client.pull(f, GST_SECOND)) << "frames came from a stopped module";
    sim.resume();
    ASSERT_TRUE(client.pull(f)) << "no frame after SIGCONT";
    // A frame cut by the stop may be lost; the stream must go on after it.
    const uint16_t gap = uint16_t(depthFrameNumber(f) - depthFrameNumber(last));
    EXPECT_GE(gap, 1);
    EXPECT_LE(gap, 3);
    expectConsecutiveDepth(client, 10, 480, 270);
}

TEST(ModuleSimStreams, FrameLimitEndsTheStreamAfterItsLastFrame) {
    ModuleSimOptions options;
    options.extraArgs = {"--frames", "40"};
    ModuleSim sim(options);
    StreamClient client(StreamClient::depthDescription(sim.address()));
    Frame f;
    int received = 0, previous = -1;
    while (client.pull(f)) {
        if (previous >= 0) {
            EXPECT_EQ(depthFrameNumber(f), previous + 1);
        }
        previous = depthFrameNumber(f);
        ++received;
    }
    EXPECT_TRUE(client.endOfStream());
    EXPECT_GT(received, 0);
    EXPECT_EQ(previous, 39);
}
