// What a host may do that the acquisition must stay sound under, each under
// every host kind: a start without a stop, an error call in the frame loop
// that does not return, a run that finds nothing pending, and a host that is
// slow to take its frames.
#include <thread>

#include "StreamFixture.h"

namespace testsupport {
namespace {

class HostKindAcquisitionTest : public HostKindStreamTest<HostKindCase> {
protected:
    // A depth stream of 160 x 120 at 30 frames a second, acquiring without end.
    std::unique_ptr<standin::VideoInput> acquiringOn(const ModuleSim& sim) {
        auto input = openedVideoInput(kDepthDevice, sim.address());
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        EXPECT_TRUE(input->start()) << messageDump();
        EXPECT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
        return input;
    }
};

// A second start while an acquisition runs ends the first one before the
// second begins: it neither waits for a running thread for ever nor leaves
// two frame loops pulling from one pipeline.
TEST_P(HostKindAcquisitionTest, ASecondStartWithoutAStopEndsTheFirstAcquisition) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = acquiringOn(sim);
    vision::VisionAdaptor* adaptor = visionAdaptor(*input);
    bool started = false;
    ASSERT_TRUE(
        returnsWithin([&] { started = asHostCall([&] { return adaptor->startCapture(); }, false); }, seconds(15)))
        << messageDump();
    EXPECT_TRUE(started) << messageDump();
    input->takeFrames();
    ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    std::vector<std::uint32_t> numbers;
    EXPECT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, numbers));
    for (std::size_t i = 1; i < numbers.size(); ++i)
        EXPECT_NE(numbers[i], numbers[i - 1]) << "a frame came twice: two frame loops pull";
    ASSERT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, seconds(15))) << messageDump();
    EXPECT_FALSE(adaptor->isAcquisitionActive());
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

// An error of the frame loop (here a frame size it cannot acquire) ends the
// acquisition after it is told, also when the host's error call does not
// return: the acquisition thread is its own call boundary. Nothing stays
// held: a stop is prompt and the next acquisition runs.
TEST_P(HostKindAcquisitionTest, AFrameLoopErrorEndsTheAcquisitionAndHoldsNothing) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    vision::VisionDeviceFormat* record = formatRecord(kDepthDevice);
    const int bands = record->getFormatNumBands();
    record->setFormatNumBands(0);
    ASSERT_TRUE(input->start()) << messageDump();
    ASSERT_TRUE(waitUntil([&] { return countMessagesContaining("Cannot acquire frames of width") > 0; }, kPatience))
        << messageDump();
    ASSERT_TRUE(waitUntil([&] { return !visionAdaptor(*input)->isAcquisitionActive(); }, kPatience));
    ASSERT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5))) << messageDump();
    EXPECT_EQ(countMessagesContaining("Cannot acquire frames of width"), 1u) << messageDump();

    record->setFormatNumBands(bands);
    ASSERT_TRUE(input->start()) << messageDump();
    EXPECT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
    EXPECT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5))) << messageDump();
}

// Every run fits the region into the frame and writes it back, also one
// that finds nothing pending (a manual trigger not yet given).
TEST_P(HostKindAcquisitionTest, ARunWithNothingPendingStillFitsTheRegion) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setTriggerMode(standin::TriggerMode::Manual);
    input->setROI(100, 90, 100, 50);
    ASSERT_TRUE(input->start()) << messageDump();
    EXPECT_TRUE(waitUntil(
        [&] {
            return roiOf(*input) == Roi{60, 70, 100, 50};
        },
        kPatience))
        << "region now " << roiOf(*input) << "\n"
        << messageDump();
    EXPECT_EQ(input->framesAvailable(), 0u);
    EXPECT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5))) << messageDump();
}

// A host that blocks in deliverFrame (busy with its user's frames) keeps
// the frame loop holding the mapped sample the while (frames with tight rows
// are cut straight from it): neither stream may starve for it, the colour
// one with its decoder's and converter's buffer pools least of all. Frames
// keep coming at the pace the host takes them, and once it is quick again
// each is newer than the one before: none is handed on twice or stale.
TEST_P(HostKindAcquisitionTest, AHostSlowToTakeFramesStarvesNothing) {
    constexpr int kWidth = 320, kHeight = 180;
    for (const DeviceCase& device : {kColorDevice, kDepthDevice}) {
        SCOPED_TRACE(device.name);
        ModuleSim sim(moduleServing(device, kWidth, kHeight));
        auto input = openedVideoInput(device, sim.address());
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start()) << messageDump();
        ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
        standin::Knobs slow;
        slow.deliverFrameBlocksMs = 250;
        {
            KnobScope scope(slow);
            input->takeFrames();
            ASSERT_TRUE(input->waitForFrames(6, kPatience)) << "the stream starved while the host was slow\n"
                                                            << messageDump();
        }
        std::vector<std::uint32_t> numbers;
        ASSERT_TRUE(intactFrameNumbers(device, input->takeFrames(), 0, 0, kWidth, kHeight, numbers));
        ASSERT_TRUE(input->waitForFrames(10, kPatience)) << messageDump();
        std::vector<std::uint32_t> after;
        ASSERT_TRUE(intactFrameNumbers(device, input->takeFrames(), 0, 0, kWidth, kHeight, after));
        numbers.insert(numbers.end(), after.begin(), after.end());
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            const std::uint32_t step = framesBetween(numbers[i - 1], numbers[i]);
            EXPECT_TRUE(step >= 1 && step < 1000) << "frame " << i << ": " << testing::PrintToString(numbers);
        }
        EXPECT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5))) << messageDump();
    }
}

INSTANTIATE_TEST_SUITE_P(HostKinds, HostKindAcquisitionTest, testing::ValuesIn(hostKinds()), hostKindTestName);

}  // namespace
}  // namespace testsupport
