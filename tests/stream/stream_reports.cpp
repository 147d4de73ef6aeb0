// How often the plug-in's RTP sessions report to the module. Reports cost
// CPU at each end; they pay only where the module offered feedback (it
// resends lost packets, which the reports ask for) or while a picture is
// asked for (a key frame at the join, after loss). A session that got its
// picture from a module that offered no feedback reports as GStreamer
// spaces it by itself, seconds apart.
//
// Every report a session in this process sends is counted where it is made
// (the session's "on-sending-rtcp" signal, watched by an emission hook):
// the test's own process holds the plug-in's pipeline and nothing else that
// speaks RTP.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kWidth = 640, kHeight = 360;
// Long after the join's key frame came: what is counted from here on is the
// session's pace in a stream that lacks nothing.
constexpr std::chrono::seconds kSettle{1};
constexpr std::chrono::seconds kWindow{3};
// Every 100 ms or so where they pay, some 30 in the window; GStreamer's own
// pace is a report every few seconds, one or two in it.
constexpr int kOftenAtLeast = 12;
constexpr int kSeldomAtMost = 4;

// Counts the reports that every RTP session of this process sends, from
// its making to its end.
class ReportCounter {
public:
    ReportCounter() {
        const GType session = g_type_from_name("RTPSession");
        _signal = session != 0 ? g_signal_lookup("on-sending-rtcp", session) : 0;
        if (_signal != 0) _hook = g_signal_add_emission_hook(_signal, 0, onReport, &_reports, nullptr);
    }
    ~ReportCounter() {
        if (_hook != 0) g_signal_remove_emission_hook(_signal, _hook);
    }
    ReportCounter(const ReportCounter&) = delete;
    ReportCounter& operator=(const ReportCounter&) = delete;

    bool watching() const { return _hook != 0; }
    int reports() const { return _reports.load(); }

private:
    static gboolean onReport(GSignalInvocationHint* /*hint*/, guint /*count*/, const GValue* /*values*/,
                             gpointer reports) {
        static_cast<std::atomic<int>*>(reports)->fetch_add(1);
        return TRUE;  // stays
    }

    guint _signal = 0;
    gulong _hook = 0;
    std::atomic<int> _reports{0};
};

struct ReportCase {
    const char* name;
    DeviceCase device;
    int retransmissionMs;  // > 0: the module offers feedback and resends
    bool often;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportPaceTest : public StreamTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(ReportPaceTest, SessionsReportOftenOnlyWhereTheModuleOfferedFeedback) {
    const ReportCase& run = GetParam();
    ModuleSimOptions options;
    options.fps = 30;
    options.colorSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    options.retransmissionMs = run.retransmissionMs;
    ModuleSim sim(options);
    auto input = videoInput(run.device, sim.address());
    ASSERT_TRUE(input->setProperty("Transport", "UDP")) << "reports over UDP, as the module's packets";
    ASSERT_TRUE(input->open()) << messageDump();
    ReportCounter counter;  // the open loaded GStreamer's RTP manager
    ASSERT_TRUE(counter.watching()) << "no RTP session type with an on-sending-rtcp signal";
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();
    std::this_thread::sleep_for(kSettle);

    const int before = counter.reports();
    std::this_thread::sleep_for(kWindow);
    const int sent = counter.reports() - before;
    const std::size_t frames = input->framesAvailable();
    EXPECT_TRUE(input->stop());
    EXPECT_GT(frames, 5u) << "frames stopped coming: " << messageDump();

    if (run.often) {
        EXPECT_GE(sent, kOftenAtLeast) << "reports in " << kWindow.count() << " s";
    } else {
        EXPECT_LE(sent, kSeldomAtMost) << "reports in " << kWindow.count() << " s";
    }
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ReportPaceTest,
    testing::Values(ReportCase{"ColourFromAModuleThatResends", kColorDevice, 200, true},
                    ReportCase{"DepthFromAModuleThatResends", kDepthDevice, 200, true},
                    ReportCase{"ColourFromAPlainModule", kColorDevice, 0, false},
                    ReportCase{"DepthFromAPlainModule", kDepthDevice, 0, false}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
