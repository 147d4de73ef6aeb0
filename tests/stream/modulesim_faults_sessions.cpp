// Faults of the simulated module that a camera's stream shows, as plain
// GStreamer clients see them over real RTSP: every session dropped, every
// stream ended, the colour size changed mid-stream, key-frame requests left
// unanswered, and the module killed or stopped and started again on its
// address.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "RtspClient.h"

namespace testsupport {
namespace {

constexpr int kDepthW = 160, kDepthH = 90;

// Depth over one transport: "tcp" interleaves it in the RTSP connection.
std::string depthOver(const std::string& address, const std::string& protocol) {
    return "rtspsrc location=rtsp://" + address + "/depth latency=30 protocols=" + protocol +
           " ! rtpgstdepay ! appsink name=sink caps=video/x-raw,format=GRAY16_LE";
}

std::string colourOver(const std::string& address, const std::string& protocol) {
    return "rtspsrc location=rtsp://" + address + "/color latency=30 protocols=" + protocol +
           " ! rtph264depay ! avdec_h264 ! videoconvert ! appsink name=sink caps=video/x-raw,format=RGB";
}

ModuleSimOptions smallStreams(bool shared) {
    ModuleSimOptions options;
    options.colorSize = "320x180";
    options.depthSize = std::to_string(kDepthW) + "x" + std::to_string(kDepthH);
    options.shared = shared;
    return options;
}

uint16_t firstDepthNumber(RtspClient& client) {
    Frame f;
    uint16_t number = 0;
    if (!client.pull(f)) {
        ADD_FAILURE() << "no depth frame";
        return 0;
    }
    EXPECT_TRUE(depthFrameIsIntact(f, kDepthW, kDepthH, DepthLayout::Tight, number));
    return number;
}

// What the module said last about a fault (other lines, such as GStreamer's
// warnings, may come between).
std::string lastSaid(const ModuleSim& sim, const std::string& prefix) {
    const std::vector<std::string> lines = sim.output();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->rfind(prefix, 0) == 0) return *line;
    return "";
}

// Both ways a session can stand: its own stream, or one shared by the path.
class ModuleSimSessionFaults : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ModuleSim, ModuleSimSessionFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Shared" : "OwnStreams");
                         });

TEST_P(ModuleSimSessionFaults, DroppedSessionsEndEveryClientsStreamAndNewClientsStartAfresh) {
    ModuleSim sim(smallStreams(GetParam()));
    RtspClient tcp(depthOver(sim.address(), "tcp")), udp(depthOver(sim.address(), "udp"));
    const uint16_t before = expectConsecutiveDepth(tcp, 30, kDepthW, kDepthH);
    expectConsecutiveDepth(udp, 5, kDepthW, kDepthH);

    ASSERT_TRUE(sim.dropSessions());
    EXPECT_EQ(lastSaid(sim, modulesim::kSaidSessionsDropped),
              std::string(modulesim::kSaidSessionsDropped) + " (2 connections, 2 sessions)");
    Frame f;
    tcp.drain(5 * GST_SECOND, f);
    EXPECT_TRUE(tcp.endOfStream()) << "the interleaved stream did not end with its connection";
    const BusReport closed = udp.nextReport(GST_MESSAGE_WARNING, 5 * GST_SECOND);
    EXPECT_NE(closed.text.find("The server closed the connection"), std::string::npos) << closed.text;
    udp.drain(GST_SECOND / 2, f);
    EXPECT_FALSE(udp.pull(f, GST_SECOND)) << "the module still sends to a dropped session";

    RtspClient again(depthOver(sim.address(), "udp"));
    EXPECT_LT(firstDepthNumber(again), before) << "the new client joined the dropped stream";
    expectConsecutiveDepth(again, 10, kDepthW, kDepthH);
}

TEST_P(ModuleSimSessionFaults, EndOfStreamReachesEveryClientAndNewClientsStreamAgain) {
    ModuleSim sim(smallStreams(GetParam()));
    RtspClient colour(colourOver(sim.address(), "tcp")), depth(depthOver(sim.address(), "udp"));
    expectConsecutiveColour(colour, 5, 320, 180);
    const uint16_t before = expectConsecutiveDepth(depth, 30, kDepthW, kDepthH);

    ASSERT_TRUE(sim.endStreams());
    EXPECT_EQ(lastSaid(sim, modulesim::kSaidStreamsEnded), std::string(modulesim::kSaidStreamsEnded) + " (2 streams)");
    Frame f;
    colour.drain(5 * GST_SECOND, f);
    EXPECT_TRUE(colour.endOfStream());
    depth.drain(5 * GST_SECOND, f);
    EXPECT_TRUE(depth.endOfStream());

    RtspClient again(depthOver(sim.address(), "udp"));
    EXPECT_LT(firstDepthNumber(again), before) << "the new client joined the ended stream";
    expectConsecutiveDepth(again, 10, kDepthW, kDepthH);
    RtspClient colourAgain(colourOver(sim.address(), "tcp"));
    expectConsecutiveColour(colourAgain, 5, 320, 180);
}

// Pulls until a frame of another size than w x h comes, checking those of
// w x h on the way; `number` gets the last of them.
bool pullUntilSizeChanges(RtspClient& client, int w, int h, Frame& f, uint32_t& number) {
    for (int i = 0; i < 120 && client.pull(f); ++i) {
        if (f.width != w || f.height != h) return true;
        EXPECT_TRUE(colourFrameIsIntact(f, w, h, number));
    }
    return false;
}

TEST(ModuleSimColourSize, ChangesMidStreamWithNewCapsAndGoesOnCounting) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    options.secondColorSize = "320x180";
    ModuleSim sim(options);
    RtspClient client(RtspClient::colourDescription(sim.address()));
    uint32_t last = expectConsecutiveColour(client, 5, 640, 360);

    ASSERT_EQ(sim.switchColourSize(), "320x180");
    Frame f;
    ASSERT_TRUE(pullUntilSizeChanges(client, 640, 360, f, last)) << "the size never changed";
    uint32_t first = 0;
    ASSERT_TRUE(colourFrameIsIntact(f, 320, 180, first));
    EXPECT_EQ(first, last + 1) << "frames were lost at the change";
    EXPECT_EQ(expectConsecutiveColour(client, 5, 320, 180), first + 5);

    RtspClient late(RtspClient::colourDescription(sim.address()));
    expectConsecutiveColour(late, 3, 320, 180);

    ASSERT_EQ(sim.switchColourSize(), "640x360");
    for (RtspClient* c : {&client, &late}) {
        ASSERT_TRUE(pullUntilSizeChanges(*c, 320, 180, f, last));
        EXPECT_TRUE(colourFrameIsIntact(f, 640, 360, first));
        EXPECT_EQ(first, last + 1);
    }
}

TEST(ModuleSimColourSize, ChangesByItselfAtTheGivenTime) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    options.extraArgs = {"--color-size-change-after", "1.5:320x180"};
    ModuleSim sim(options);
    RtspClient client(RtspClient::colourDescription(sim.address()));
    expectConsecutiveColour(client, 5, 640, 360);
    Frame f;
    uint32_t last = 0;
    ASSERT_TRUE(pullUntilSizeChanges(client, 640, 360, f, last));
    EXPECT_TRUE(colourFrameIsIntact(f, 320, 180, last));
    EXPECT_TRUE(sim.waitForOutput(std::string(modulesim::kSaidColourSize) + "320x180"));
}

// The requests a joining client sends reach the module, which answers them
// with nothing: the client's first whole picture is the interval's own key
// frame. (A module that answers sends one within a few frames of the
// request: ModuleSimShared.LateJoinerThatAsksForAKeyFrameGetsOne.)
TEST(ModuleSimKeyFrames, IgnoredRequestsLeaveALateJoinerToTheInterval) {
    // Fifteen seconds between key frames: longer than a client takes to send
    // its request with its first RTCP report, which a busy machine delays by
    // seconds.
    const int fps = 60, gop = 900;
    ModuleSimOptions options;
    options.fps = fps;
    options.colorSize = "320x180";
    options.shared = true;
    options.gop = gop;
    options.ignoreKeyFrameRequests = true;
    ModuleSim sim(options);
    RtspClient first(RtspClient::colourDescription(sim.address()));
    const uint32_t firstSoFar = expectConsecutiveColour(first, 3, 320, 180);

    RtspClient late(RtspClient::keyFrameColourDescription(sim.address()));
    // The depayloader asks once as it joins, and a request made before the
    // session knows the module's source is dropped; so the client asks again
    // until the module says it ignored one, as the plug-in does.
    bool ignored = false;
    for (int ask = 0; ask < 40 && !ignored; ++ask) {
        late.askForKeyFrame();
        ignored = sim.waitForOutput(modulesim::kSaidKeyFrameRequestIgnored, 1, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(ignored) << "no request reached the module";
    Frame f;
    ASSERT_TRUE(late.pull(f, 40 * GST_SECOND));
    uint32_t number = 0;
    ASSERT_TRUE(colourFrameIsIntact(f, 320, 180, number));
    EXPECT_GT(number, firstSoFar);
    EXPECT_EQ(number % gop, 0u) << "a key frame came off the interval";
}

// A module that restarts comes back on its own address at once, with
// clients connected to it when it went.
TEST(ModuleSimRestart, KilledOrStoppedModuleServesAgainOnItsAddress) {
    ModuleSim sim(smallStreams(false));
    const std::string address = sim.address();
    EXPECT_THROW(sim.start(), std::logic_error);
    for (const bool crash : {true, false, true}) {
        SCOPED_TRACE(crash ? "killed" : "stopped");
        RtspClient client(depthOver(address, "tcp"));
        expectConsecutiveDepth(client, 5, kDepthW, kDepthH);
        crash ? sim.kill() : sim.stop();
        ASSERT_FALSE(sim.running());
        Frame f;
        client.drain(GST_SECOND, f);
        EXPECT_TRUE(client.endOfStream() || client.nextReport(GST_MESSAGE_ERROR, 0).posted)
            << "the client did not see its connection end";

        const auto began = std::chrono::steady_clock::now();
        ASSERT_NO_THROW(sim.start());
        const auto took = std::chrono::steady_clock::now() - began;
        ::testing::Test::RecordProperty(std::string("restart_ms_") + (crash ? "after_kill" : "after_stop"),
                                        int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_EQ(sim.address(), address);
        EXPECT_TRUE(sim.running());
        EXPECT_TRUE(sim.output().empty()) << "the output of the last run was kept";
        RtspClient again(depthOver(address, "tcp"));
        expectConsecutiveDepth(again, 5, kDepthW, kDepthH);
    }
}

}  // namespace
}  // namespace testsupport
