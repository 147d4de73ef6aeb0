// An open waits for the stream's packets, not for its first picture, and
// for at most the state time-out: a module that sends nothing fails the
// open with the time-out and with how far it got, and leaves no connection.
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::MessageKind;

// A module that stops sending (SIGUSR1) before a client comes also answers no
// request to set a stream up, as NeverAnswers.
enum class Silence { NeverAnswers, UdpBlocked };

struct SilentCase {
    const char* name;
    Silence silence;
    DeviceCase device;
    const char* reason;  // after "[device]: "
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentModuleTest : public StreamTest, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentModuleTest, OpenFailsWithTheTimeOutAndHowFarTheModuleGot) {
    const SilentCase& c = GetParam();
    std::unique_ptr<SilentRtspListener> listener;
    std::unique_ptr<ModuleSim> sim;
    std::string address;
    if (c.silence == Silence::NeverAnswers) {
        listener = std::make_unique<SilentRtspListener>();
        address = listener->address();
    } else {
        ModuleSimOptions options = moduleServing(kColorDevice, 640, 360);
        options.dropUdp = c.silence == Silence::UdpBlocked;
        sim = std::make_unique<ModuleSim>(options);
        address = sim->address();
    }
    auto input = videoInput(c.device, address);
    if (c.silence == Silence::UdpBlocked) {
        ASSERT_TRUE(input->setProperty("Transport", "UDP"));
    }
    capture.clear();

    EXPECT_FALSE(input->open());
    EXPECT_FALSE(input->isOpen());
    const std::string device = c.device.name;
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  warningLine("VisionAdaptor:openDevice", "gstreamer: failed to start stream (timeout) for " + device),
                  warningLine("VisionAdaptor:openDevice", "[" + device + "]: " + c.reason)}));
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(address) == 0; }, kPatience))
        << "the failed open keeps a connection";
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SilentModuleTest,
    testing::Values(SilentCase{"NeverAnswers", Silence::NeverAnswers, kColorDevice,
                               "The module did not set the stream up within 5 s."},
                    SilentCase{"UdpBlockedUnderUdp", Silence::UdpBlocked, kDepthDevice,
                               "The module set the stream up, but none of its packets came within 5 s. A path that "
                               "blocks UDP does that; with \"Transport\" \"Automatic\" or \"TCP\" the stream comes "
                               "over TCP."}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
