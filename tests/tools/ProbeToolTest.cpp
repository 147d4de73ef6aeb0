// zentrav-probe against the simulated module, healthy and in its fault
// modes, and against servers that fail in one way each: what it prints for
// each stream and the exit status for each outcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "ModuleSim.h"
#include "NetworkFixtures.h"
#include "RunProgram.h"

namespace {

// In seconds. runProgram kills a probe that runs longer and leaves exitStatus at -1, so a hang
// shows up as a wrong status instead of blocking the test run.
constexpr int PROBE_TIMEOUT_S = 120;

ProgramRun probe(const std::vector<std::string>& args) { return runProgram(ZENTRAV_PROBE_PATH, args, PROBE_TIMEOUT_S); }

// An exit status of -1 in this text means that the program did not end by itself in time, or could
// not be run to a normal exit.
std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// The text of a row ("  size         ...") in the block of the stream `url`:
// the lines after the URL's own line, up to the next block.
std::string rowOf(const std::string& out, const std::string& url, const std::string& name) {
    // Gives the row's text without its label and padding. A missing row and a row without text
    // both come back as "", so a check against "" covers either case.
    std::istringstream lines(out);
    bool within = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rtsp://", 0) == 0) within = line == url;
        // The space after the name keeps it from matching a longer label that begins the same way.
        // For "size" the start is "  size ", 7 characters, and the search for the text goes on
        // from there past the padding.
        const std::string start = "  " + name + " ";
        if (!within || line.rfind(start, 0) != 0) continue;
        const std::size_t text = line.find_first_not_of(' ', start.size());
        return text == std::string::npos ? "" : line.substr(text);
    }
    return "";
}

TEST(ProbeTool, HealthyModuleShowsCodecSizeRateKeyFramesAndTransport) {
    testsupport::ModuleSimOptions options;
    options.colorSize = "320x180";
    options.gop = 10;
    testsupport::ModuleSim module(options);
    const ProgramRun run = probe({module.address(), "--seconds", "2"});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const std::string color = module.colorUrl(), depth = module.depthUrl();
    EXPECT_EQ(rowOf(run.out, color, "reachable"), "yes, RTSP answers on port 554") << run.out;
    EXPECT_EQ(rowOf(run.out, color, "credentials"), "not asked for");
    EXPECT_EQ(rowOf(run.out, color, "codec").rfind("H264 (H.264), RTP clock 90000 Hz", 0), 0u) << run.out;
    EXPECT_EQ(rowOf(run.out, color, "transport"), "UDP (what the plug-in uses)");
    EXPECT_EQ(rowOf(run.out, color, "size"), "320 x 180 RGB, as the plug-in receives it");
    EXPECT_EQ(rowOf(run.out, color, "key frames").rfind("every 10 frames", 0), 0u) << run.out;
    EXPECT_EQ(rowOf(run.out, depth, "codec").rfind("X-GST", 0), 0u) << run.out;
    EXPECT_EQ(rowOf(run.out, depth, "size"), "480 x 270 GRAY16_LE, as the plug-in receives it");
    // The figure is what came to the probe, which keeps only the newest
    // frames as the plug-in does: on a busy machine fewer than the module
    // sent, never many more. It is the intervals over the span it prints.
    for (const std::string& url : {color, depth}) {
        double rate = 0.0, span = 0.0;
        int frames = 0;
        const std::string row = rowOf(run.out, url, "frame rate");
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf frames per second (%d frames in %lf s", &rate, &frames, &span), 3)
            << run.out;
        EXPECT_GT(rate, 0.0) << url;
        EXPECT_LE(rate, 30.0 * 1.2) << url;
        EXPECT_NEAR(rate, (frames - 1) / span, 0.05 * rate + 0.1) << url << ": " << row;
        EXPECT_NE(row.find("the stream says 30/1"), std::string::npos) << row;
    }
    EXPECT_NE(run.out.find("\nresult: ok\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "nothing but the report";
}

struct Outcome {
    const char* what;
    std::string address;
    int exitStatus;
    std::string reachable;  // start of the colour stream's "reachable" row
    // False where the address itself fails, so that a second attempt for the depth stream would
    // tell nothing new.
    bool depthTried;
};

TEST(ProbeTool, EachFaultHasItsCauseAndExitStatus) {
    // These servers must outlive the loop below, as each case holds only an address and the probe
    // connects to it while the loop runs.
    const testsupport::SilentRtspListener silent;
    const toolstest::UnansweredPort unanswered;
    testsupport::ModuleSim stalled;
    stalled.toggleStall();
    testsupport::ModuleSim frozen;
    frozen.pause();
    const toolstest::ScriptedServer http("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const toolstest::ScriptedServer credentials(
        toolstest::rtspReply("401 Unauthorized", "WWW-Authenticate: Digest realm=\"module\", nonce=\"1\"\r\n"));
    const std::vector<Outcome> cases = {
        {"nothing listens", testsupport::unusedLoopbackAddress(), 4, "no, refused: connection refused", false},
        {"no answer to the connection", unanswered.address(), 5, "no, unreachable: no answer to the connection", false},
        {"accepts and says nothing", silent.address(), 6, "no, silent: connected, but no answer to DESCRIBE", true},
        {"stalled module", stalled.address(), 6, "no, silent: connected, but no answer to DESCRIBE", true},
        {"frozen module", frozen.address(), 6, "no, silent: connected, but no answer to DESCRIBE", true},
        {"credentials asked for", credentials.address(), 7, "no, credentials: the module asks for credentials", true},
        {"not RTSP", http.address(), 8, "no, not a stream: the server on the port answers, but not in RTSP", true},
    };
    for (const auto& c : cases) {
        // The address goes in as an option here, while the other tests give it as a positional
        // argument. The one-second limit keeps the silent cases short.
        const ProgramRun run = probe({"--address", c.address, "--timeout", "1"});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.what << "\n" << describe(run);
        const std::string color = "rtsp://" + c.address + "/color", depth = "rtsp://" + c.address + "/depth";
        EXPECT_EQ(rowOf(run.out, color, "reachable").rfind(c.reachable, 0), 0u) << c.what << "\n" << run.out;
        EXPECT_NE(rowOf(run.out, color, "next"), "") << c.what << ": what to do about it\n" << run.out;
        const std::string depthRow = rowOf(run.out, depth, "reachable");
        // Compares two truths, so it fails both when the row is there although depth should be
        // tried and when it is missing although it should not.
        EXPECT_EQ(depthRow == "not tried: the address itself failed", !c.depthTried) << c.what << "\n" << run.out;
        EXPECT_EQ(run.err, "") << c.what;
    }
    // The same row reads "not asked for" on the healthy module, so the whole text is compared and
    // not a part of it.
    EXPECT_EQ(rowOf(probe({credentials.address(), "--device", "color", "--timeout", "1"}).out,
                    "rtsp://" + credentials.address() + "/color", "credentials"),
              "asked for");
}

// A module without UDP and a path that drops it both stream over TCP, each
// with what the plug-in does about it and the property to leave alone.
TEST(ProbeTool, WithoutUdpTheTransportRowSaysWhyAndWhatThePlugInDoes) {
    struct NoUdp {
        const char* what;
        bool tcpOnly;
        std::string reason;
    };
    for (const NoUdp& c : {NoUdp{"module offers only TCP", true, "TCP: the module does not stream over UDP ("},
                           NoUdp{"path drops UDP", false, "TCP: no frame came over UDP, as through a firewall"}}) {
        testsupport::ModuleSimOptions options;
        options.colorSize = "320x180";
        options.tcpOnly = c.tcpOnly;
        options.dropUdp = !c.tcpOnly;
        testsupport::ModuleSim module(options);
        const ProgramRun run = probe({module.address(), "--device", "color", "--seconds", "1", "--timeout", "3"});
        ASSERT_EQ(run.exitStatus, 0) << c.what << "\n" << describe(run);
        const std::string row = rowOf(run.out, module.colorUrl(), "transport");
        EXPECT_EQ(row.rfind(c.reason, 0), 0u) << c.what << ": " << row;
        EXPECT_NE(row.find(c.tcpOnly ? "takes TCP at once" : "moves to TCP after 1 s"), std::string::npos)
            << c.what << ": " << row;
        EXPECT_NE(row.find("\"Transport\" to Automatic or TCP, not UDP"), std::string::npos) << c.what << ": " << row;
        EXPECT_EQ(rowOf(run.out, module.colorUrl(), "size"), "320 x 180 RGB, as the plug-in receives it") << run.out;
        // Asked the way the acquisition will take, the probe takes only that.
        const ProgramRun tcp = probe({module.address(), "--device", "color", "--seconds", "1", "--property",
                                      "Transport=TCP"});
        ASSERT_EQ(tcp.exitStatus, 0) << c.what << "\n" << describe(tcp);
        EXPECT_EQ(rowOf(tcp.out, module.colorUrl(), "transport"), "TCP (Transport TCP, as the plug-in then uses)")
            << tcp.out;
    }
}

// A stream whose first frames came and then no more (the module dropped its
// session mid-watch) is not reported as working.
TEST(ProbeTool, AStreamThatStopsDuringTheWatchIsSilentNotOk) {
    testsupport::ModuleSimOptions options;
    options.colorSize = "320x180";
    options.dropSessionsAfter = 3;
    testsupport::ModuleSim module(options);
    const ProgramRun run = probe({module.address(), "--device", "color", "--seconds", "8"});
    EXPECT_EQ(run.exitStatus, 6) << describe(run);
    const std::string stopped = rowOf(run.out, module.colorUrl(), "stopped");
    EXPECT_EQ(stopped.rfind("no frame came for the last ", 0), 0u) << run.out;
    EXPECT_NE(stopped.find("of the 8.0 s watched: the stream started, then stopped"), std::string::npos) << stopped;
    EXPECT_NE(rowOf(run.out, module.colorUrl(), "next"), "") << run.out;
    EXPECT_NE(run.out.find("\nresult: silent\n"), std::string::npos) << run.out;
}

TEST(ProbeTool, CommandLineMistakesExitWithTheUsageStatus) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"300.1.2.3"}, {"127.0.0.2", "127.0.0.3"}, {"127.0.0.2", "--device", "infrared"}, {"--bogus"},
             {"127.0.0.2", "--property", "Transport=tcp"}}) {
        const ProgramRun run = probe(args);
        EXPECT_EQ(run.exitStatus, 2) << (args.empty() ? "(none)" : args.front()) << "\n" << describe(run);
        EXPECT_NE(run.err.find("Try 'zentrav-probe --help'"), std::string::npos) << run.err;
    }
}

}  // namespace
