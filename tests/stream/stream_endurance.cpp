// Long acquisitions at the module's rate: every frame acquired arrives whole
// and in order, from each device alone and from both devices of one module at
// once. The module's numbers may skip where a busy machine starved the frame
// loop (the adaptor keeps the newest samples), but none comes twice or late.
#include "Pattern.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;
using Reader = std::function<std::optional<std::uint32_t>(const Frame&)>;

constexpr std::size_t kFrames = 300;

// The full colour image is large; this crop holds just the frame-number code
// of a 1920 x 1080 image (blocks of 60 pixels, code rows 60 to 180).
constexpr int kCodeX = 70, kCodeY = 70, kCodeWidth = 1180, kCodeHeight = 100;

struct Stream {
    standin::VideoInput* input;
    Reader read;
    std::vector<std::uint32_t> numbers;
    std::string failure;
};

// Takes delivered frames as they come, so that only their numbers are kept,
// until every stream has `frames` of them or the time is up.
void collect(std::vector<Stream*> streams, std::size_t frames, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pending = [&] {
        for (Stream* s : streams)
            if (s->failure.empty() && s->numbers.size() < frames) return true;
        return false;
    };
    while (pending() && std::chrono::steady_clock::now() < deadline) {
        for (Stream* s : streams) {
            s->input->waitForFrames(1, milliseconds(20));
            for (const Frame& frame : s->input->takeFrames()) {
                const auto number = s->read(frame);
                if (!number && s->failure.empty())
                    s->failure = "frame " + std::to_string(s->numbers.size()) + " carries no readable number";
                if (number) s->numbers.push_back(*number);
            }
        }
    }
}

Reader depthReader() {
    return [](const Frame& f) { return depthFrameNumber(f, 0, 0); };
}

Reader colourCodeReader() {
    return [](const Frame& f) { return colorFrameNumber(f, kCodeX, kCodeY, 1920, 1080); };
}

void prepare(standin::VideoInput& input, const DeviceCase& device) {
    input.setFramesPerTrigger(int(kFrames));
    if (device.id == kColorDevice.id) input.setROI(kCodeX, kCodeY, kCodeWidth, kCodeHeight);
}

void expectAllInOrder(const Stream& stream, standin::VideoInput& input) {
    EXPECT_EQ(stream.failure, "");
    EXPECT_EQ(stream.numbers.size(), kFrames);
    EXPECT_TRUE(increase(stream.numbers)) << "in order, none repeated";
    EXPECT_EQ(input.samplesCounted(), kFrames);
}

class EnduranceTest : public StreamTest, public testing::WithParamInterface<DeviceCase> {};

TEST_P(EnduranceTest, ThreeHundredFramesAtThirtyPerSecondAllArriveInOrder) {
    const DeviceCase& device = GetParam();
    ModuleSim sim;
    auto input = openedVideoInput(device, sim.address());
    prepare(*input, device);
    Stream stream{input.get(), device.id == kDepthDevice.id ? depthReader() : colourCodeReader(), {}, {}};
    ASSERT_TRUE(input->start());
    collect({&stream}, kFrames, seconds(60));
    ASSERT_TRUE(input->waitUntilStopped(kPatience)) << messageDump();
    expectAllInOrder(stream, *input);
}

INSTANTIATE_TEST_SUITE_P(Devices, EnduranceTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

class BothDevicesTest : public StreamTest {};

TEST_F(BothDevicesTest, ColourAndDepthAcquireAtTheSameTimeFromOneModule) {
    ModuleSim sim;
    auto colour = openedVideoInput(kColorDevice, sim.address());
    auto depth = openedVideoInput(kDepthDevice, sim.address());
    EXPECT_EQ(establishedRtspConnections(sim.address()), 2);
    prepare(*colour, kColorDevice);
    prepare(*depth, kDepthDevice);
    Stream colourStream{colour.get(), colourCodeReader(), {}, {}};
    Stream depthStream{depth.get(), depthReader(), {}, {}};
    ASSERT_TRUE(colour->start());
    ASSERT_TRUE(depth->start());
    EXPECT_TRUE(colour->isRunning() && depth->isRunning());
    collect({&colourStream, &depthStream}, kFrames, seconds(60));
    ASSERT_TRUE(colour->waitUntilStopped(kPatience)) << messageDump();
    ASSERT_TRUE(depth->waitUntilStopped(kPatience)) << messageDump();
    {
        SCOPED_TRACE("colour");
        expectAllInOrder(colourStream, *colour);
    }
    {
        SCOPED_TRACE("depth");
        expectAllInOrder(depthStream, *depth);
    }
}

}  // namespace
}  // namespace testsupport
