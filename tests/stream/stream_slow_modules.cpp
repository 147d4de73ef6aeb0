// A module that answers too slowly, lies about its lengths or stops
// answering at some request holds no host call past its bound: the open
// fails within its wait for packets plus the teardown's bound, a rebuild
// during an acquisition keeps coming back for another attempt, and stop
// and close return within a second or two. Where GStreamer cannot let go of
// such a module in time, the user hears which module was slow and at what.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "SlowModules.h"
#include "StreamFixture.h"
#include "VisionPipeline.h"
#include "VisionTeardown.h"

namespace testsupport {
namespace {

// The open waits 5 s for packets; a teardown holds it 1.5 s more at most.
// The margins are for a busy machine.
constexpr milliseconds kOpenBound{5000 + 1500 + 3000};
constexpr milliseconds kStopBound{1500 + 3000};
constexpr milliseconds kCloseBound{1500 + 3000};

constexpr const char* kNotSetUp = "The module did not set the stream up within 5 s.";

struct SlowServer {
    const char* name;
    RtspHandler (*handler)();
    const char* reason;  // why the open failed, after "[device]: "
    // The request whose answer the RTSP source is still reading when the
    // open gives up, when GStreamer cannot let go of it in time; null when
    // it can (it cancels a read that is waiting for the answer's first byte).
    const char* slowRequest;
};
void PrintTo(const SlowServer& s, std::ostream* os) { *os << s.name; }

const SlowServer kSlowServers[] = {
    {"Trickles", tricklesEveryAnswer, kNotSetUp, "OPTIONS"},
    {"LyingContentLength", liesAboutTheDescriptionsLength, kNotSetUp, "DESCRIBE"},
    {"NeverAnswers", neverAnswers, kNotSetUp, nullptr},
    {"StallsSetup", stallsSetup, kNotSetUp, nullptr},
    {"StallsPlay", stallsPlay, "The module set the stream up, but none of its packets came within 5 s.", nullptr},
};

std::string slowText(const DeviceCase& device, const std::string& address, const std::string& request) {
    return "[" + std::string(device.name) + "]: The module at " + address + " answered too slowly: the answer to its " +
           request + " request was still awaited 1.5 s after the stream began to stop. The connection to it is " +
           "closed in the background.";
}

// Teardowns left in the background end once their module goes.
testing::AssertionResult backgroundTeardownsEnd(int atMost) {
    if (waitUntil([&] { return vision::VisionTeardown::inBackground() <= atMost; }, kPatience))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << vision::VisionTeardown::inBackground() << " teardowns still run in the background";
}

class SlowModuleOpen : public StreamTest, public testing::WithParamInterface<std::tuple<SlowServer, DeviceCase>> {};

TEST_P(SlowModuleOpen, FailsWithinItsBoundSaysWhatWasSlowAndLeavesNothingBehind) {
    const auto& [server, device] = GetParam();
    const int backgroundBefore = vision::VisionTeardown::inBackground();
    std::string address;
    {
        ScriptedRtspServer module(server.handler());
        address = module.address();
        auto input = videoInput(device, address);
        capture.clear();
        bool opened = true;
        EXPECT_TRUE(returnsWithin([&] { opened = input->open(); }, kOpenBound)) << messageDump();
        EXPECT_FALSE(opened);
        EXPECT_GE(module.acceptedConnections(), 1);

        const std::string name = device.name;
        std::vector<std::string> expected = {
            warningLine("VisionAdaptor:openDevice", "gstreamer: failed to start stream (timeout) for " + name),
            warningLine("VisionAdaptor:openDevice", "[" + name + "]: " + server.reason)};
        std::vector<std::string> lines = capture.lines();
        if (server.slowRequest != nullptr) {
            expected.push_back(warningLine("VisionAdaptor:openDevice", slowText(device, address, server.slowRequest)));
        } else if (lines.size() == 3 && lines[2].find("answered too slowly") != std::string::npos) {
            lines.pop_back();  // a busy machine may keep even a prompt teardown past its bound
        }
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(returnsWithin([&] { input.reset(); }, kCloseBound));
    }
    EXPECT_TRUE(backgroundTeardownsEnd(backgroundBefore));
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(address) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowModuleOpen,
                         testing::Combine(testing::ValuesIn(kSlowServers), testing::Values(kColorDevice, kDepthDevice)),
                         [](const testing::TestParamInfo<std::tuple<SlowServer, DeviceCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (std::get<1>(info.param).id == kColorDevice.id ? "Color" : "Depth");
                         });

// The module of a running acquisition dies and a slow server takes its
// address: the rebuild's attempts keep coming, each bounded, and the stop
// and the close that come in the middle of one return in time.
struct TakeOver {
    const char* name;
    RtspHandler (*handler)();
    DeviceCase device;
};
void PrintTo(const TakeOver& t, std::ostream* os) { *os << t.name; }

class SlowModuleAcquisition : public StreamTest, public testing::WithParamInterface<TakeOver> {};

TEST_P(SlowModuleAcquisition, RebuildsInBoundedAttemptsAndStopsAndClosesInTime) {
    const TakeOver& c = GetParam();
    const int backgroundBefore = vision::VisionTeardown::inBackground();
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = openedVideoInput(c.device, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
    {
        sim.kill();
        ScriptedRtspServer slow(c.handler(), sim.address());
        // Each attempt begins with an OPTIONS request of its own; a second
        // comes only once the first attempt has let go, whatever the server does.
        const auto attempts = [&] {
            int options = 0;
            for (const RtspRequest& request : slow.requests()) options += request.method == "OPTIONS";
            return options;
        };
        EXPECT_TRUE(waitUntil([&] { return attempts() >= 2; }, milliseconds(3 * kOpenBound)))
            << attempts() << " attempts\n"
            << messageDump();
        EXPECT_TRUE(input->isRunning());
        EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, kStopBound)) << messageDump();
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        bool closed = false;
        EXPECT_TRUE(returnsWithin([&] { closed = input->close(); }, kCloseBound)) << messageDump();
        EXPECT_TRUE(closed) << messageDump();
        EXPECT_FALSE(input->isOpen()) << messageDump();
    }
    EXPECT_EQ(countErrors(), 0u) << messageDump();
    EXPECT_TRUE(backgroundTeardownsEnd(backgroundBefore));
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowModuleAcquisition,
                         testing::Values(TakeOver{"Trickles", tricklesEveryAnswer, kColorDevice},
                                         TakeOver{"LyingContentLength", liesAboutTheDescriptionsLength, kDepthDevice},
                                         TakeOver{"StallsSetup", stallsSetup, kColorDevice}),
                         [](const testing::TestParamInfo<TakeOver>& info) { return std::string(info.param.name); });

// A module that holds every connection in a read for as long as it is there
// (this one trickles a 2000-byte header, 200 s): each reconnection's teardown
// runs on in the background (and so may the lost pipeline's, whose source says
// goodbye to whoever took the address), and once a few of them do, the next
// attempt waits until one has ended, instead of leaving a thread and a
// pipeline behind every few seconds. Once the module lets go, the acquisition
// comes back with the first module that answers.
TEST_F(StreamTest, ReconnectionsWaitWhileAFewOfTheirTeardownsRunInTheBackground) {
    const int backgroundBefore = vision::VisionTeardown::inBackground();
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = openedVideoInput(kColorDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
    sim.kill();
    {
        ScriptedRtspServer slow(tricklesEveryAnswer(), sim.address());
        const auto attempts = [&] {
            int options = 0;
            for (const RtspRequest& request : slow.requests()) options += request.method == "OPTIONS";
            return options;
        };
        const int most = backgroundBefore + vision::VisionPipeline::MAX_TEARDOWNS_IN_BACKGROUND;
        ASSERT_TRUE(waitUntil([&] { return vision::VisionTeardown::inBackground() >= most; }, milliseconds(4 * kOpenBound)))
            << vision::VisionTeardown::inBackground() - backgroundBefore << " in the background after " << attempts()
            << " attempts\n"
            << messageDump();
        const int attemptsHeld = attempts();
        // Unheld, the next attempt would begin within 2 s of the last one's
        // teardown letting its caller go, and another some 8.5 s later.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        EXPECT_EQ(attempts(), attemptsHeld) << messageDump();
        EXPECT_EQ(vision::VisionTeardown::inBackground(), most);
        EXPECT_TRUE(input->isRunning());
    }
    EXPECT_TRUE(backgroundTeardownsEnd(backgroundBefore));
    sim.start();
    const std::uint64_t before = input->framesAcquired();
    EXPECT_TRUE(waitUntil([&] { return input->framesAcquired() >= before + 3; }, kPatience)) << messageDump();
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, kStopBound)) << messageDump();
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

// Run by the test below in a child: an open on a trickling module fails, and
// the process exits at once while that open's teardown still runs.
TEST_F(StreamTest, DISABLED_ExitWhileATeardownRunsInTheBackground) {
    auto* module = new ScriptedRtspServer(tricklesEveryAnswer());  // still trickling when the process exits
    auto input = videoInput(kColorDevice, module->address());
    EXPECT_FALSE(input->open());
    std::printf("in the background: %d\n", vision::VisionTeardown::inBackground());
    std::fflush(stdout);
    std::exit(0);
}

TEST_F(StreamTest, AProcessExitsWhileATeardownRunsInTheBackground) {
    ChildResult child;
    EXPECT_TRUE(returnsWithin(
        [&] { child = runThisProgram("StreamTest.DISABLED_ExitWhileATeardownRunsInTheBackground", {}); }, kPatience));
    EXPECT_EQ(child.exitStatus, 0) << child.output;
    EXPECT_NE(child.output.find("in the background: 1"), std::string::npos) << child.output;
}

}  // namespace
}  // namespace testsupport
