// The region of interest changed while frames flow: the user may set any
// rectangle at any time, and the adaptor must cut every frame inside the
// image (the stand-in host refuses a rectangle outside it, where a real host
// would read memory that is not the frame). A region without a pixel stops
// the frames, says so once, and the frames come back with a region that has
// pixels again.
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;
using standin::MessageKind;

// One stream of padded rows for each device: depth sent padded by the
// module, colour padded by GStreamer's conversion (3 * 642 bytes a row).
struct RegionDeviceCase {
    DeviceCase device;
    int width, height;
};

void PrintTo(const RegionDeviceCase& c, std::ostream* os) { *os << c.device.name; }

// A region as set, and where the frames must be cut from it.
struct RegionStep {
    const char* what;
    Roi set;
    Roi cut;  // without a pixel: no frame at all
};

std::vector<RegionStep> stepsFor(int w, int h) {
    return {
        {"inside", {40, 90, 200, 100}, {40, 90, 200, 100}},
        {"partly right of and below the image", {w - 100, h - 60, 200, 150}, {w - 200, h - 150, 200, 150}},
        {"negative offsets", {-20, -10, 120, 130}, {0, 0, 120, 130}},
        {"larger than the image", {-5, 3, w + 100, h + 50}, {0, 0, w, h}},
        {"zero width", {10, 10, 0, 50}, {10, 10, 0, 50}},
        {"inside again", {40, 90, 200, 100}, {40, 90, 200, 100}},
    };
}

constexpr std::size_t kFramesPerStep = 3;

class RegionChangeTest : public StreamTest, public testing::WithParamInterface<RegionDeviceCase> {
protected:
    // Frames cut after the region became `roi`: the frame that may have read
    // the region just before the change is let go.
    static std::vector<Frame> framesAfterSetting(standin::VideoInput& input, const Roi& roi) {
        input.setROI(roi.x, roi.y, roi.width, roi.height);
        input.takeFrames();
        if (!input.waitForFrames(1, kPatience)) return {};
        input.takeFrames();
        if (!input.waitForFrames(kFramesPerStep, kPatience)) return {};
        return input.takeFrames();
    }

    void expectCutAt(const std::vector<Frame>& frames, const Roi& cut) {
        const RegionDeviceCase& c = GetParam();
        ASSERT_GE(frames.size(), kFramesPerStep) << messageDump();
        EXPECT_TRUE(allSized(frames, cut.width, cut.height));
        if (c.device.id == kDepthDevice.id) {
            std::vector<std::uint32_t> numbers;
            EXPECT_TRUE(depthFrameNumbers(frames, cut.x, cut.y, numbers)) << "every sample from where it lies";
            EXPECT_TRUE(increase(numbers));
            return;
        }
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(coloursMatch(frames[i], cut.x, cut.y, c.width, c.height)) << "frame " << i;
    }

    // With a region without a pixel, samples are still taken and counted,
    // but not one frame reaches the host.
    void expectNoFrames(standin::VideoInput& input, const Roi& roi) {
        input.setROI(roi.x, roi.y, roi.width, roi.height);
        ASSERT_TRUE(
            waitUntil([&] { return hasMessage(MessageKind::Warning, "VisionAdaptor:sendFrame", emptyRegionText(roi)); },
                      kPatience))
            << messageDump();
        input.takeFrames();
        const std::uint64_t counted = input.samplesCounted();
        ASSERT_TRUE(waitUntil([&] { return input.samplesCounted() >= counted + 10; }, kPatience));
        EXPECT_EQ(input.framesAvailable(), 0u);
    }

    std::string emptyRegionText(const Roi& roi) const {
        const RegionDeviceCase& c = GetParam();
        return "[" + std::string(c.device.name) + "]: The region of interest (x " + std::to_string(roi.x) + ", y " +
               std::to_string(roi.y) + ", width " + std::to_string(roi.width) + ", height " +
               std::to_string(roi.height) + ") holds no pixel of the " + std::to_string(c.width) + " x " +
               std::to_string(c.height) + " image; no frame is delivered until it does.";
    }
};

TEST_P(RegionChangeTest, EveryFrameIsCutInsideTheImageWhateverRegionIsSetWhileRunning) {
    const RegionDeviceCase& c = GetParam();
    ModuleSim sim(moduleServing(c.device, c.width, c.height, DepthLayout::Padded));
    auto input = openedVideoInput(c.device, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(1, kPatience)) << messageDump();

    const std::vector<RegionStep> steps = stepsFor(c.width, c.height);
    for (const RegionStep& step : steps) {
        SCOPED_TRACE(std::string(step.what) + ": set " + testing::PrintToString(step.set));
        if (step.cut.width <= 0 || step.cut.height <= 0) {
            ASSERT_NO_FATAL_FAILURE(expectNoFrames(*input, step.set));
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(expectCutAt(framesAfterSetting(*input, step.set), step.cut));
    }
    EXPECT_TRUE(input->stop());

    EXPECT_EQ(countMessagesContaining("holds no pixel"), 1u) << "told once in the run\n" << messageDump();
    EXPECT_EQ(countErrors(), 0u) << "the host refused no rectangle\n" << messageDump();
}

INSTANTIATE_TEST_SUITE_P(Devices, RegionChangeTest,
                         testing::Values(RegionDeviceCase{kColorDevice, 642, 362},
                                         RegionDeviceCase{kDepthDevice, 481, 271}),
                         [](const testing::TestParamInfo<RegionDeviceCase>& info) {
                             return info.param.device.id == kColorDevice.id ? "Color" : "Depth";
                         });

}  // namespace
}  // namespace testsupport
