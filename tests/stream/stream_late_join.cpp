// Joining a colour stream that is already running: the module's shared mode
// gives the adaptor the stream another client has watched for a second, so
// the adaptor comes in between two key frames of a long interval. A decoder
// that started there would hand on grey or smeared pictures; every frame the
// host gets must be a whole picture. The open plays before that picture
// comes, so its size arrives with it and restarts the acquisition: under
// every host kind, one that answers the restart on the acquisition thread
// included.
#include <gst/gst.h>

#include "ModuleContent.h"
#include "RtspClient.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr int kKeyFrameInterval = 250;  // over 8 s at 30 frames per second

class LateJoinTest : public HostKindStreamTest<HostKindCase> {};

TEST_P(LateJoinTest, ColourJoinedBetweenKeyFramesDeliversOnlyWholePictures) {
    ModuleSim sim(sharedColourModule(kWidth, kHeight, kKeyFrameInterval));
    RtspClient first(RtspClient::colourDescription(sim.address()));
    const std::uint32_t firstSaw = expectConsecutiveColour(first, 30, kWidth, kHeight);
    ASSERT_FALSE(HasFailure()) << "the first client did not get the stream";

    auto input = openedVideoInput(kColorDevice, sim.address());
    std::vector<standin::Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, 10, frames));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(kColorDevice, frames, 0, 0, kWidth, kHeight, numbers)) << "a concealed picture";
    EXPECT_TRUE(increase(numbers));
    EXPECT_GT(numbers.front(), firstSaw) << "the adaptor joined the running stream, not one of its own";
    // The adaptor asks for a key frame when it joins; waiting for the
    // interval's next one would take seconds.
    EXPECT_LT(numbers.front(), std::uint32_t(kKeyFrameInterval)) << "the key frame came from the interval";
}

INSTANTIATE_TEST_SUITE_P(HostKinds, LateJoinTest, testing::ValuesIn(hostKinds()), hostKindTestName);

}  // namespace
}  // namespace testsupport
