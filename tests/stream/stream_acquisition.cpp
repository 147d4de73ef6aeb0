// Acquiring from the simulated module: content, order and crop of delivered
// frames, the region clamp at the start of a run, grab interval, frames per
// trigger, manual trigger, and the host calls of one frame cycle.
#include "StreamFixture.h"
#include "StreamWaits.h"

namespace testsupport {
namespace {

using standin::Frame;

void setRoi(standin::VideoInput& input, const Roi& roi) {
    input.setROI(roi.x, roi.y, roi.width, roi.height);
    ASSERT_EQ(roiOf(input), roi) << "the host took the region as given";
}

class AcquisitionTest : public StreamTest {
protected:
    // One acquisition of `count` frames cropped to `roi`: its frames, each
    // of the region's size.
    void acquireRegion(standin::VideoInput& input, const Roi& roi, std::size_t count, std::vector<Frame>& frames) {
        ASSERT_NO_FATAL_FAILURE(setRoi(input, roi));
        ASSERT_NO_FATAL_FAILURE(acquire(input, count, frames));
        EXPECT_TRUE(allSized(frames, roi.width, roi.height));
    }
    // The frames acquired, `count` of them and each width x height.
    static void takeSized(standin::VideoInput& input, std::size_t count, int width, int height,
                          std::vector<Frame>& frames) {
        frames = input.takeFrames();
        ASSERT_EQ(frames.size(), count);
        EXPECT_TRUE(allSized(frames, width, height));
    }
};

TEST_F(AcquisitionTest, DepthFramesAreBitExactAtTheRegionOffsetInOrder) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    const Roi roi{37, 21, 100, 60};
    std::vector<Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquireRegion(*input, roi, 10, frames));
    for (const Frame& frame : frames) EXPECT_EQ(frame.frameType, imaqkit::frametypes::MONO16);
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(depthFrameNumbers(frames, roi.x, roi.y, numbers)) << "every sample as the module drew it";
    EXPECT_TRUE(increase(numbers));
    EXPECT_TRUE(timesIncrease(frames));
    EXPECT_EQ(input->framesAcquired(), 10u);
    EXPECT_EQ(input->samplesCounted(), 10u);
    EXPECT_TRUE(capture.lines().empty()) << messageDump();
}

TEST_F(AcquisitionTest, ColourFramesCarryTheirNumbersInOrderAndTheirRegionColours) {
    constexpr int kWidth = 640, kHeight = 360;
    ModuleSim sim(moduleServing(kColorDevice, kWidth, kHeight));
    auto input = openedVideoInput(kColorDevice, sim.address());
    // Holds the whole frame-number code and a few rows of tiles.
    const Roi roi{8, 4, 560, 300};
    std::vector<Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquireRegion(*input, roi, 10, frames));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(colorFrameNumbers(frames, roi.x, roi.y, kWidth, kHeight, numbers));
    EXPECT_TRUE(increase(numbers));
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(coloursMatch(frames[i], roi.x, roi.y, kWidth, kHeight)) << "frame " << i;
    EXPECT_TRUE(timesIncrease(frames));
}

struct ClampCase {
    Roi requested;
    Roi written;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.requested << " -> " << c.written; }

// Depth at the module's 480 x 270.
TEST_F(AcquisitionTest, DepthRegionIsClampedIntoTheImageAtTheStartOfARun) {
    const ClampCase cases[] = {
        {{30, 40, 100, 90}, {30, 40, 100, 90}},   // inside: unchanged
        {{460, 0, 100, 50}, {380, 0, 100, 50}},   // x moves left
        {{100, 0, 2000, 50}, {0, 0, 480, 50}},    // width first, then x
        {{0, 250, 60, 100}, {0, 170, 60, 100}},   // y moves up
        {{10, 5, 2000, 1000}, {0, 0, 480, 270}},  // both sizes, both offsets
        {{-30, -5, 100, 50}, {0, 0, 100, 50}},    // offsets left of and above the image
    };
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        setRoi(*input, c.requested);
        ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 2));
        EXPECT_EQ(roiOf(*input), c.written);
        std::vector<Frame> frames;
        ASSERT_NO_FATAL_FAILURE(takeSized(*input, 2, c.written.width, c.written.height, frames));
        std::vector<std::uint32_t> numbers;
        EXPECT_TRUE(depthFrameNumbers(frames, c.written.x, c.written.y, numbers)) << "cropped where written";
    }
}

TEST_F(AcquisitionTest, ColourRegionPastTheRightEdgeOfA1920WideImageMovesLeft) {
    constexpr int kWidth = 1920, kHeight = 360;
    ModuleSim sim(moduleServing(kColorDevice, kWidth, kHeight));
    auto input = openedVideoInput(kColorDevice, sim.address());
    setRoi(*input, Roi{1900, 200, 100, 100});
    ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 2));
    EXPECT_EQ(roiOf(*input), (Roi{1820, 200, 100, 100}));
    std::vector<Frame> frames;
    ASSERT_NO_FATAL_FAILURE(takeSized(*input, 2, 100, 100, frames));
    EXPECT_TRUE(coloursMatch(frames.back(), 1820, 200, kWidth, kHeight));
}

TEST_F(AcquisitionTest, GrabIntervalDeliversEveryThirdSampleAndCountsThemAll) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFrameGrabInterval(3);
    ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 10));

    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, numbers));
    ASSERT_EQ(numbers.size(), 10u);
    EXPECT_TRUE(increase(numbers, 3));
    // From the first delivered sample to the last: 28 samples, and up to two
    // taken before the first wanted one.
    EXPECT_GE(input->samplesCounted(), 28u);
    EXPECT_LE(input->samplesCounted(), 30u);
}

TEST_F(AcquisitionTest, FiniteFramesPerTriggerEndsTheAcquisitionByItself) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 7));
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(visionAdaptor(*input)->isAcquisitionActive());
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, numbers));
    EXPECT_EQ(numbers.size(), 7u);
    EXPECT_TRUE(increase(numbers));
}

TEST_F(AcquisitionTest, UnlimitedFramesPerTriggerRunsUntilStopped) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(40, kPatience)) << messageDump();
    EXPECT_TRUE(input->isRunning());
    EXPECT_TRUE(visionAdaptor(*input)->isAcquisitionActive());
    ASSERT_TRUE(input->stop());
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(visionAdaptor(*input)->isAcquisitionActive());

    const std::vector<Frame> frames = input->takeFrames();
    EXPECT_GE(frames.size(), 40u);
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(depthFrameNumbers(frames, 0, 0, numbers));
    EXPECT_TRUE(increase(numbers));
    EXPECT_TRUE(timesIncrease(frames));
}

// A trigger that comes after the acquisition has waited a while (its thread
// idling, the stream's samples queueing and being dropped meanwhile) still
// gets every frame it asks for, whole and in order.
class ManualTriggerTest : public AcquisitionTest, public testing::WithParamInterface<DeviceCase> {};

TEST_P(ManualTriggerTest, TriggerGivenAfterTheQueueOverflowedDeliversItsFramesInOrder) {
    const DeviceCase& device = GetParam();
    constexpr int kColourWidth = 640, kColourHeight = 360;
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = openedVideoInput(device, sim.address());
    const Roi full = roiOf(*input);
    input->setTriggerMode(standin::TriggerMode::Manual);
    input->setFramesPerTrigger(5);
    ASSERT_TRUE(input->start());
    // Thrice what the queue holds arrives from the module meanwhile.
    ASSERT_TRUE(waitForModuleFrames(sim.address(), 15, kPatience));
    EXPECT_TRUE(input->isRunning());
    EXPECT_EQ(input->framesAvailable(), 0u);
    EXPECT_EQ(input->samplesCounted(), 0u);

    ASSERT_TRUE(input->trigger());
    ASSERT_TRUE(acquiredAndStopped(*input, 5)) << messageDump();
    std::vector<Frame> frames;
    ASSERT_NO_FATAL_FAILURE(takeSized(*input, 5, full.width, full.height, frames));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(device, frames, 0, 0, kColourWidth, kColourHeight, numbers));
    EXPECT_TRUE(increase(numbers));
    EXPECT_TRUE(timesIncrease(frames));
    EXPECT_EQ(input->samplesCounted(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Devices, ManualTriggerTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

// A client of its own on the module's shared stream, for what it has got by
// now: the module sends each frame to all its clients at once, so the newest
// that reached this one is also about the newest that reached the adaptor.
class SharedStreamWatch {
    using Frame = testsupport::Frame;  // as a plain client gets it

public:
    SharedStreamWatch(const DeviceCase& device, const std::string& address)
        : _device(device),
          _client(device.id == kColorDevice.id ? RtspClient::keyFrameColourDescription(address)
                                               : RtspClient::depthDescription(address)) {}

    // The number of the newest frame come by now; false when none came.
    bool newest(std::uint32_t& number) {
        Frame frame;
        if (!_client.pull(frame, 10 * GST_SECOND)) return false;
        _client.drain(5 * GST_MSECOND, frame);  // what queued here since the last look
        if (_device.id == kColorDevice.id) return colourFrameNumber(frame, number);
        number = depthFrameNumber(frame);
        return true;
    }

private:
    const DeviceCase& _device;
    RtspClient _client;
};

// The stream flows into the appsink's queue while nothing takes it: while
// the device is open with no acquisition, and while an acquisition waits for
// its trigger. Neither a start nor a trigger may be answered with the
// pictures queued before it, which show the scene as it was up to a queue
// ago and would be stamped as of now. A trigger gets the first picture that
// comes after it; a start may begin with the stream's current picture, the
// newest come, which may be one behind what this test's own client got.
struct FreshFrameCase {
    const char* name;
    DeviceCase device;
    standin::TriggerMode trigger;
};
void PrintTo(const FreshFrameCase& c, std::ostream* os) { *os << c.name; }

// Under every host kind: the waiting thread takes the driver section for
// each wait and asks the host with none held.
class FreshFrameTest : public HostKindStreamTest<OnHost<FreshFrameCase>> {};

TEST_P(FreshFrameTest, TheFirstFrameIsNoOlderThanTheNewestTheModuleHadSentBefore) {
    const FreshFrameCase& c = GetParam();
    constexpr int kWidth = 640, kHeight = 360;
    ModuleSimOptions options = moduleServing(c.device, kWidth, kHeight);
    options.shared = true;
    ModuleSim sim(options);
    auto input = openedVideoInput(c.device, sim.address());
    input->setTriggerMode(c.trigger);
    input->setFramesPerTrigger(3);
    const bool manual = c.trigger == standin::TriggerMode::Manual;
    if (manual) {
        ASSERT_TRUE(input->start());
    }
    SharedStreamWatch watch(c.device, sim.address());
    // Thrice what the queue holds arrives meanwhile.
    ASSERT_TRUE(waitForModuleFrames(sim.address(), 15, kPatience));
    std::uint32_t newestBefore = 0;
    ASSERT_TRUE(watch.newest(newestBefore));
    ASSERT_TRUE(manual ? input->trigger() : input->start());
    ASSERT_TRUE(acquiredAndStopped(*input, 3)) << messageDump();

    const std::vector<Frame> frames = input->takeFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(allSized(frames, kWidth, kHeight));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(c.device, frames, 0, 0, kWidth, kHeight, numbers));
    EXPECT_TRUE(increase(numbers));
    // Forward from the oldest allowed to the first delivered: a picture
    // queued before is behind it, and its distance wraps to nearly 65536.
    const std::uint32_t oldestAllowed = manual ? newestBefore : newestBefore - 1;
    EXPECT_LT(framesBetween(oldestAllowed, numbers.front()), 1000u)
        << "the first frame is " << numbers.front() << ", the module had sent " << newestBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Starts, FreshFrameTest,
                         testing::ValuesIn(underHostKinds(std::vector<FreshFrameCase>{
                             {"ColorTrigger", kColorDevice, standin::TriggerMode::Manual},
                             {"DepthTrigger", kDepthDevice, standin::TriggerMode::Manual},
                             {"ColorStartAfterAWhileOpen", kColorDevice, standin::TriggerMode::Immediate},
                             {"DepthStartAfterAWhileOpen", kDepthDevice, standin::TriggerMode::Immediate}})),
                         onHostTestName<FreshFrameCase>([](const testing::TestParamInfo<FreshFrameCase>& info) {
                             return std::string(info.param.name);
                         }));

std::uint64_t acquisitionThreadOfOneRun(standin::VideoInput& input, std::vector<std::string>& calls) {
    standin::clearJournal();
    input.setFramesPerTrigger(3);
    EXPECT_TRUE(input.start());
    EXPECT_TRUE(acquiredAndStopped(input, 3));
    std::uint64_t thread = 0;
    calls = acquisitionThreadCalls(standin::journal(), thread);
    input.takeFrames();
    return thread;
}

TEST_F(AcquisitionTest, OneDeliveringCycleFillsStampsDeliversAndCountsItsFrameUnderTheDriverSection) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    JournalScope journal;
    std::vector<std::string> calls;
    const std::uint64_t firstThread = acquisitionThreadOfOneRun(*input, calls);
    ASSERT_FALSE(calls.empty()) << "no frame was delivered";

    const std::vector<std::string> cycle = firstDeliveringCycle(calls);
    ASSERT_FALSE(cycle.empty()) << testing::PrintToString(calls);
    for (const char* once : {"enter", "newFrame", "fillImage", "stampTime", "deliverFrame", "countFrame", "leave"})
        EXPECT_EQ(countOf(cycle, once), 1u) << once << " in " << testing::PrintToString(cycle);
    // The stamp is the time after the fill; the host owns the frame once
    // delivered, so nothing touches it after; the count follows the delivery.
    EXPECT_TRUE(appearInOrder(cycle, {"enter", "newFrame", "fillImage", "getCurrentTime", "stampTime", "deliverFrame",
                                      "countFrame", "leave"}));

    std::vector<std::string> secondCalls;
    const std::uint64_t secondThread = acquisitionThreadOfOneRun(*input, secondCalls);
    ASSERT_FALSE(secondCalls.empty());
#if !defined(VISION_THREAD_MODEL_WIN32)
    EXPECT_NE(secondThread, firstThread) << "one thread per acquisition";
#else
    EXPECT_EQ(secondThread, firstThread) << "one thread per opened device";
#endif
}

}  // namespace
}  // namespace testsupport
