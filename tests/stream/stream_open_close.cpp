// Opening and closing devices against the simulated module: the negotiated
// size, the region of interest across opens, and when a close keeps the
// module connection.
#include <memory>

#include "RtspClient.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

const char* const kKeepOpenWarning =
    "Keeping the connection open because property 'CloseConnectionOnStop' is 'Disabled'.";

class OpenTest : public HostKindStreamTest<HostKindCase> {};

// Sizes unlike the catalogue's, so that a written record shows.
TEST_P(OpenTest, NegotiatedSizeGoesIntoTheFormatRecordAndTheResolutionReadout) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    options.depthSize = "320x240";
    ModuleSim sim(options);
    struct Row {
        DeviceCase device;
        int catalogueWidth, catalogueHeight, width, height;
    };
    for (const Row& row : {Row{kColorDevice, 1920, 1080, 640, 360}, Row{kDepthDevice, 480, 270, 320, 240}}) {
        SCOPED_TRACE(row.device.name);
        vision::VisionDeviceFormat* record = formatRecord(row.device);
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

// ---- the region of interest across opens

// A setting of "ResetROIOnResolutionChange" (none: the initial "Enabled"),
// whether it is taken, the size the second open negotiates, and the region
// each open leaves.
struct RoiCase {
    const char* name;
    const char* resetSetting;
    bool accepted;
    bool sizeChanges;  // the second open meets 240x160, else 320x240 again
    Roi afterFirstOpen;
    Roi afterSecondOpen;
};

void PrintTo(const RoiCase& c, std::ostream* os) { *os << c.name; }

constexpr Roi kBeforeFirstOpen{10, 12, 50, 60};
constexpr Roi kBeforeSecondOpen{5, 6, 70, 80};
constexpr Roi kWhole320x240{0, 0, 320, 240};
constexpr Roi kWhole240x160{0, 0, 240, 160};

class RegionAcrossOpensTest : public HostKindStreamTest<OnHost<RoiCase>> {};

// The first open counts as a size change. The second open compares with
// the size the first negotiated, not with the format record, which it
// writes again whether or not the size changed.
TEST_P(RegionAcrossOpensTest, IsResetOnASizeChangeOnlyWhenTheSettingSaysSo) {
    const RoiCase& c = GetParam();
    ModuleSim first(moduleServing(kDepthDevice, 320, 240));
    std::unique_ptr<ModuleSim> second;
    if (c.sizeChanges) second = std::make_unique<ModuleSim>(moduleServing(kDepthDevice, 240, 160));
    auto input = videoInput(kDepthDevice, first.address());
    if (c.resetSetting != nullptr) {
        // Away from the initial value and back, so that a refused set shows.
        ASSERT_TRUE(input->setProperty("ResetROIOnResolutionChange", "Disabled"));
        ASSERT_TRUE(input->setProperty("ResetROIOnResolutionChange", "Enabled"));
        EXPECT_EQ(input->setProperty("ResetROIOnResolutionChange", c.resetSetting), c.accepted);
    }
    input->setROI(kBeforeFirstOpen.x, kBeforeFirstOpen.y, kBeforeFirstOpen.width, kBeforeFirstOpen.height);
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), c.afterFirstOpen) << "first open";
    vision::VisionDeviceFormat* record = formatRecord(kDepthDevice);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getFormatWidth(), 320);
    EXPECT_EQ(record->getFormatHeight(), 240);

    input->setROI(kBeforeSecondOpen.x, kBeforeSecondOpen.y, kBeforeSecondOpen.width, kBeforeSecondOpen.height);
    ASSERT_TRUE(input->close());
    record->setFormatWidth(17);
    record->setFormatHeight(19);
    if (second) {
        ASSERT_TRUE(input->setProperty("Ipv4Address", second->address()));
    }
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(roiOf(*input), c.afterSecondOpen) << "second open";
    const Roi whole = c.sizeChanges ? kWhole240x160 : kWhole320x240;
    EXPECT_EQ(record->getFormatWidth(), whole.width);
    EXPECT_EQ(record->getFormatHeight(), whole.height);
    EXPECT_EQ(input->getProperty("Resolution"), std::to_string(whole.width) + "x" + std::to_string(whole.height));
    EXPECT_TRUE(input->close());
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionAcrossOpensTest,
                         testing::ValuesIn(underHostKinds(std::vector<RoiCase>{
                             {"InitialSettingSizeChanges", nullptr, true, true, kWhole320x240, kWhole240x160},
                             {"InitialSettingSameSize", nullptr, true, false, kWhole320x240, kBeforeSecondOpen},
                             {"EnabledSizeChanges", "Enabled", true, true, kWhole320x240, kWhole240x160},
                             {"DisabledSizeChanges", "Disabled", true, true, kBeforeFirstOpen, kBeforeSecondOpen},
                             {"DisabledSameSize", "Disabled", true, false, kBeforeFirstOpen, kBeforeSecondOpen},
                             {"RefusedLowerCase", "disabled", false, true, kWhole320x240, kWhole240x160},
                             {"RefusedEmpty", "", false, true, kWhole320x240, kWhole240x160}})),
                         onHostTestName<RoiCase>([](const testing::TestParamInfo<RoiCase>& info) {
                             return std::string(info.param.name);
                         }));

TEST_P(OpenTest, OpeningAnOpenDeviceAnswersTrueAndBuildsNothing) {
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

// A setting of "CloseConnectionOnStop" (none: the initial "Disabled"),
// whether it is taken, whether an acquisition ran and stopped before the
// close, and whether that close keeps the connection for one more close.
struct CloseCase {
    const char* name;
    const char* closeConnectionOnStop;
    bool accepted;
    bool stopBeforeClose;
    bool keeps;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseTest : public HostKindStreamTest<OnHost<CloseCase>> {};

TEST_P(CloseTest, KeepsTheConnectionOnlyForTheCloseAfterAStopWhenDisabled) {
    const CloseCase& c = GetParam();
    ModuleSim sim;
    auto input = videoInput(kDepthDevice, sim.address());
    if (c.closeConnectionOnStop != nullptr) {
        // Away from the initial value and back, so that a refused set shows.
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Disabled"));
        EXPECT_EQ(input->setProperty("CloseConnectionOnStop", c.closeConnectionOnStop), c.accepted);
    }
    ASSERT_TRUE(input->open()) << messageDump();
    if (c.stopBeforeClose) {
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(1, kPatience)) << messageDump();
        ASSERT_TRUE(input->stop());
    }
    ASSERT_EQ(establishedRtspConnections(sim.address()), 1);
    capture.clear();

    EXPECT_EQ(input->close(), !c.keeps);
    const std::vector<std::string> keepOpen{warningLine("VisionAdaptor:closeDevice", kKeepOpenWarning)};
    EXPECT_EQ(capture.lines(), c.keeps ? keepOpen : std::vector<std::string>{});
    if (c.keeps) {
        EXPECT_TRUE(input->isOpen());
        EXPECT_EQ(establishedRtspConnections(sim.address()), 1) << "the pipeline is still there";
        EXPECT_TRUE(input->close()) << "the next close tears down";
        EXPECT_EQ(capture.lines(), keepOpen) << "no second warning";
    }
    EXPECT_FALSE(input->isOpen());
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         testing::ValuesIn(underHostKinds(std::vector<CloseCase>{
                             {"InitialSettingAfterStop", nullptr, true, true, true},
                             {"DisabledAfterStop", "Disabled", true, true, true},
                             {"EnabledAfterStop", "Enabled", true, true, false},
                             {"DisabledWithoutStop", "Disabled", true, false, false},
                             {"EnabledWithoutStop", "Enabled", true, false, false},
                             {"RefusedLowerCaseAfterStop", "enabled", false, true, true},
                             {"RefusedNumberAfterStop", "1", false, true, true}})),
                         onHostTestName<CloseCase>([](const testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         }));

INSTANTIATE_TEST_SUITE_P(HostKinds, OpenTest, testing::ValuesIn(hostKinds()), hostKindTestName);

class KeptConnectionTest : public StreamTest {};

// While no acquisition runs, the kept pipeline goes on queuing, at most a
// few samples. The next acquisition must not begin with them: they show the
// scene as it was before its start. It begins with the first frame that
// comes after. The module shares its stream, so that a client of this test
// sees the numbers the adaptor gets.
TEST_F(KeptConnectionTest, NextAcquisitionBeginsWithTheFramesThatComeAfterItsStart) {
    ModuleSimOptions options;
    options.shared = true;
    ModuleSim sim(options);
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
    ASSERT_TRUE(input->stop());
    ASSERT_FALSE(input->close());
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, before));
    ASSERT_FALSE(before.empty());

    // Thrice what the queue holds goes by unpulled; then the module freezes,
    // and the watcher takes what was still on its way, up to the last frame
    // sent.
    RtspClient watcher(RtspClient::depthDescription(sim.address()));
    Frame latest;
    do {
        ASSERT_TRUE(watcher.pull(latest)) << "the module sent no frame";
    } while (framesBetween(before.back(), depthFrameNumber(latest)) < 15);
    sim.pause();
    watcher.drain(2 * GST_SECOND, latest);
    const std::uint32_t newest = depthFrameNumber(latest);

    // Everything queued came before the start: a frozen module gives the new
    // acquisition nothing.
    ASSERT_TRUE(input->start());
    EXPECT_FALSE(input->waitForFrames(1, seconds(1))) << "a frame from before the start was delivered";
    std::vector<std::uint32_t> queued;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, queued));
    EXPECT_TRUE(queued.empty()) << testing::PrintToString(queued);

    sim.resume();
    ASSERT_TRUE(input->waitForFrames(10, kPatience)) << messageDump();
    ASSERT_TRUE(input->stop());
    std::vector<std::uint32_t> fresh;
    ASSERT_TRUE(depthFrameNumbers(input->takeFrames(), 0, 0, fresh));
    EXPECT_TRUE(increase(fresh));
    ASSERT_FALSE(fresh.empty());
    EXPECT_GE(framesBetween(newest, fresh.front()), 1u);
    EXPECT_LT(framesBetween(newest, fresh.front()), 0x8000u) << "the frames come from after the start";
    EXPECT_FALSE(input->close());
    EXPECT_TRUE(input->close());
}

}  // namespace
}  // namespace testsupport
