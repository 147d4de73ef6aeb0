// "Transport" over paths that lose or block UDP: "Automatic" gets through a
// path that drops UDP by falling back to TCP, "TCP" carries every frame
// whole where UDP loses packets, and "UDP" stays UDP (where nothing of it
// arrives the open fails: stream_open_waits.cpp).
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kColourWidth = 640, kColourHeight = 360;
constexpr std::size_t kFrames = 30;

struct TransportCase {
    const char* name;
    const char* transport;
    bool dropUdp;        // the path carries no UDP at all
    double lossPercent;  // of the RTP packets over UDP
};

struct TransportRun {
    TransportCase path;
    DeviceCase device;
};

std::string nameOf(const TransportRun& run) {
    return std::string(run.path.name) + (run.device.id == kColorDevice.id ? "Color" : "Depth");
}

void PrintTo(const TransportRun& run, std::ostream* os) { *os << nameOf(run); }

class TransportTest : public StreamTest, public testing::WithParamInterface<TransportRun> {
protected:
    ModuleSimOptions moduleOptions() const {
        ModuleSimOptions options = moduleServing(kColorDevice, 640, 360);
        options.dropUdp = GetParam().path.dropUdp;
        options.lossPercent = GetParam().path.lossPercent;
        return options;
    }
};

TEST_P(TransportTest, OpensAndDeliversWholeFramesInOrder) {
    const TransportRun& run = GetParam();
    ModuleSim sim(moduleOptions());
    auto input = videoInput(run.device, sim.address());
    ASSERT_TRUE(input->setProperty("Transport", run.path.transport));
    EXPECT_EQ(input->getProperty("Transport"), run.path.transport);

    ASSERT_TRUE(input->open()) << messageDump();
    std::vector<standin::Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, kFrames, frames));
    std::vector<std::uint32_t> numbers;
    EXPECT_TRUE(intactFrameNumbers(run.device, frames, 0, 0, kColourWidth, kColourHeight, numbers));
    EXPECT_TRUE(increase(numbers)) << "frames out of order";
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

const TransportCase kPaths[] = {
    {"AutomaticWhereUdpIsDropped", "Automatic", true, 0},
    {"TcpAtFivePercentLoss", "TCP", false, 5},
    {"UdpWhereNothingIsLost", "UDP", false, 0},
};

std::vector<TransportRun> runs() {
    std::vector<TransportRun> all;
    for (const TransportCase& path : kPaths)
        for (const DeviceCase& device : {kColorDevice, kDepthDevice}) all.push_back({path, device});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Paths, TransportTest, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<TransportRun>& info) { return nameOf(info.param); });

// The transport is taken when the device opens, like the address.
TEST_F(StreamTest, TransportSetWhileOpenAppliesAtTheNextOpen) {
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = openedVideoInput(kDepthDevice, sim.address());
    capture.clear();
    ASSERT_TRUE(input->setProperty("Transport", "TCP"));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{warningLine(
                                   "VisionPropSetListener:applyValue",
                                   "To apply changes to property 'Transport', close then reopen the connection.")}));
    EXPECT_TRUE(input->close());
}

}  // namespace
}  // namespace testsupport
