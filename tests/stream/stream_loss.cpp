// The user is told when the stream goes during an acquisition: a module
// that dies, or one that stays connected and stops sending. The acquisition
// keeps running; when frames come back, the user is told that too, and the
// frames are whole and in order again.
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;
using standin::MessageKind;
using Clock = std::chrono::steady_clock;

constexpr const char* kSendFrameId = "VisionAdaptor:sendFrame";
// The loss is told after two seconds without a sample; a little more for
// the last pull's wait and a busy machine.
constexpr milliseconds kLossToldWithin{3000};

std::string lossText(const DeviceCase& device, const std::string& address) {
    return "[" + std::string(device.name) + "]: Lost the stream from the module at " + address +
           ": no frame came for 2 seconds.";
}

// A stream the pipeline saw end or fail, with what GStreamer said after it.
std::string failedPrefix(const DeviceCase& device, const std::string& address) {
    return "[" + std::string(device.name) + "]: Lost the stream from the module at " + address + ": ";
}

std::string backPrefix(const DeviceCase& device, const std::string& address) {
    return "[" + std::string(device.name) + "]: Frames come from the module at " + address + " again, after ";
}

class StreamLossTest : public AcquiringStreamTest<DeviceStreamTest> {
protected:
    std::string loss() const { return lossText(GetParam(), sim->address()); }
    std::string back() const { return backPrefix(GetParam(), sim->address()); }
    std::size_t lossesTold() const { return countMessages(MessageKind::Warning, kSendFrameId, loss()); }
    std::size_t failuresTold() const {
        return countMessagesContaining(failedPrefix(GetParam(), sim->address())) - lossesTold();
    }
    std::size_t returnsTold() const { return countMessagesContaining(back()); }

    // Waits for the loss to be told and returns how long after `since` it
    // was seen; fails the test when it was not told in time.
    milliseconds lossToldAfter(Clock::time_point since) {
        const bool told = waitUntil([&] { return lossesTold() > 0; }, kLossToldWithin + milliseconds(500));
        const auto after = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
        EXPECT_TRUE(told) << messageDump();
        return after;
    }

    std::vector<std::uint32_t> intactNumbers(const std::vector<Frame>& frames) {
        std::vector<std::uint32_t> numbers;
        EXPECT_TRUE(intactFrameNumbers(GetParam(), frames, 0, 0, kColourWidth, kColourHeight, numbers));
        return numbers;
    }
};

// The pipeline sees the connection go, and the user hears what GStreamer
// said about it, once, not a promise that frames will come.
TEST_P(StreamLossTest, ModuleKilledDuringAnAcquisitionIsToldWithItsCauseWithinThreeSeconds) {
    EXPECT_EQ(failuresTold(), 0u) << "told while frames came";
    sim->kill();
    const auto since = Clock::now();
    const bool told = waitUntil([&] { return failuresTold() > 0; }, kLossToldWithin + milliseconds(500));
    EXPECT_TRUE(told) << messageDump();
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(Clock::now() - since), kLossToldWithin);
    EXPECT_TRUE(input->isRunning()) << "the acquisition goes on";
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, milliseconds(5000)));
    EXPECT_EQ(failuresTold(), 1u) << messageDump();
    EXPECT_EQ(lossesTold(), 0u) << "a failure the pipeline reported is no late frame";
    EXPECT_EQ(countMessagesContaining("takes frames again as soon as they come"), 0u);
    EXPECT_EQ(returnsTold(), 0u);
}

TEST_P(StreamLossTest, StalledModuleIsToldAndSoAreItsFramesWhenTheyComeBack) {
    sim->toggleStall();
    const milliseconds after = lossToldAfter(Clock::now());
    EXPECT_LE(after, kLossToldWithin);
    const std::vector<std::uint32_t> before = intactNumbers(input->takeFrames());
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(increase(before));
    EXPECT_EQ(returnsTold(), 0u);

    sim->toggleStall();
    ASSERT_TRUE(waitUntil([&] { return returnsTold() > 0; }, kPatience)) << messageDump();
    ASSERT_TRUE(input->waitForFrames(10, kPatience)) << messageDump();
    EXPECT_TRUE(input->stop());
    const std::vector<std::uint32_t> resumed = intactNumbers(input->takeFrames());
    ASSERT_FALSE(resumed.empty());
    EXPECT_TRUE(increase(resumed));
    EXPECT_GT(framesBetween(before.back(), resumed.front()), 0u) << "frames from before the stall came again";
    EXPECT_LT(framesBetween(before.back(), resumed.front()), 0x8000u) << "frames from before the stall came again";

    EXPECT_EQ(lossesTold(), 1u) << messageDump();
    EXPECT_EQ(returnsTold(), 1u) << messageDump();
}

INSTANTIATE_TEST_SUITE_P(Devices, StreamLossTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

}  // namespace
}  // namespace testsupport
