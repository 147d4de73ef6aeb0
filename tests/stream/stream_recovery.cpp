// An acquisition lives through what real modules do: restarts, sessions the
// server drops, streams that end, outages. The plug-in rebuilds the pipeline
// within the same acquisition, the frames that come again are whole and new,
// and each loss and return is told once. Stop and close stay prompt while it
// is reconnecting.
#include <thread>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;

constexpr int kColourWidth = 640, kColourHeight = 360;

class RecoveryTest : public StreamTest, public testing::WithParamInterface<DeviceCase> {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        sim = std::make_unique<ModuleSim>(ModuleSimOptions{30, "640x360", "", -1, {}});
        input = openedVideoInput(GetParam(), sim->address());
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    }
    void TearDown() override {
        input.reset();
        sim.reset();
        StreamTest::TearDown();
    }

    std::string prefix() const { return "[" + std::string(GetParam().name) + "]: "; }
    std::size_t told(const std::string& what) const {
        return countMessagesContaining(prefix() + what + " the module at " + sim->address());
    }
    std::size_t lossesTold() const { return told("Lost the stream from"); }
    std::size_t reconnectsTold() const { return told("Reconnecting to"); }
    std::size_t returnsTold() const { return told("Frames come from"); }

    // Frames delivered from now on, once the plug-in has said they are back:
    // whole, in order, and newer than everything before.
    void expectFramesComeBack(std::size_t returnsBefore) {
        ASSERT_TRUE(waitUntil([&] { return returnsTold() > returnsBefore; }, kPatience)) << messageDump();
        input->takeFrames();
        ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
        std::vector<std::uint32_t> numbers;
        EXPECT_TRUE(intactFrameNumbers(GetParam(), input->takeFrames(), 0, 0, kColourWidth, kColourHeight, numbers));
        EXPECT_TRUE(stepsBy(numbers, 1));
        EXPECT_TRUE(input->isRunning());
    }

    std::unique_ptr<ModuleSim> sim;
    std::unique_ptr<standin::VideoInput> input;
};

TEST_P(RecoveryTest, AModuleRestartedThreeTimesIsBackEachTime) {
    for (std::size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round + 1));
        sim->kill();
        ASSERT_TRUE(waitUntil([&] { return reconnectsTold() > round; }, kPatience)) << messageDump();
        sim->start();
        expectFramesComeBack(round);
    }
    EXPECT_EQ(lossesTold(), 3u) << messageDump();
    EXPECT_EQ(reconnectsTold(), 3u) << messageDump();
    EXPECT_EQ(returnsTold(), 3u) << messageDump();
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

TEST_P(RecoveryTest, DroppedSessionsAndEndedStreamsAreBackWithoutTouchingAnything) {
    ASSERT_TRUE(sim->dropSessions());
    expectFramesComeBack(0);
    ASSERT_TRUE(sim->endStreams());
    expectFramesComeBack(1);
    EXPECT_EQ(lossesTold(), 2u) << messageDump();
    EXPECT_EQ(countMessagesContaining("takes frames again as soon as they come"), 0u);
}

// While the module is gone or frozen the plug-in keeps trying; a stop and a
// close are not held up by an attempt in progress.
TEST_P(RecoveryTest, StopAndCloseDuringRecoveryArePromptAndLeaveNothing) {
    sim->pause();
    ASSERT_TRUE(waitUntil([&] { return reconnectsTold() > 0; }, kPatience)) << messageDump();
    // Into the first attempt, which waits on the frozen module for PLAYING;
    // nothing outside the plug-in shows that moment.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, milliseconds(2000), [&] { sim->resume(); }));
    ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->close()); }, milliseconds(2000), [&] { sim->resume(); }));
    sim->resume();
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim->address()) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Devices, RecoveryTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

}  // namespace
}  // namespace testsupport
