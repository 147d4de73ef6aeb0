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

class RecoveryTest : public AcquiringStreamTest<HostKindStreamTest<OnHost<DeviceCase>>> {
protected:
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
        EXPECT_TRUE(increase(numbers));
        EXPECT_TRUE(input->isRunning());
    }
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

// An outage longer than the RTSP source's own time-outs (the module neither
// sends nor answers for a minute): the plug-in keeps trying, and frames come
// again soon after the module does.
TEST_P(RecoveryTest, AMinuteLongOutageIsBackOnceTheModuleIs) {
    if (GetParam().id != kDepthDevice.id) GTEST_SKIP() << "one device is enough for a minute of waiting";
    sim->pause();
    ASSERT_TRUE(waitUntil([&] { return reconnectsTold() > 0; }, kPatience)) << messageDump();
    // The outage itself: a minute in which nothing but the plug-in's attempts happens.
    std::this_thread::sleep_for(seconds(60));
    EXPECT_EQ(returnsTold(), 0u);
    sim->resume();
    expectFramesComeBack(0);
    EXPECT_EQ(lossesTold(), 1u) << messageDump();
    EXPECT_EQ(reconnectsTold(), 1u) << messageDump();
}

// While the module is gone or frozen the plug-in keeps trying; a stop and a
// close are not held up, whether they come between two attempts (the module
// refuses at once) or during one (the module accepts and never answers).
TEST_P(RecoveryTest, StopAndCloseDuringRecoveryArePromptAndLeaveNothing) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "during an attempt on a frozen module" : "between attempts on a dead module");
        if (frozen)
            sim->pause();
        else
            sim->kill();
        ASSERT_TRUE(waitUntil([&] { return reconnectsTold() > (frozen ? 1u : 0u); }, kPatience)) << messageDump();
        // Into the first attempt; nothing outside the plug-in shows that moment.
        std::this_thread::sleep_for(milliseconds(1500));
        EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, milliseconds(2000), [&] { sim->resume(); }));
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->close()); }, milliseconds(2000), [&] { sim->resume(); }));
        if (frozen) sim->resume();
        EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim->address()) == 0; }, kPatience));
        if (frozen) break;
        // Again, from a running acquisition on a module that serves.
        sim->start();
        ASSERT_TRUE(input->open()) << messageDump();
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    }
}

// The module switches the colour stream to another size mid-stream: the user
// is told once, the region follows "ResetROIOnResolutionChange", the host
// restarts the acquisition, and frames of the new size come, whole.
struct SizeChangeCase {
    const char* name;
    const char* resetRoi;
    bool regionIsWhole;  // the region after the change: the whole new frame, or the one the user had
};

void PrintTo(const SizeChangeCase& c, std::ostream* os) { *os << c.name; }

class SizeChangeTest : public HostKindStreamTest<OnHost<SizeChangeCase>> {};

TEST_P(SizeChangeTest, AMidStreamSizeChangeBringsFramesOfTheNewSize) {
    ModuleSimOptions options = moduleServing(kColorDevice, 640, 360);
    options.secondColorSize = "320x180";
    ModuleSim sim(options);
    auto input = videoInput(kColorDevice, sim.address());
    ASSERT_TRUE(input->setProperty("ResetROIOnResolutionChange", GetParam().resetRoi));
    ASSERT_TRUE(input->open()) << messageDump();
    input->setROI(10, 10, 100, 80);
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();

    ASSERT_EQ(sim.switchColourSize(), "320x180");
    const std::string told = "[Color Device]: The module changed the frame size from 640 x 360 to 320 x 180";
    ASSERT_TRUE(waitUntil([&] { return countMessagesContaining(told) > 0; }, kPatience)) << messageDump();
    ASSERT_TRUE(waitUntil([&] { return input->isRunning(); }, kPatience)) << messageDump();
    input->takeFrames();
    ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    EXPECT_TRUE(input->stop());

    const Roi expected = GetParam().regionIsWhole ? Roi{0, 0, 320, 180} : Roi{10, 10, 100, 80};
    EXPECT_EQ(roiOf(*input), expected);
    const std::vector<Frame> frames = input->takeFrames();
    EXPECT_TRUE(allSized(frames, expected.width, expected.height));
    if (GetParam().regionIsWhole) {  // the frame-number code lies in the whole frame, not in every crop
        std::vector<std::uint32_t> numbers;
        EXPECT_TRUE(intactFrameNumbers(kColorDevice, frames, 0, 0, 320, 180, numbers));
        EXPECT_TRUE(increase(numbers));
    }
    EXPECT_EQ(countMessagesContaining(told), 1u) << messageDump();
    EXPECT_LE(standin::messages().size(), 5u) << "a flood of warnings: " << messageDump();
    EXPECT_EQ(formatRecord(kColorDevice)->getFormatWidth(), 320);
}

// Under every host kind: a host may answer the restart on the acquisition
// thread itself.
INSTANTIATE_TEST_SUITE_P(Settings, SizeChangeTest,
                         testing::ValuesIn(underHostKinds(std::vector<SizeChangeCase>{
                             {"ResetEnabled", "Enabled", true}, {"ResetDisabled", "Disabled", false}})),
                         onHostTestName<SizeChangeCase>([](const testing::TestParamInfo<SizeChangeCase>& info) {
                             return std::string(info.param.name);
                         }));

// The outages are long: the mildest and the harshest host are enough to show
// that recovery asks nothing of the host's kind.
INSTANTIATE_TEST_SUITE_P(Devices, RecoveryTest,
                         testing::ValuesIn(underHostKinds(std::vector<DeviceCase>{kColorDevice, kDepthDevice},
                                                          mildestAndHarshestHostKinds())),
                         onHostTestName<DeviceCase>(deviceTestName));

}  // namespace
}  // namespace testsupport
