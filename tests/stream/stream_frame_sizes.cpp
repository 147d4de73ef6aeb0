// Frames of every size and row layout reach the host whole: sizes whose rows
// GStreamer pads to 4-byte words (colour decoded and converted; depth sent
// padded by the module), the same sizes packed tightly, odd sizes, and a
// tiny one. Each acquisition delivers all the frames it asks for, in order,
// depth bit-exact and colour within the codec's tolerance.
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;

struct SizeCase {
    const char* name;
    DeviceCase device;
    int width, height;
    DepthLayout layout;  // depth only: how the module lays out its rows
    int fps;             // lower for large colour pictures, so a slow machine keeps up
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

ModuleSimOptions moduleFor(const SizeCase& c) {
    ModuleSimOptions options = moduleServing(c.device, c.width, c.height, c.layout);
    options.fps = c.fps;
    return options;
}

constexpr std::uint32_t kFrames = 5;

class FrameSizeLayoutTest : public StreamTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(FrameSizeLayoutTest, EveryFrameArrivesWholeAndInOrder) {
    const SizeCase& c = GetParam();
    ModuleSim sim(moduleFor(c));
    auto input = openedVideoInput(c.device, sim.address());
    ASSERT_EQ(roiOf(*input), (Roi{0, 0, c.width, c.height})) << "the region follows the stream's size";
    std::vector<Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, kFrames, frames));
    EXPECT_TRUE(allSized(frames, c.width, c.height));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(c.device, frames, 0, 0, c.width, c.height, numbers));
    EXPECT_TRUE(increase(numbers));
    EXPECT_EQ(input->framesAcquired(), kFrames);
    EXPECT_EQ(input->samplesCounted(), kFrames);
    EXPECT_EQ(countMessagesContaining("Image buffer"), 0u) << messageDump();
    EXPECT_EQ(countErrors(), 0u) << messageDump();

    // Tearing the live pipeline down must not wait for a preroll that the
    // paused server will never send.
    input.reset();
    EXPECT_EQ(countMessagesContaining("Failed to change pipeline state"), 0u) << messageDump();
}

// Colour rows are padded whenever 3 * width is not a multiple of 4: 1918
// and 642 are even sizes that travel in 4:2:0, 641 x 361 and 161 x 61 odd
// ones in 4:4:4. Depth rows are padded when the width is odd and the module
// sends them padded; at 480 the padded layout is the tight one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameSizeLayoutTest,
    testing::Values(SizeCase{"Color1918x1080", kColorDevice, 1918, 1080, DepthLayout::Tight, 10},
                    SizeCase{"Color642x362", kColorDevice, 642, 362, DepthLayout::Tight, 30},
                    SizeCase{"Color641x361", kColorDevice, 641, 361, DepthLayout::Tight, 30},
                    SizeCase{"Color161x61", kColorDevice, 161, 61, DepthLayout::Tight, 30},
                    SizeCase{"Depth481x271Tight", kDepthDevice, 481, 271, DepthLayout::Tight, 30},
                    SizeCase{"Depth481x271Padded", kDepthDevice, 481, 271, DepthLayout::Padded, 30},
                    SizeCase{"Depth480x270Padded", kDepthDevice, 480, 270, DepthLayout::Padded, 30},
                    SizeCase{"Depth3x2Tight", kDepthDevice, 3, 2, DepthLayout::Tight, 30},
                    SizeCase{"Depth3x2Padded", kDepthDevice, 3, 2, DepthLayout::Padded, 30}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
