// The simulated module's shared mode and key frames, as plain GStreamer
// clients see them over real RTSP: one stream for all clients of a path, a
// client that joins late landing mid-stream and between key frames, and a
// key frame sent when such a client asks for one.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "RtspClient.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kW = 320, kH = 180;
// Small depth frames: a client that a busy machine starves for a moment
// still takes a shared stream's few hundred kilobytes a second as they come.
constexpr int kDepthW = 160, kDepthH = 90;
const std::string kDepthSize = "160x90";

// Numbers of the next n depth frames, each checked bit-exactly.
std::vector<uint16_t> depthNumbers(RtspClient& client, int n) {
    std::vector<uint16_t> numbers;
    Frame f;
    for (int i = 0; i < n && client.pull(f); ++i) {
        uint16_t number = 0;
        EXPECT_TRUE(depthFrameIsIntact(f, kDepthW, kDepthH, DepthLayout::Tight, number)) << "frame " << i;
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers.size(), size_t(n)) << "frames missing";
    return numbers;
}

// The first colour frame a client gets; false when none came in time.
bool firstColourFrame(RtspClient& client, uint32_t& number) {
    Frame f;
    if (!client.pull(f)) return false;
    EXPECT_TRUE(colourFrameIsIntact(f, kW, kH, number)) << "the first frame is not a whole picture";
    return true;
}

TEST(ModuleSimShared, EveryClientGetsTheSameFramesAndALateJoinerStartsWhereTheStreamIs) {
    ModuleSimOptions options;
    options.shared = true;
    options.depthSize = kDepthSize;
    ModuleSim sim(options);
    RtspClient first(RtspClient::depthDescription(sim.address()));
    const uint16_t firstSoFar = depthNumbers(first, 30).back();

    RtspClient late(RtspClient::depthDescription(sim.address()));
    const std::vector<uint16_t> lateNumbers = depthNumbers(late, 20);
    const std::vector<uint16_t> firstNumbers = depthNumbers(first, 60);
    ASSERT_FALSE(lateNumbers.empty());
    EXPECT_GT(lateNumbers.front(), firstSoFar) << "the late client started its own count";
    for (size_t i = 1; i < lateNumbers.size(); ++i) EXPECT_EQ(lateNumbers[i], uint16_t(lateNumbers[0] + i));
    for (uint16_t n : lateNumbers)
        EXPECT_NE(std::find(firstNumbers.begin(), firstNumbers.end(), n), firstNumbers.end())
            << "frame " << n << " of the late client never reached the first";
}

TEST(ModuleSimShared, WithoutSharingEachSessionCountsItsOwnFrames) {
    ModuleSimOptions options;
    options.depthSize = kDepthSize;
    ModuleSim sim(options);
    RtspClient first(RtspClient::depthDescription(sim.address()));
    const uint16_t firstSoFar = depthNumbers(first, 30).back();
    RtspClient second(RtspClient::depthDescription(sim.address()));
    const std::vector<uint16_t> secondNumbers = depthNumbers(second, 5);
    ASSERT_FALSE(secondNumbers.empty());
    EXPECT_LT(secondNumbers.front(), firstSoFar);
}

// A client that does not ask for a key frame decodes nothing before the
// next one the interval brings.
TEST(ModuleSimShared, LateJoinerLandsBetweenKeyFramesOfTheInterval) {
    const int gop = 45;
    ModuleSim sim(sharedColourModule(kW, kH, gop));
    RtspClient first(RtspClient::colourDescription(sim.address()));
    const uint32_t firstSoFar = expectConsecutiveColour(first, 10, kW, kH);

    RtspClient late("rtspsrc location=" + sim.colorUrl() +
                    " latency=30 ! rtph264depay ! avdec_h264 output-corrupt=false ! videoconvert ! appsink "
                    "name=sink caps=video/x-raw,format=RGB");
    uint32_t number = 0;
    ASSERT_TRUE(firstColourFrame(late, number));
    EXPECT_GT(number, firstSoFar);
    EXPECT_EQ(number % gop, 0u) << "the first decoded frame is not one of the interval's key frames";
}

// With a long interval, a late joiner that asks (RTCP PLI or FIR) gets a key
// frame long before the interval would bring one, and every frame from
// there on is whole.
TEST(ModuleSimShared, LateJoinerThatAsksForAKeyFrameGetsOne) {
    // The request leaves with the client's next regular RTCP report, which
    // may take several seconds on a loaded machine: the interval is a minute.
    const int gop = 1800;
    ModuleSim sim(sharedColourModule(kW, kH, gop));
    RtspClient first(RtspClient::colourDescription(sim.address()));
    const uint32_t firstSoFar = expectConsecutiveColour(first, 10, kW, kH);

    RtspClient late(RtspClient::keyFrameColourDescription(sim.address()));
    const int frames = 11;
    const uint32_t joinedAt = expectConsecutiveColour(late, frames, kW, kH, 30 * GST_SECOND) - (frames - 1);
    EXPECT_GT(joinedAt, firstSoFar);
    EXPECT_LT(joinedAt, uint32_t(gop)) << "the key frame came from the interval, not from the request";
}

}  // namespace
}  // namespace testsupport
