// Faults of the network between the simulated module and its clients, and a
// module that asks for credentials, as plain GStreamer clients see them over
// real RTSP: random loss of RTP packets over UDP, a path that drops UDP, and
// Basic and Digest authentication. Also what the module refuses on its
// command line for these modes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "RtspClient.h"

namespace testsupport {
namespace {

constexpr int kDepthW = 160, kDepthH = 90;

// Depth over the given transports, the RTP packets watched where they enter
// the depayloader. The jitter buffer waits long enough that on loopback
// nothing arrives too late for it: what is missing was not sent.
std::string depthOver(const std::string& address, const std::string& protocols, const std::string& more = "") {
    return "rtspsrc location=rtsp://" + address + "/depth latency=200 protocols=" + protocols + " " + more +
           " ! rtpgstdepay name=depay ! appsink name=sink caps=video/x-raw,format=GRAY16_LE";
}

// The sequence numbers of the RTP packets a client received. The numbers
// live with the client's probe, which may still run while the log goes.
class SequenceLog {
public:
    explicit SequenceLog(RtspClient& client) : _numbers(std::make_shared<Numbers>()) {
        EXPECT_TRUE(client.probe("depay", "sink", GST_PAD_PROBE_TYPE_BUFFER, &SequenceLog::onPacket,
                                 new std::shared_ptr<Numbers>(_numbers), &SequenceLog::release));
    }

    // Waits until `count` packets came; false when they did not within 20 s.
    bool waitFor(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    size_t received() const { return copy().size(); }
    // Sequence numbers from `first` to `last` that never came. Losses make
    // the module start at 0, so within a short run they do not wrap.
    std::set<unsigned> missing(unsigned first, unsigned last) const {
        const std::set<unsigned> numbers = copy();
        std::set<unsigned> gaps;
        for (unsigned n = first; n <= last; ++n)
            if (numbers.count(n) == 0) gaps.insert(n);
        return gaps;
    }
    unsigned first() const {
        const std::set<unsigned> numbers = copy();
        return numbers.empty() ? 0 : *numbers.begin();
    }
    unsigned last() const {
        const std::set<unsigned> numbers = copy();
        return numbers.empty() ? 0 : *numbers.rbegin();
    }

private:
    struct Numbers {
        std::mutex mutex;
        std::set<unsigned> seen;
    };

    std::set<unsigned> copy() const {
        std::lock_guard<std::mutex> lock(_numbers->mutex);
        return _numbers->seen;
    }
    static void release(gpointer numbers) { delete static_cast<std::shared_ptr<Numbers>*>(numbers); }
    static GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
        guint8 head[4];
        if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 0, head, sizeof head) == sizeof head) {
            Numbers& numbers = **static_cast<std::shared_ptr<Numbers>*>(data);
            std::lock_guard<std::mutex> lock(numbers.mutex);
            numbers.seen.insert(unsigned(head[2]) << 8 | head[3]);
        }
        return GST_PAD_PROBE_OK;
    }

    std::shared_ptr<Numbers> _numbers;
};

ModuleSimOptions lossy(double percent, unsigned seed) {
    ModuleSimOptions options;
    options.depthSize = std::to_string(kDepthW) + "x" + std::to_string(kDepthH);
    options.lossPercent = percent;
    options.lossSeed = seed;
    return options;
}

// About 20 RTP packets a depth frame: 1500 packets are some 2.5 s of stream.
constexpr size_t kPackets = 1500;

TEST(ModuleSimLoss, LosesTheShareOfUdpPacketsTheSeedChoosesAndNothingOverTcp) {
    ModuleSim sim(lossy(5, 7)), sameSeed(lossy(5, 7)), otherSeed(lossy(5, 8));
    RtspClient udp(depthOver(sim.address(), "udp")), tcp(depthOver(sim.address(), "tcp"));
    RtspClient udpSame(depthOver(sameSeed.address(), "udp")), udpOther(depthOver(otherSeed.address(), "udp"));
    SequenceLog udpLog(udp), tcpLog(tcp), sameLog(udpSame), otherLog(udpOther);
    for (const SequenceLog* log : {&udpLog, &tcpLog, &sameLog, &otherLog}) ASSERT_TRUE(log->waitFor(kPackets));

    const unsigned first = std::max({udpLog.first(), sameLog.first(), otherLog.first()});
    const unsigned last = std::min({udpLog.last(), sameLog.last(), otherLog.last()});
    ASSERT_GT(last, first + 1000) << "the clients' packets hardly overlap";
    const std::set<unsigned> lost = udpLog.missing(first, last);
    const double share = double(lost.size()) / double(last - first + 1);
    ::testing::Test::RecordProperty("lost_per_mille", int(share * 1000 + 0.5));
    EXPECT_GT(share, 0.03);
    EXPECT_LT(share, 0.07);
    EXPECT_EQ(lost, sameLog.missing(first, last)) << "the same seed lost other packets";
    EXPECT_NE(lost, otherLog.missing(first, last)) << "another seed lost the same packets";
    EXPECT_TRUE(tcpLog.missing(tcpLog.first(), tcpLog.last()).empty()) << "packets lost over TCP";

    // What arrives whole is still the module's content.
    Frame f;
    uint16_t number = 0;
    ASSERT_TRUE(udp.pull(f));
    EXPECT_TRUE(depthFrameIsIntact(f, kDepthW, kDepthH, DepthLayout::Tight, number));
}

TEST(ModuleSimDropUdp, UdpIsOfferedButOnlyTcpArrives) {
    ModuleSimOptions options;
    options.depthSize = std::to_string(kDepthW) + "x" + std::to_string(kDepthH);
    options.dropUdp = true;
    ModuleSim sim(options);
    RtspClient udp(depthOver(sim.address(), "udp")), tcp(depthOver(sim.address(), "tcp"));
    // rtspsrc's own fallback: no UDP packet within its time-out (1 s here), TCP.
    RtspClient either(depthOver(sim.address(), "tcp+udp", "timeout=1000000"));
    SequenceLog udpLog(udp);

    expectConsecutiveDepth(tcp, 30, kDepthW, kDepthH);
    Frame f;
    EXPECT_FALSE(udp.pull(f, GST_SECOND)) << "a frame came over UDP";
    EXPECT_EQ(udpLog.received(), 0u);
    EXPECT_FALSE(udp.nextReport(GST_MESSAGE_ERROR, 0).posted) << "the module refused the UDP transport";
    expectConsecutiveDepth(either, 10, kDepthW, kDepthH);
    const BusReport fellBack = either.nextReport(GST_MESSAGE_WARNING, 0);
    EXPECT_NE(fellBack.text.find("UDP"), std::string::npos) << fellBack.text;
}

// Process-wide: the module's password must come from where the test says.
class ModuleSimCredentials : public ::testing::TestWithParam<modulesim::AuthMethod> {
protected:
    void SetUp() override { unsetenv(modulesim::kPasswordVariable); }
};

INSTANTIATE_TEST_SUITE_P(ModuleSim, ModuleSimCredentials,
                         ::testing::Values(modulesim::AuthMethod::Basic, modulesim::AuthMethod::Digest,
                                           modulesim::AuthMethod::Both),
                         [](const ::testing::TestParamInfo<modulesim::AuthMethod>& info) {
                             switch (info.param) {
                                 case modulesim::AuthMethod::Basic:
                                     return std::string("Basic");
                                 case modulesim::AuthMethod::Digest:
                                     return std::string("Digest");
                                 default:
                                     return std::string("Both");
                             }
                         });

std::string colourAs(const std::string& address, const std::string& credentials) {
    return "rtspsrc location=rtsp://" + address + "/color latency=30 " + credentials +
           " ! rtph264depay ! avdec_h264 ! videoconvert ! appsink name=sink caps=video/x-raw,format=RGB";
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Basic takes the password from the environment the launcher gives the
// module, Digest and both from a file; none from the command line.
TEST_P(ModuleSimCredentials, OnlyTheRightOnesStreamAndThePasswordShowsNowhere) {
    const std::string user = "operator", password = "Zv-7c1e-secret";
    ModuleSimOptions options;
    options.colorSize = "320x180";
    options.auth = GetParam();
    options.user = user;
    char path[] = "/tmp/modulesim-password-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    if (GetParam() == modulesim::AuthMethod::Basic) {
        options.password = password;
    } else {
        std::ofstream(path) << password << "\n";
        options.extraArgs = {"--password-file", path};
    }
    ModuleSim sim(options);
    std::remove(path);

    const std::string refused[] = {"", "user-id=" + user + " user-pw=wrong-" + password,
                                   "user-id=someone user-pw=" + password};
    for (const std::string& credentials : refused) {
        SCOPED_TRACE("credentials: '" + credentials + "'");
        RtspClient client(colourAs(sim.address(), credentials));
        const BusReport report = client.nextReport(GST_MESSAGE_ERROR, 10 * GST_SECOND);
        ASSERT_TRUE(report.posted) << "the module let the client in";
        EXPECT_EQ(report.domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(report.code, GST_RESOURCE_ERROR_NOT_AUTHORIZED) << report.text;
        EXPECT_NE(report.text.find("401"), std::string::npos) << report.text;
    }
    RtspClient admitted(colourAs(sim.address(), "user-id=" + user + " user-pw=" + password));
    expectConsecutiveColour(admitted, 5, 320, 180);

    std::string commandLine = readFile("/proc/" + std::to_string(sim.pid()) + "/cmdline");
    EXPECT_NE(commandLine.find(user), std::string::npos) << "not the module's command line";
    EXPECT_EQ(commandLine.find(password), std::string::npos) << "the password is on the command line";
    sim.stop();
    for (const std::string& line : sim.output()) EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(sim.servingLine().find(password), std::string::npos);
}

TEST(ModuleSimFaultOptions, RefusesWhatItCannotHonourAndNeverEchoesAPassword) {
    unsetenv(modulesim::kPasswordVariable);
    const std::string secret = "hunter2-Zentrav";
    struct Case {
        std::vector<std::string> args;
        const char* stderrHas;
    };
    const Case cases[] = {
        {{"--loss", "101"}, "--loss needs a number from 0 to 100"},
        {{"--loss", "-1"}, "--loss"},
        {{"--loss", "5%"}, "--loss"},
        {{"--loss-seed", "x"}, "--loss-seed"},
        {{"--drop-sessions-after", "-2"}, "--drop-sessions-after"},
        {{"--color-size-change-after", "soon"}, "--color-size-change-after"},
        {{"--color-size-change-after", "1:100x10"}, "at least 160x60"},
        {{"--color-size", "640x360", "--second-color-size", "641x361"}, "between 4:2:0 and 4:4:4"},
        {{"--second-color-size", "1920x1080"}, "would change nothing"},
        {{"--auth", "md5"}, "digest, basic or both"},
        {{"--auth", "basic"}, "--auth needs --user"},
        {{"--auth", "digest", "--user", "op"}, modulesim::kPasswordVariable},
        {{"--auth", "basic", "--user", "a:b"}, "cannot hold ':'"},
        {{"--user", "op"}, "need --auth"},
        {{"--auth", "basic", "--user", "op", "--password-file", "/nonexistent/pw"}, "cannot read '/nonexistent/pw'"},
        {{"--password", secret}, "no --password"},
        {{"--auth", "basic", "--user", "op", "--password", secret}, "no --password"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--address", "127.0.0.9"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(runModuleSimToExit(args, err), modulesim::kExitBadArguments) << c.args.front();
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.args.front() << ": " << err;
        EXPECT_EQ(err.find(secret), std::string::npos) << "the password was echoed: " << err;
    }
}

}  // namespace
}  // namespace testsupport
