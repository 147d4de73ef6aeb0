// A module whose description gives its stream a clock rate that is no
// positive number ("H264/0"): GStreamer's RTP manager divides every packet's
// time by it. The stream is not set up; the open fails at once and says why,
// and GStreamer is never handed the stream to divide by.
#include <glib.h>

#include <atomic>
#include <ostream>
#include <string>

#include "ScriptedRtspServer.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

struct ClockRateCase {
    const char* name;
    DeviceCase device;
    const char* clockRate;  // as the description's rtpmap writes it
};

void PrintTo(const ClockRateCase& c, std::ostream* os) { *os << c.name; }

// The description of a module like any other, but for the clock rate.
RtspHandler describingClockRate(const std::string& clockRate) {
    return [clockRate](const RtspRequest& request) {
        RtspReply reply = moduleLikeReply(request);
        if (request.method != "DESCRIBE") return reply;
        const std::string usual = "/90000\r\n";
        const std::size_t at = reply.body.find(usual);
        if (at != std::string::npos) reply.body.replace(at, usual.size(), "/" + clockRate + "\r\n");
        return reply;
    };
}

// Counts GStreamer's criticals (a precondition broken inside GStreamer) for
// its lifetime.
class CriticalCount {
public:
    CriticalCount()
        : _handler(g_log_set_handler("GStreamer", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), count,
                                     &_count)) {}
    ~CriticalCount() { g_log_remove_handler("GStreamer", _handler); }
    CriticalCount(const CriticalCount&) = delete;
    CriticalCount& operator=(const CriticalCount&) = delete;
    int value() const { return _count.load(); }

private:
    static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer counter) {
        ++*static_cast<std::atomic<int>*>(counter);
    }
    std::atomic<int> _count{0};
    guint _handler;
};

class UnplayableClockRateTest : public StreamTest, public testing::WithParamInterface<ClockRateCase> {};

TEST_P(UnplayableClockRateTest, TheOpenFailsAtOnceAndSaysWhy) {
    const ClockRateCase& c = GetParam();
    ScriptedRtspServer server(describingClockRate(c.clockRate));
    auto input = videoInput(c.device, server.address());
    CriticalCount criticals;
    capture.clear();

    bool opened = true;
    EXPECT_TRUE(returnsWithin([&] { opened = input->open(); }, seconds(3))) << "the open waited for packets";
    EXPECT_FALSE(opened);
    EXPECT_FALSE(input->isOpen());
    const std::string told = "[" + std::string(c.device.name) +
                             "]: The module describes the stream with a clock rate of " + c.clockRate +
                             ", by which no time of its packets can be reckoned; the stream cannot be played.";
    EXPECT_EQ(countMessagesContaining(told), 1u) << messageDump();
    EXPECT_EQ(criticals.value(), 0);
    // Not set up: the module is never asked for the stream.
    for (const RtspRequest& request : server.requests()) EXPECT_NE(request.method, "SETUP");
}

INSTANTIATE_TEST_SUITE_P(Rates, UnplayableClockRateTest,
                         testing::Values(ClockRateCase{"ColorZero", kColorDevice, "0"},
                                         ClockRateCase{"DepthZero", kDepthDevice, "0"},
                                         ClockRateCase{"ColorNegative", kColorDevice, "-90000"}),
                         [](const testing::TestParamInfo<ClockRateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testsupport
