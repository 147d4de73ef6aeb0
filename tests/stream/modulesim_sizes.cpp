// Frame sizes of the simulated module as a plain GStreamer client receives
// them: odd and small sizes, sizes whose RGB rows GStreamer pads to whole
// 4-byte words, and depth buffers packed tightly or with padded rows.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <ostream>
#include <string>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "RtspClient.h"

namespace testsupport {
namespace {

constexpr int kFramesPerCase = 5;

struct Size {
    int w, h;
    std::string text() const { return std::to_string(w) + "x" + std::to_string(h); }
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.text(); }

// Colour: even sizes travel in 4:2:0, odd ones in 4:4:4; 1918, 1282 and 642
// are even but give RGB rows that are not whole 4-byte words; 160x60 is the
// smallest picture that holds the frame-number code and its tiles.
class ColourSizeTest : public ::testing::TestWithParam<Size> {};

TEST_P(ColourSizeTest, ArrivesWithTheAnnouncedCapsAndDecodableContent) {
    const Size size = GetParam();
    ModuleSimOptions options;
    options.colorSize = size.text();
    ModuleSim sim(options);
    RtspClient client(RtspClient::colourDescription(sim.address()));
    expectConsecutiveColour(client, kFramesPerCase, size.w, size.h);
}

INSTANTIATE_TEST_SUITE_P(ModuleSim, ColourSizeTest,
                         ::testing::Values(Size{1918, 1080}, Size{1282, 720}, Size{642, 362}, Size{641, 361},
                                           Size{160, 60}, Size{161, 61}),
                         [](const ::testing::TestParamInfo<Size>& info) { return info.param.text(); });

struct DepthCase {
    Size size;
    DepthLayout layout;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.size.text() << (c.layout == DepthLayout::Tight ? " tight" : " padded");
}

// Depth: every sample bit-exact, the rows as the layout lays them out (the
// padding holding the module's junk value), down to a 3 x 2 image.
class DepthSizeTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthSizeTest, ArrivesBitExactInTheLayoutsRows) {
    const DepthCase c = GetParam();
    ModuleSimOptions options;
    options.depthSize = c.size.text();
    options.depthLayout = c.layout;
    ModuleSim sim(options);
    RtspClient client(RtspClient::depthDescription(sim.address()));
    expectConsecutiveDepth(client, kFramesPerCase, c.size.w, c.size.h, c.layout);
}

std::vector<DepthCase> depthCases() {
    std::vector<DepthCase> cases;
    for (Size size : {Size{481, 271}, Size{480, 270}, Size{160, 120}, Size{3, 2}})
        for (DepthLayout layout : {DepthLayout::Tight, DepthLayout::Padded}) cases.push_back({size, layout});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ModuleSim, DepthSizeTest, ::testing::ValuesIn(depthCases()),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                             return info.param.size.text() +
                                    (info.param.layout == DepthLayout::Tight ? "_tight" : "_padded");
                         });

// Both layouts announce the same caps; only the buffers differ, and nothing
// in a tight buffer (no meta) tells a receiver that its rows are packed.
TEST(ModuleSimLayouts, SameCapsForBothLayoutsOnlyThePaddedBufferFillsThem) {
    ModuleSimOptions options;
    options.depthSize = "481x271";
    ModuleSim tight(options);
    options.depthLayout = DepthLayout::Padded;
    ModuleSim padded(options);
    RtspClient tightClient(RtspClient::depthDescription(tight.address()));
    RtspClient paddedClient(RtspClient::depthDescription(padded.address()));
    Frame t, p;
    ASSERT_TRUE(tightClient.pull(t));
    ASSERT_TRUE(paddedClient.pull(p));
    EXPECT_EQ(t.capsStride, 964u);
    EXPECT_EQ(p.capsStride, 964u);
    EXPECT_EQ(p.bytes.size(), p.capsSize);
    EXPECT_EQ(t.bytes.size(), 962u * 271u);
    EXPECT_EQ(t.metaStride, -1);
    EXPECT_EQ(p.metaStride, -1);
}

}  // namespace
}  // namespace testsupport
