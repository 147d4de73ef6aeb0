// Under random loss of UDP packets no damaged or stale picture reaches the
// host: every delivered frame shows exactly what the module drew (depth
// sample for sample, colour by its frame-number code and tile colours), and
// each shows a newer frame than the one before. A picture decoded from
// incomplete data, or concealed from an older one, would fail the first
// check or the second.
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kColourWidth = 640, kColourHeight = 360;
// Small enough that a good share of its frames (some 20 packets each) come
// whole at 5 % loss; at the default size hardly one in ten thousand would.
constexpr int kDepthWidth = 160, kDepthHeight = 90;

struct LossRun {
    double lossPercent;
    DeviceCase device;
    std::size_t frames;
    int retransmissionMs = 0;  // > 0: the module sends lost packets again
};

std::string nameOf(const LossRun& run) {
    std::ostringstream name;
    name << (run.device.id == kColorDevice.id ? "Color" : "Depth") << "At" << run.lossPercent * 10 << "PerMille";
    if (run.retransmissionMs > 0) name << "Resent";
    return name.str();
}

void PrintTo(const LossRun& run, std::ostream* os) { *os << nameOf(run); }

// The frame number when the frame shows exactly what the module drew.
std::optional<std::uint32_t> intactNumber(const DeviceCase& device, const standin::Frame& frame) {
    if (device.id == kDepthDevice.id) return depthFrameNumber(frame, 0, 0);
    const std::optional<std::uint32_t> number = colorFrameNumber(frame, 0, 0, kColourWidth, kColourHeight);
    if (!number || !coloursMatch(frame, 0, 0, kColourWidth, kColourHeight)) return std::nullopt;
    return number;
}

// What a run of delivered frames shows: frames that fail the content check,
// frames not newer than the one before, and frame numbers skipped.
struct Tally {
    std::size_t damaged = 0, stale = 0, missing = 0;
};

Tally tally(const DeviceCase& device, const std::vector<standin::Frame>& frames) {
    Tally t;
    std::optional<std::uint32_t> last;
    for (const standin::Frame& frame : frames) {
        const std::optional<std::uint32_t> number = intactNumber(device, frame);
        if (!number) {
            ++t.damaged;
            continue;
        }
        if (last) {
            const std::uint32_t ahead = framesBetween(*last, *number);
            if (ahead == 0 || ahead >= 0x8000) {
                ++t.stale;
            } else {
                t.missing += ahead - 1;
            }
        }
        last = number;
    }
    return t;
}

// Both streams at the sizes above, over UDP losing `lossPercent` of the RTP
// packets; with `retransmissionMs` > 0 the module sends lost ones again.
ModuleSimOptions lossyModule(double lossPercent, int retransmissionMs) {
    ModuleSimOptions options = moduleServing(kColorDevice, kColourWidth, kColourHeight);
    options.depthSize = std::to_string(kDepthWidth) + "x" + std::to_string(kDepthHeight);
    options.lossPercent = lossPercent;
    options.retransmissionMs = retransmissionMs;
    return options;
}

class LossIntegrityTest : public StreamTest, public testing::WithParamInterface<LossRun> {};

TEST_P(LossIntegrityTest, NoDamagedAndNoStalePictureIsDelivered) {
    const LossRun& run = GetParam();
    ModuleSim sim(lossyModule(run.lossPercent, run.retransmissionMs));
    auto input = videoInput(run.device, sim.address());
    ASSERT_TRUE(input->setProperty("Transport", "UDP")) << "the loss is on UDP only";
    ASSERT_TRUE(input->open()) << messageDump();
    std::vector<standin::Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, run.frames, frames));

    const Tally t = tally(run.device, frames);
    EXPECT_EQ(t.damaged, 0u);
    EXPECT_EQ(t.stale, 0u);
    EXPECT_TRUE(allSized(frames, run.device.id == kColorDevice.id ? kColourWidth : kDepthWidth,
                         run.device.id == kColorDevice.id ? kColourHeight : kDepthHeight));
    if (run.retransmissionMs > 0) {
        // The plug-in took the offer with feedback and the lost packets came
        // again: without them some 30 % of the colour frames at 5 % loss, and
        // 20 % of the depth frames at 1 %, are left out.
        EXPECT_LE(t.missing * 10, run.frames) << t.missing << " frames left out";
    } else if (run.lossPercent >= 1) {
        // The loss was there, and pictures it touched were left out.
        EXPECT_GT(t.missing, 0u) << "no frame was lost on the way";
    }
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

// Every pipeline the plug-in builds takes the offer with feedback: after the
// module restarts under a running acquisition, what is lost still comes again.
TEST_F(StreamTest, AModuleThatResendsStillResendsAfterItRestartedMidAcquisition) {
    ModuleSim sim(lossyModule(5, 200));
    auto input = videoInput(kColorDevice, sim.address());
    ASSERT_TRUE(input->setProperty("Transport", "UDP"));
    ASSERT_TRUE(input->open()) << messageDump();
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    const std::string back = "Frames come from the module at " + sim.address() + " again";
    sim.kill();
    ASSERT_TRUE(waitUntil([&] { return countMessagesContaining("Reconnecting to the module") > 0; }, kPatience))
        << messageDump();
    sim.start();
    ASSERT_TRUE(waitUntil([&] { return countMessagesContaining(back) > 0; }, kPatience)) << messageDump();
    input->takeFrames();
    ASSERT_TRUE(input->waitForFrames(90, kPatience)) << messageDump();
    const std::vector<standin::Frame> frames = input->takeFrames();
    const Tally t = tally(kColorDevice, frames);
    EXPECT_EQ(t.damaged, 0u);
    EXPECT_EQ(t.stale, 0u);
    EXPECT_LE(t.missing * 10, frames.size()) << t.missing << " frames left out";
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

// Without the guard at the depayloader, a colour stream at 5 % loss
// delivered some 3 % of its frames as repeats of the picture before (a
// P-frame whose slices were lost, concealed by the decoder): enough frames
// there to see them.
std::vector<LossRun> runs() {
    std::vector<LossRun> all;
    for (double loss : {0.1, 1.0, 5.0})
        for (const DeviceCase& device : {kColorDevice, kDepthDevice})
            all.push_back({loss, device, loss >= 5 && device.id == kColorDevice.id ? 150u : 60u});
    all.push_back({5.0, kColorDevice, 150u, 200});
    all.push_back({1.0, kDepthDevice, 150u, 200});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Losses, LossIntegrityTest, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<LossRun>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace testsupport
