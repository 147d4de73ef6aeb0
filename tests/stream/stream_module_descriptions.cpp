// A module whose description makes its stream unplayable: a clock rate
// that is no positive number ("H264/0"), by which GStreamer's RTP manager
// divides every packet's time, or a depth format (the "caps" that GStreamer's
// own payload describes itself with) that reads as no one format, which its
// depayloader sets unchecked. The stream is not set up; the open fails at
// once and says why, and GStreamer is never handed the stream.
#include <glib.h>

#include <atomic>
#include <ostream>
#include <string>

#include "ScriptedRtspServer.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

struct DescriptionCase {
    const char* name;
    DeviceCase device;
    const char* usual;    // a line of the description of a module like any other
    const char* instead;  // what this module writes instead
    const char* with;     // what the message says the stream is described with
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

// The description of a module like any other, but for one line.
RtspHandler describing(const std::string& usual, const std::string& instead) {
    return [usual, instead](const RtspRequest& request) {
        RtspReply reply = moduleLikeReply(request);
        if (request.method != "DESCRIBE") return reply;
        const std::size_t at = reply.body.find(usual);
        if (at != std::string::npos) reply.body.replace(at, usual.size(), instead);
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

class UnplayableDescriptionTest : public StreamTest, public testing::WithParamInterface<DescriptionCase> {};

TEST_P(UnplayableDescriptionTest, TheOpenFailsAtOnceAndSaysWhy) {
    const DescriptionCase& c = GetParam();
    ScriptedRtspServer server(describing(c.usual, c.instead));
    auto input = videoInput(c.device, server.address());
    CriticalCount criticals;
    capture.clear();

    bool opened = true;
    EXPECT_TRUE(returnsWithin([&] { opened = input->open(); }, seconds(3))) << "the open waited for packets";
    EXPECT_FALSE(opened);
    EXPECT_FALSE(input->isOpen());
    const std::string told = "[" + std::string(c.device.name) + "]: The module describes the stream with " + c.with +
                             "; the stream cannot be played.";
    EXPECT_EQ(countMessagesContaining(told), 1u) << messageDump();
    EXPECT_EQ(criticals.value(), 0);
    // Not set up: the module is never asked for the stream.
    for (const RtspRequest& request : server.requests()) EXPECT_NE(request.method, "SETUP");
}

// Depth's format (GRAY16_LE) in base64, cut short.
constexpr const char* kCutDepthFormatLine =
    "a=rtpmap:96 X-GST/90000\r\na=fmtp:96 caps=dmlkZW8veC1yYXcsIGZvcm1hdD0oc3RyaW4=;capsversion=0\r\n";
constexpr const char* kNoOneFormat = "a format that reads as no one format (the \"caps\" of its description)";

INSTANTIATE_TEST_SUITE_P(
    Descriptions, UnplayableDescriptionTest,
    testing::Values(DescriptionCase{"ColorClockRateZero", kColorDevice, "/90000\r\n", "/0\r\n",
                                    "a clock rate of 0, by which no time of its packets can be reckoned"},
                    DescriptionCase{"DepthClockRateZero", kDepthDevice, "/90000\r\n", "/0\r\n",
                                    "a clock rate of 0, by which no time of its packets can be reckoned"},
                    DescriptionCase{"ColorClockRateNegative", kColorDevice, "/90000\r\n", "/-90000\r\n",
                                    "a clock rate of -90000, by which no time of its packets can be reckoned"},
                    DescriptionCase{"DepthFormatCutShort", kDepthDevice, "a=rtpmap:96 X-GST/90000\r\n",
                                    kCutDepthFormatLine, kNoOneFormat}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
