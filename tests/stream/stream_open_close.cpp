// Opening and closing devices against the simulated module: the negotiated
// size, the region of interest across opens, and when a close keeps the
// module connection.
#include <thread>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::MessageKind;

const char* const kKeepOpenWarning =
    "Keeping the connection open because property 'CloseConnectionOnStop' is 'Disabled'.";

class OpenTest : public StreamTest {};

// Sizes unlike the catalogue's, so that a written record shows.
TEST_F(OpenTest, NegotiatedSizeGoesIntoTheFormatRecordAndTheResolutionReadout) {
    ModuleSim sim(ModuleSimOptions{30, "640x360", "320x240", -1, {}});
    struct Row {
        DeviceCase device;
        int catalogueWidth, catalogueHeight, width, height;
    };
    for (const Row& row : {Row{kColorDevice, 1920, 1080, 640, 360}, Row{kDepthDevice, 480, 270, 320, 240}}) {
        SCOPED_TRACE(row.device.name);
        VisionDeviceFormat* record = formatRecord(row.device);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->getFormatWidth(), row.catalogueWidth);
        EXPECT_EQ(record->getFormatHeight(), row.catalogueHeight);

        auto input = openedVideoInput(row.device, sim.address());
        EXPECT_EQ(record->getFormatWidth(), row.width);
        EXPECT_EQ(record->getFormatHeight(), row.height);
        EXPECT_EQ(input->adaptor()->getMaxWidth(), row.width);
        EXPECT_EQ(input->adaptor()->getMaxHeight(), row.height);
        EXPECT_EQ(input->getProperty("Resolution"), std::to_string(row.width) + "x" + std::to_string(row.height));
        EXPECT_EQ(roiOf(*input), (Roi{0, 0, row.width, row.height})) << "the first open resets the region";
        EXPECT_TRUE(input->close());
    }
}

TEST_F(OpenTest, RegionIsResetOnTheFirstOpenAndOnASizeChange) {
    ModuleSim first(ModuleSimOptions{30, "", "320x240", -1, {}});
    ModuleSim second(ModuleSimOptions{30, "", "240x160", -1, {}});
    auto input = videoInput(kDepthDevice, first.address());
    input->setROI(10, 12, 50, 60);
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), (Roi{0, 0, 320, 240}));

    input->setROI(5, 6, 70, 80);
    ASSERT_TRUE(input->close());
    ASSERT_TRUE(input->setProperty("Ipv4Address", second.address()));
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), (Roi{0, 0, 240, 160}));
    EXPECT_EQ(formatRecord(kDepthDevice)->getFormatWidth(), 240);
    EXPECT_EQ(formatRecord(kDepthDevice)->getFormatHeight(), 160);
    EXPECT_EQ(input->getProperty("Resolution"), "240x160");
    EXPECT_TRUE(input->close());
}

TEST_F(OpenTest, RegionIsLeftAloneWhenTheSizeIsTheSameAndTheRecordIsWrittenAgain) {
    ModuleSim sim(ModuleSimOptions{30, "", "320x240", -1, {}});
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setROI(5, 6, 70, 80);
    ASSERT_TRUE(input->close());

    // Scribble over the record: the next open must write the size even though
    // it did not change.
    VisionDeviceFormat* record = formatRecord(kDepthDevice);
    record->setFormatWidth(17);
    record->setFormatHeight(19);
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), (Roi{5, 6, 70, 80}));
    EXPECT_EQ(record->getFormatWidth(), 320);
    EXPECT_EQ(record->getFormatHeight(), 240);
    EXPECT_TRUE(input->close());
}

TEST_F(OpenTest, RegionIsLeftAloneWhenResetIsDisabled) {
    ModuleSim first(ModuleSimOptions{30, "", "320x240", -1, {}});
    ModuleSim second(ModuleSimOptions{30, "", "240x160", -1, {}});
    auto input = videoInput(kDepthDevice, first.address());
    ASSERT_TRUE(input->setProperty("ResetROIOnResolutionChange", "Disabled"));
    input->setROI(5, 6, 70, 80);
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), (Roi{5, 6, 70, 80})) << "first open";
    EXPECT_EQ(formatRecord(kDepthDevice)->getFormatWidth(), 320);

    ASSERT_TRUE(input->close());
    ASSERT_TRUE(input->setProperty("Ipv4Address", second.address()));
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), (Roi{5, 6, 70, 80})) << "open with another size";
    EXPECT_EQ(formatRecord(kDepthDevice)->getFormatWidth(), 240);
    EXPECT_EQ(formatRecord(kDepthDevice)->getFormatHeight(), 160);
    EXPECT_TRUE(input->close());
}

TEST_F(OpenTest, OpeningAnOpenDeviceAnswersTrueAndBuildsNothing) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    ASSERT_EQ(establishedRtspConnections(sim.address()), 1);

    JournalScope journal;
    EXPECT_TRUE(input->adaptor()->openDevice());
    EXPECT_EQ(countOf(journal.calls(), "preOpenHook"), 0u);
    EXPECT_EQ(establishedRtspConnections(sim.address()), 1) << "no second pipeline";
    EXPECT_TRUE(input->close());
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
}

// ---- closing

struct CloseCase {
    const char* closeConnectionOnStop;
    bool stopBeforeClose;
    bool firstCloseResult;  // false: the connection stays for one more close
};

std::string PrintToString(const CloseCase& c) {
    return std::string(c.closeConnectionOnStop) + (c.stopBeforeClose ? "AfterStop" : "WithoutStop");
}

class CloseTest : public StreamTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, KeepsTheConnectionOnlyForTheCloseAfterAStopWhenDisabled) {
    const CloseCase& c = GetParam();
    ModuleSim sim;
    auto input = videoInput(kDepthDevice, sim.address());
    ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", c.closeConnectionOnStop));
    ASSERT_TRUE(input->open()) << messageDump();
    if (c.stopBeforeClose) {
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(1, kPatience)) << messageDump();
        ASSERT_TRUE(input->stop());
    }
    ASSERT_EQ(establishedRtspConnections(sim.address()), 1);
    capture.clear();

    EXPECT_EQ(input->close(), c.firstCloseResult);
    const std::size_t warnings = countMessages(MessageKind::Warning, "VisionAdaptor:closeDevice", kKeepOpenWarning);
    if (c.firstCloseResult) {
        EXPECT_EQ(warnings, 0u);
        EXPECT_TRUE(capture.lines().empty()) << messageDump();
        EXPECT_FALSE(input->isOpen());
        EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
        return;
    }
    EXPECT_EQ(warnings, 1u) << messageDump();
    EXPECT_TRUE(input->isOpen());
    EXPECT_EQ(establishedRtspConnections(sim.address()), 1) << "the pipeline is still there";

    EXPECT_TRUE(input->close()) << "the next close tears down";
    EXPECT_EQ(countMessages(MessageKind::Warning, "VisionAdaptor:closeDevice", kKeepOpenWarning), 1u);
    EXPECT_FALSE(input->isOpen());
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         testing::Values(CloseCase{"Disabled", true, false}, CloseCase{"Enabled", true, true},
                                         CloseCase{"Disabled", false, true}, CloseCase{"Enabled", false, true}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return PrintToString(info.param); });

class KeptConnectionTest : public StreamTest {};

// While no run pulls, the kept pipeline goes on queuing; the next run must
// find only the newest few samples and then go on with fresh ones.
TEST_F(KeptConnectionTest, NextAcquisitionTakesAtMostFiveQueuedSamplesThenFreshOnes) {
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
    ASSERT_TRUE(input->stop());
    ASSERT_FALSE(input->close());
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, before));

    // About thirty frames go by unpulled; then the module freezes, and what
    // was already on its way settles into the queue.
    std::this_thread::sleep_for(seconds(1));
    sim.pause();
    std::this_thread::sleep_for(milliseconds(500));

    ASSERT_TRUE(input->start());
    EXPECT_TRUE(input->waitForFrames(5, seconds(2))) << messageDump();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(input->framesAvailable(), 5u) << "a frozen module delivers only what was queued";
    std::vector<std::uint32_t> queued;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, queued));
    EXPECT_TRUE(stepsBy(queued, 1));
    ASSERT_FALSE(queued.empty());
    EXPECT_GT(framesBetween(before.back(), queued.front()), 5u) << "older samples were dropped";

    sim.resume();
    ASSERT_TRUE(input->waitForFrames(10, kPatience)) << messageDump();
    ASSERT_TRUE(input->stop());
    std::vector<std::uint32_t> fresh;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, fresh));
    EXPECT_TRUE(stepsBy(fresh, 1));
    EXPECT_GE(framesBetween(queued.back(), fresh.front()), 1u);
    EXPECT_LT(framesBetween(queued.back(), fresh.front()), 0x8000u) << "fresh frames come after the queued ones";
    EXPECT_FALSE(input->close());
    EXPECT_TRUE(input->close());
}

}  // namespace
}  // namespace testsupport
