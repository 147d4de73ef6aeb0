// The simulated module as a GStreamer client sees it: real RTSP over
// loopback, through the same pipeline descriptions the adaptor opens.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <string>
#include <vector>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "Pattern.h"
#include "RtspClient.h"

using testsupport::depthFrameNumber;
using testsupport::DepthLayout;
using testsupport::expectConsecutiveColour;
using testsupport::expectConsecutiveDepth;
using testsupport::Frame;
using testsupport::ModuleSim;
using testsupport::ModuleSimOptions;
using StreamClient = testsupport::RtspClient;

TEST(ModuleSimStreams, DepthArrivesBitExactInOrder) {
    ModuleSim sim;
    StreamClient client(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, 90, 480, 270);
}

TEST(ModuleSimStreams, ColourCarriesFrameNumbersInOrderAndItsRegions) {
    ModuleSim sim;
    const std::string a = sim.address();
    // The line is compared whole, so it pins the default sizes and the rate of 30 as well as the
    // wording.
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
    // One more frame is pulled directly because the checks above keep theirs to themselves, and
    // the rate is read from the frame's own fields.
    Frame f;
    ASSERT_TRUE(depth.pull(f));
    EXPECT_EQ(f.fpsNum, 15);
    EXPECT_EQ(f.fpsDen, 1);
}

TEST(ModuleSimStreams, ServesBothPathsAtOnceAndAgainAfterTheSessionsClose) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    ModuleSim sim(options);
    // Both clients live inside the loop body, so their sessions close at the end of a round and
    // the second round has to open new ones on the same running module.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StreamClient colour(StreamClient::colourDescription(sim.address()));
        StreamClient depth(StreamClient::depthDescription(sim.address()));
        // Reading ten frames from each in turn keeps both sessions open while either one is being
        // checked.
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

// Short and long buffers in both layouts: the buffer has the bytes asked
// for, laid out in the layout's rows, continuing below the image when long.
TEST(ModuleSimFaults, DepthBytesChangeTheBufferButNotTheCaps) {
    const int w = 481, h = 271;
    for (DepthLayout layout : {DepthLayout::Tight, DepthLayout::Padded}) {
        const size_t stride = testsupport::depthStrideFor(layout, w, h);
        const long full = long(stride) * h;
        // Neither size ends on a row boundary. Tight rows of 481 samples take 962 bytes, so full
        // is 260702, the short buffer has 86901 bytes and the long one 266477.
        for (long bytes : {full / 3 + 1, full + 6L * long(stride) + 3}) {
            SCOPED_TRACE(std::string(layout == DepthLayout::Tight ? "tight, " : "padded, ") + std::to_string(bytes) +
                         " bytes");
            ModuleSimOptions options;
            options.depthSize = std::to_string(w) + "x" + std::to_string(h);
            options.depthLayout = layout;
            options.depthBytes = bytes;
            ModuleSim sim(options);
            StreamClient client(StreamClient::depthDescription(sim.address()));
            Frame f;
            int previous = -1;
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(client.pull(f)) << "frame " << i;
                EXPECT_EQ(f.width, w);
                EXPECT_EQ(f.height, h);
                // This must stop the test on a mismatch, because the check below reads rows times
                // stride bytes from the buffer.
                ASSERT_EQ(long(f.bytes.size()), bytes);
                // The count comes from the bytes, not from h: tight buffers give 90 rows when
                // short and 277 when long, six of them below the image. The bytes left over after
                // the last whole row are not compared.
                const int rows = int(bytes / long(stride));  // whole rows present
                const modulesim::DepthCheck check = modulesim::checkDepthImage(f.bytes.data(), w, rows, stride);
                EXPECT_TRUE(check.ok) << check.mismatches << " samples differ";
                // Only padded rows are longer than their samples, here 964 bytes against 962, so
                // the byte looked at is number 963 of the first row.
                if (stride > size_t(w) * 2) {
                    EXPECT_EQ(f.bytes[stride - 1], modulesim::kDepthPaddingByte) << "padding of the first row";
                }
                if (previous >= 0) {
                    // The stream may start at any number, so the first frame only sets previous.
                    // The cast lets 65535 be followed by 0.
                    EXPECT_EQ(check.frame, uint16_t(previous + 1));
                }
                previous = check.frame;
            }
        }
    }
}

// A module that goes quiet with its session kept, and comes back: it sends
// nothing while quiet and then goes on with its numbers. A stall skips no
// frame; a stopped process may lose the frame the stop cut.
struct QuietSpell {
    // The two member pointers let one test body drive both ways of going quiet. largestGap is the
    // greatest allowed step between the last number before the spell and the first one after it.
    const char* name;
    void (ModuleSim::*begin)();
    void (ModuleSim::*end)();
    uint16_t largestGap;
};

std::ostream& operator<<(std::ostream& out, const QuietSpell& c) { return out << c.name; }

class ModuleSimQuietSpell : public testing::TestWithParam<QuietSpell> {};

TEST_P(ModuleSimQuietSpell, KeepsTheSessionSendsNothingAndGoesOnAfterwards) {
    const QuietSpell& c = GetParam();
    ModuleSim sim;
    StreamClient client(StreamClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, 10, 480, 270);
    (sim.*c.begin)();
    Frame last;
    // Frames already on their way must be taken out first, or the pull below would mistake them
    // for frames sent during the spell. The last one is kept for the gap.
    client.drain(2 * GST_SECOND, last);
    ASSERT_FALSE(last.bytes.empty());
    Frame f;
    EXPECT_FALSE(client.pull(f, 2 * GST_SECOND)) << "frames kept coming while the module was quiet";
    (sim.*c.end)();
    ASSERT_TRUE(client.pull(f)) << "no frame after the module came back";
    // The subtraction is done modulo 65536, so 65535 followed by 0 gives 1. A repeated number
    // gives 0 and a step backwards a huge value, and both fail. A limit of 3 accepts 41 followed
    // by 44, with two numbers missing.
    const uint16_t gap = uint16_t(depthFrameNumber(f) - depthFrameNumber(last));
    EXPECT_GE(gap, 1);
    EXPECT_LE(gap, c.largestGap);
    expectConsecutiveDepth(client, 10, 480, 270);
}

// A stall begins and ends with the same toggle, so each call must happen exactly once. The names
// become part of the test names and so must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Faults, ModuleSimQuietSpell,
                         testing::Values(QuietSpell{"Stall", &ModuleSim::toggleStall, &ModuleSim::toggleStall, 1},
                                         QuietSpell{"StoppedProcess", &ModuleSim::pause, &ModuleSim::resume, 3}),
                         [](const testing::TestParamInfo<QuietSpell>& info) { return std::string(info.param.name); });

TEST(ModuleSimStreams, FrameLimitEndsTheStreamAfterItsLastFrame) {
    ModuleSimOptions options;
    options.extraArgs = {"--frames", "40"};
    ModuleSim sim(options);
    StreamClient client(StreamClient::depthDescription(sim.address()));
    Frame f;
    int received = 0, previous = -1;
    // A failed pull ends the loop whether the stream ended or no frame came in time, so
    // endOfStream is checked afterwards to tell the two apart.
    while (client.pull(f)) {
        if (previous >= 0) {
            EXPECT_EQ(depthFrameNumber(f), previous + 1);
        }
        previous = depthFrameNumber(f);
        ++received;
    }
    EXPECT_TRUE(client.endOfStream());
    EXPECT_GT(received, 0);
    // Numbers start at 0, so the last of 40 frames is 39. The count received is only required to
    // be positive, as this check alone shows that the stream reached its limit.
    EXPECT_EQ(previous, 39);
}
