// zentrav-acquire against the simulated module: the files it writes hold the
// frames the module sent, in order and cropped as asked, and failures end
// with a readable reason and a non-zero status.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "FalseColor.h"
#include "ModuleSim.h"
#include "NetworkFixtures.h"
#include "Pattern.h"
#include "PngReader.h"
#include "RunProgram.h"
#include "ToolText.h"
#include "ScriptedRtspServer.h"

namespace {

namespace fs = std::filesystem;

// Limit in seconds handed to runProgram for every run of the tool. It stays well above the longest
// --timeout a test passes, the 30 s of the pairing test, so that the tool's own timeout ends a run
// first and its message and exit status can be checked.
constexpr int TOOL_TIMEOUT_S = 120;

std::string png(const testsupport::TempDir& dir, const std::string& name) { return dir.path() + "/" + name; }

// Looks at the folder's own entries, not into subfolders; each comparison adds 0 or 1. A depth run
// writes two PNGs a frame, the samples and the preview, so 3 depth frames count as 6, while the
// CSV index is left out. The folder must exist, as the directory iterator throws otherwise.
std::size_t pngCount(const std::string& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().extension() == ".png";
    return count;
}

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

ProgramRun acquire(const std::vector<std::string>& args) {
    return runProgram(ZENTRAV_ACQUIRE_PATH, args, TOOL_TIMEOUT_S);
}

// A line of GStreamer's log: "0:00:00.102372922  1234 0x55... ERROR ...".
bool isGstreamerLogLine(const std::string& line) {
    // The position is a cursor that both lambdas below move along by reference. In a blank line
    // nothing is found and it is npos, which the return expression tests before anything reads at
    // that position.
    std::size_t at = line.find_first_not_of(" \t");
    // Takes the whole run of digits and asks only for a minimum, so hours of one or two digits and
    // fractions of six or nine all pass. The cast to unsigned char is needed because isdigit is
    // undefined for negative values, which a plain char can hold in UTF-8 text.
    const auto digits = [&line, &at](std::size_t least) {
        std::size_t count = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at, ++count;
        return count >= least;
    };
    // Steps past the character even when it is the wrong one. The chain of && ends at the first
    // false, so the cursor is not read again after a mismatch.
    const auto mark = [&line, &at](char c) { return at < line.size() && line[at++] == c; };
    // The operands must stay in this order, since each starts where the one before stopped. In
    // "0:00:00.102372922  1234" they take "0", ":", "00", ":", "00", ".", then nine digits, and
    // the blank after them completes the match; "12:30 done" fails at the second colon.
    return at != std::string::npos && digits(1) && mark(':') && digits(2) && mark(':') && digits(2) && mark('.') &&
           digits(6) && at < line.size() && std::isspace(static_cast<unsigned char>(line[at]));
}

// Lines in GStreamer's log format, GLib's ("dconf-CRITICAL **: ..."), or with
// terminal colour codes.
std::vector<std::string> libraryLines(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(text)) {
        // GLib puts the program's name and process number before the domain on many of its lines,
        // so the level is looked for anywhere in the line and not only at its start.
        const bool glib = line.find("-CRITICAL **") != std::string::npos ||
                          line.find("-WARNING **") != std::string::npos || line.find("-ERROR **") != std::string::npos;
        if (isGstreamerLogLine(line) || glib || line.find("\033[") != std::string::npos) found.push_back(line);
    }
    return found;
}

// An empty list gives the empty string. Tests compare the result with "" rather than asking
// whether the list is empty, so that a failure prints the very lines that should not be there.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// GST_DEBUG as the test's caller left it is put back afterwards; inside, the
// tools run as a user's shell runs them.
class DebugEnvironment {
public:
    // A null value removes the variable for the object's lifetime, any other value replaces it.
    // The object changes this process's own environment, so it must be made before the tool is
    // started and still be in scope while it runs.
    explicit DebugEnvironment(const char* value) {
        const char* before = std::getenv("GST_DEBUG");
        _had = before != nullptr;
        // The text is copied because a later setenv or unsetenv may invalidate the pointer from
        // getenv. Whether the variable existed is kept apart from its text, so that one set to an
        // empty value is not restored as missing.
        if (_had) _before = before;
        if (value != nullptr) {
            setenv("GST_DEBUG", value, 1);
        } else {
            unsetenv("GST_DEBUG");
        }
    }
    // Runs at the end of the test's scope, also when an ASSERT returns early, so one test's
    // setting does not reach the next.
    ~DebugEnvironment() {
        if (_had) {
            setenv("GST_DEBUG", _before.c_str(), 1);
        } else {
            unsetenv("GST_DEBUG");
        }
    }

private:
    bool _had = false;
    std::string _before;
};

// Frame numbers are compared modulo 65536, so 65535 followed by 0 counts as consecutive. A
// skipped, repeated or swapped frame fails at its place, named by the one-based number the files
// carry. With fewer than two numbers nothing is compared.
void expectConsecutive(const std::vector<uint32_t>& numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], (numbers[i - 1] + 1) & 0xFFFF) << "frame " << i + 1 << " of the files";
    }
}

// Little-endian bytes of a 16-bit grayscale PNG, as the module sent them.
std::vector<uint8_t> depthBytes(const PngImage& image) {
    // Rows follow each other without padding, so the stride to pass along with these bytes is
    // twice the width, as in the 200 for a region 100 wide.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint16_t v = image.sample16(x, y);
            // The low byte goes first whatever the byte order of the machine: 0x1234 becomes 0x34,
            // 0x12. PNG itself stores 16-bit samples high byte first, so the file's raw bytes
            // could not be compared directly.
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

// One simulated module serves all tests of the suite, while each test gets an output folder of its
// own. A test must therefore leave the module as it found it, and compares frame numbers with each
// other rather than with fixed values.
class AcquireTool : public testing::Test {
protected:
    static void SetUpTestSuite() { module = std::make_unique<testsupport::ModuleSim>(); }
    // Destroys the module when the suite's last test is done, rather than leaving it to the
    // destruction of static objects at program exit.
    static void TearDownTestSuite() { module.reset(); }

    static std::unique_ptr<testsupport::ModuleSim> module;
    testsupport::TempDir out;
};

std::unique_ptr<testsupport::ModuleSim> AcquireTool::module;

TEST_F(AcquireTool, ColourFramesAreWholeInOrderAndShowTheModulesPicture) {
    // A GST_DEBUG set by whoever runs the tests would put log lines on the tool's standard error
    // and fail the check below that no library speaks.
    const DebugEnvironment quiet(nullptr);
    const int frames = 4;
    const ProgramRun run = acquire(
        {"--address", module->address(), "--device", "color", "--frames", std::to_string(frames), "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(joined(libraryLines(run.err)), "") << "without GST_DEBUG no library speaks";
    EXPECT_EQ(csvRows(out.path() + "/color-index.csv").size(), std::size_t(frames + 1));
    EXPECT_NE(run.out.find("4 of 4 frames delivered from Color Device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1920 x 1080"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("frames written"), std::string::npos) << "no progress shown:\n" << run.err;
    EXPECT_EQ(pngCount(out.path()), std::size_t(frames));
    std::vector<uint32_t> numbers;
    for (int i = 1; i <= frames; ++i) {
        // The name has a four-digit number, built here with three fixed zeros, so the loop works
        // for up to 9 frames; the pairing test, which has 10, pads by the value.
        const PngImage image = readPng(png(out, "color-000" + std::to_string(i) + ".png"));
        ASSERT_TRUE(image.ok) << image.error;
        ASSERT_EQ(image.width, 1920);
        ASSERT_EQ(image.height, 1080);
        ASSERT_EQ(image.bitDepth, 8);
        ASSERT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
        uint32_t number = 0;
        ASSERT_TRUE(modulesim::decodeColorFrameNumber(image.bytes.data(), 1920, 1080, 1920 * 3, number))
            << "frame " << i << " carries no readable frame number";
        numbers.push_back(number);
        const auto check =
            modulesim::checkColorRegions(image.bytes.data(), 1920 * 3, 1920, 1080, 0, 0, 1920, 1080, 48, 7);
        // Without a lower bound on the pixels checked, a check that looked at nothing would pass
        // the next line as 0 failures of 0.
        EXPECT_GT(check.checked, 10000u);
        // Allows one wrong pixel in a hundred: with 20000 checked, 200 may fail. Colour arrives as
        // H.264, which is lossy, so unlike depth it cannot be held to exact values.
        EXPECT_LE(check.failed * 100, check.checked)
            << "first wrong colour at " << check.firstBadX << "," << check.firstBadY << " of frame " << i;
    }
    expectConsecutive(numbers);
}

TEST_F(AcquireTool, DepthFramesAreBitExactInTheRegionAskedFor) {
    const int frames = 3;
    // These must say the same as the --roi text below. They are used for the size of the PNG and,
    // through the corner, for the samples the module's pattern holds at that place in the full
    // image.
    const int x = 30, y = 21, w = 200, h = 101;
    const ProgramRun run = acquire({"--address", module->address(), "--device", "depth", "--frames",
                                    std::to_string(frames), "--roi", "30,21,200,101", "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_NE(run.out.find("3 of 3 frames delivered from Depth Device"), std::string::npos) << run.out;
    EXPECT_EQ(pngCount(out.path()), std::size_t(2 * frames));
    std::vector<uint32_t> numbers;
    for (int i = 1; i <= frames; ++i) {
        const std::string stem = "depth-000" + std::to_string(i);
        const PngImage image = readPng(png(out, stem + ".png"));
        ASSERT_TRUE(image.ok) << image.error;
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        ASSERT_EQ(image.bitDepth, 16);
        ASSERT_EQ(image.colorType, PNG_COLOR_TYPE_GRAY);
        const std::vector<uint8_t> bytes = depthBytes(image);
        // The corner is passed because the picture is a cut: its sample at 0,0 has to equal the
        // module's sample at 30,21. The check also reads the frame number back, which is then
        // tested for order.
        const auto check = modulesim::checkDepthImage(bytes.data(), w, h, std::size_t(w) * 2, x, y);
        EXPECT_TRUE(check.ok) << check.mismatches << " wrong samples in frame " << i << ", first at " << check.firstBadX
                              << "," << check.firstBadY;
        numbers.push_back(check.frame);
        const PngImage preview = readPng(png(out, stem + "-preview.png"));
        ASSERT_TRUE(preview.ok) << preview.error;
        EXPECT_EQ(preview.width, w);
        EXPECT_EQ(preview.height, h + tools::legendRows(h)) << "the frame and the legend bar below it";
        EXPECT_EQ(preview.colorType, PNG_COLOR_TYPE_RGB);
    }
    expectConsecutive(numbers);
}

TEST_F(AcquireTool, PluginsDebugCategoryShowsItsPipelineStatesCapsAndTeardown) {
    // GStreamer reads this as category and level; level 5 is DEBUG, which takes in the more severe
    // levels as well. Categories that are not named keep their default.
    const DebugEnvironment debug("zentravvision:5");
    const ProgramRun run =
        acquire({"--address", module->address(), "--device", "depth", "--frames", "2", "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const std::vector<std::string> expected = {
        "building pipeline \"rtspsrc location=rtsp://" + module->address() + "/depth",
        "state PAUSED: ",
        "PLAYING: ",
        "negotiated video/x-raw",
        "format=(string)GRAY16_LE",
        "tearing the pipeline down",
    };
    // Each piece may stand anywhere on standard error; the order in which they appear is not
    // checked.
    for (const std::string& line : expected) {
        EXPECT_NE(run.err.find(line), std::string::npos) << "no \"" << line << "\" in\n" << run.err;
    }
    EXPECT_NE(run.err.find("zentravvision"), std::string::npos) << run.err;
    // This also proves the helper on real output. If it did not recognise the tool's actual log
    // lines, the tests that expect no library lines would pass without checking anything.
    EXPECT_FALSE(libraryLines(run.err).empty()) << "asked for, GStreamer's lines are there, and are seen as such";
    // Only the plug-in's category was asked for.
    EXPECT_EQ(run.err.find(" rtspsrc "), std::string::npos) << run.err;
}

struct Refusal {
    const char* what;
    std::vector<std::string> extraArgs;
    int exitStatus;
    const char* mentions;  // on standard error
};

// Each run names a usable module (unless the case replaces the address), so
// that nothing but the case's own fault can make it fail.
TEST_F(AcquireTool, FailuresEndWithAReasonAndNoFiles) {
    // Faults in the command line or in a property's name or value end with 2, a plug-in that
    // cannot be loaded with 1. The property cases still carry the module's address, so "two
    // addresses" comes from giving it once as an option and once as a property.
    const std::vector<Refusal> cases = {
        {"address that is no address", {"--address", "127.0.0.300"}, 2, "IPv4 address"},
        {"two addresses", {"--property", "Ipv4Address=127.0.0.3"}, 2, "two addresses"},
        {"read-only property", {"--property", "Resolution=640x480"}, 2, "Resolution"},
        {"unknown enumeration value", {"--property", "CloseConnectionOnStop=Sometimes"}, 2, "Sometimes"},
        {"unknown property", {"--property", "Brightness=3"}, 2, "Brightness"},
        {"plug-in that is not there", {"--adaptor", "/nonexistent/libnothing.so"}, 1, "libnothing.so"},
        {"bad option", {"--frames", "none"}, 2, "--frames"},
        {"unknown option", {"--bogus"}, 2, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--address", module->address(), "--frames", "2", "--out", dir.path()};
        // The case's arguments go last, so that its "--address" or "--frames" follows the usable
        // one and is the one the case depends on.
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const ProgramRun run = acquire(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.what << "\n" << describe(run);
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.what << "\n" << describe(run);
        EXPECT_EQ(pngCount(dir.path()), 0u) << c.what;
    }
}

// The address is a string of its own, not a pointer to a literal, because the servers of the cases
// get theirs only when the test runs.
struct ConnectionFailure {
    const char* what;
    std::string address;
    int exitStatus;
    std::vector<std::string> mentions;  // on standard error, besides the URL
};

// A module that fails in one way each, over real TCP and RTSP; the tool says
// which way, with the URL, before the device is opened, and leaves no folder.
TEST_F(AcquireTool, ConnectionFailuresNameTheUrlTheCauseAndTheExitStatus) {
    const DebugEnvironment quiet(nullptr);
    const testsupport::SilentRtspListener silent;
    const toolstest::UnansweredPort unanswered;
    testsupport::ModuleSim stalled;
    stalled.toggleStall();
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=other\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\na=control:stream=0\r\n";
    const toolstest::ScriptedServer http("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const toolstest::ScriptedServer noStream(toolstest::rtspReply("404 Not Found", ""));
    const toolstest::ScriptedServer otherCodec(
        toolstest::rtspReply("200 OK", "Content-Type: application/sdp\r\n", sdp));
    const toolstest::ScriptedServer credentials(
        toolstest::rtspReply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"module\"\r\n"));
    const std::vector<ConnectionFailure> cases = {
        {"nothing listens", testsupport::unusedLoopbackAddress(), 4, {"connection refused", "port 554"}},
        {"no answer to the connection", unanswered.address(), 5, {"no answer to the connection within 1.0 s"}},
        {"accepts and says nothing", silent.address(), 6, {"connected, but no answer to DESCRIBE within 1.0 s"}},
        {"stalled module", stalled.address(), 6, {"connected, but no answer to DESCRIBE"}},
        {"credentials asked for",
         credentials.address(),
         7,
         {"asks for credentials", "401 Unauthorized", "module", "Basic authentication alone",
          "--property BasicAuthentication=Allowed"}},
        {"not RTSP", http.address(), 8, {"answers, but not in RTSP"}},
        {"no stream at the path", noStream.address(), 8, {"no stream at this path (404 Not Found)"}},
        {"another codec", otherCodec.address(), 8, {"the stream is MP4V-ES, not H264"}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir parent;
        const std::string dir = parent.path() + "/out";
        const ProgramRun run = acquire({"--address", c.address, "--frames", "2", "--timeout", "1", "--out", dir});
        const std::string url = "rtsp://" + c.address + "/color";
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.what << "\n" << describe(run);
        EXPECT_NE(run.err.find("error: cannot open Color Device: " + url + ": "), std::string::npos) << c.what << "\n"
                                                                                                     << describe(run);
        for (const std::string& cause : c.mentions)
            EXPECT_NE(run.err.find(cause), std::string::npos) << c.what << ": no \"" << cause << "\"\n" << run.err;
        EXPECT_EQ(joined(libraryLines(run.err)), "") << c.what;
        EXPECT_FALSE(fs::exists(dir)) << c.what << ": a run that cannot start leaves no folder";
    }
}

// A server that describes an H.264 stream but answers every later request
// with the same description: the check passes, the plug-in's open fails, and
// the tool says so in its own form, then in the plug-in's words.
TEST_F(AcquireTool, StreamThatIsDescribedButCannotBePlayedIsToldWithThePluginsWords) {
    const DebugEnvironment quiet(nullptr);
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 H264/90000\r\na=control:stream=0\r\n";
    const toolstest::ScriptedServer describesOnly(
        toolstest::rtspReply("200 OK", "Content-Type: application/sdp\r\n", sdp));
    const ProgramRun run =
        acquire({"--address", describesOnly.address(), "--frames", "1", "--timeout", "2", "--out", out.path()});
    EXPECT_EQ(run.exitStatus, 8) << describe(run);
    EXPECT_NE(run.err.find("opening Color Device at rtsp://" + describesOnly.address() + "/color"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("error: cannot open Color Device: rtsp://" + describesOnly.address() +
                           "/color: the plug-in cannot play the stream"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\n  the plug-in said: gstreamer: "), std::string::npos) << run.err;
    // Tells this failure from one of the tool's own check: had the tool given up after its
    // DESCRIBE, the server would have answered fewer requests.
    EXPECT_GE(describesOnly.requestsAnswered(), 3) << "the tool's DESCRIBE, then the plug-in's own requests";
    EXPECT_EQ(joined(libraryLines(run.err)), "");
    EXPECT_EQ(pngCount(out.path()), 0u);
}

// The text chunks and the index say which frame each file is: frame N of
// the run holds the module's frame drawn N - 1 frames after the first one's,
// and the chunks give the region that the pixels show.
TEST_F(AcquireTool, FilesSayWhichFrameTheyHoldAndWhereItWasCut) {
    const int frames = 4;
    const ProgramRun run =
        acquire({"--address", module->address(), "--device", "depth", "--frames", std::to_string(frames), "--roi",
                 "400,200,100,100", "--depth-range", "1000:9000", "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    // 480 x 270: the plug-in moves the region in from the edges.
    EXPECT_NE(run.err.find("region of interest 380,170 100 x 100 (as the plug-in cuts it)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: the region 400,200 100 x 100 lies partly outside the 480 x 270 image"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("depth preview: values 1000 (red) to 9000 (blue) in every frame"), std::string::npos)
        << "the preview's fixed range is printed\n"
        << run.err;
    const auto index = csvRows(out.path() + "/depth-index.csv");
    ASSERT_EQ(index.size(), std::size_t(frames + 1)) << "a header and a line per frame";
    uint32_t first = 0;
    double lastStamp = 0.0;
    for (int n = 1; n <= frames; ++n) {
        const std::string stem = "depth-000" + std::to_string(n);
        const PngImage image = readPng(png(out, stem + ".png"));
        ASSERT_TRUE(image.ok) << image.error;
        const std::vector<uint8_t> bytes = depthBytes(image);
        const auto check = modulesim::checkDepthImage(bytes.data(), 100, 100, 200, 380, 170);
        EXPECT_TRUE(check.ok) << stem << " does not hold the region the chunks name";
        if (n == 1) first = check.frame;
        EXPECT_EQ(check.frame, (first + n - 1) & 0xFFFF) << stem;
        EXPECT_EQ(image.textOf("Frame"), std::to_string(n)) << stem;
        EXPECT_EQ(image.textOf("Region"), "380,170,100,100 of 480x270") << stem;
        EXPECT_EQ(image.textOf("Device"), "Depth Device");
        EXPECT_EQ(image.textOf("Module address"), module->address());
        EXPECT_EQ(image.textOf("Stream"), module->depthUrl());
        EXPECT_NE(image.textOf("Depth unit"), "");
        const double stamp = std::stod(image.textOf("Time stamp"));
        EXPECT_GT(stamp, lastStamp) << stem;
        lastStamp = stamp;
        const PngImage preview = readPng(png(out, stem + "-preview.png"));
        ASSERT_TRUE(preview.ok) << preview.error;
        EXPECT_EQ(preview.textOf("Frame"), std::to_string(n));
        EXPECT_EQ(preview.textOf("Depth range").rfind("1000:9000 ", 0), 0u) << preview.textOf("Depth range");
        const auto& row = index[std::size_t(n)];
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(n));
        EXPECT_EQ(row[1], stem + ".png");
        EXPECT_EQ(row[2], stem + "-preview.png");
        EXPECT_EQ(image.textOf("Time stamp").rfind(row[3] + " s", 0), 0u) << "index and chunk tell one time";
        EXPECT_EQ(row[4], image.textOf("Creation Time"));
        EXPECT_EQ(std::vector<std::string>(row.begin() + 5, row.end()),
                  (std::vector<std::string>{"380", "170", "100", "100", "480", "270"}));
    }
}

// A second run never mixes with the first: it stops before the device
// opens, unless told to replace the earlier run's files of its device.
TEST_F(AcquireTool, SecondRunIntoTheSameFolderIsRefusedUnlessItOverwrites) {
    const std::vector<std::string> base = {"--address", module->address(), "--device", "depth", "--out", out.path()};
    auto with = [&base](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    ASSERT_EQ(acquire(with({"--frames", "3"})).exitStatus, 0);
    const std::string other = out.path() + "/notes.txt";
    std::ofstream(other) << "mine";
    const ProgramRun refused = acquire(with({"--frames", "1"}));
    EXPECT_EQ(refused.exitStatus, 3) << describe(refused);
    EXPECT_NE(refused.err.find("holds 7 files of an earlier depth run"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("opening"), std::string::npos) << "refused before the device is opened";
    EXPECT_EQ(pngCount(out.path()), 6u);

    const ProgramRun replaced = acquire(with({"--frames", "1", "--overwrite"}));
    ASSERT_EQ(replaced.exitStatus, 0) << describe(replaced);
    EXPECT_EQ(pngCount(out.path()), 2u) << "only the new run's frame and preview";
    EXPECT_EQ(csvRows(out.path() + "/depth-index.csv").size(), 2u);
    EXPECT_TRUE(fs::exists(other)) << "a file that is no run's stays";
    // The other device's run has files of its own names, and may share the folder.
    EXPECT_EQ(
        acquire({"--address", module->address(), "--device", "color", "--frames", "1", "--out", out.path()}).exitStatus,
        0);
}

TEST_F(AcquireTool, SecondsInsteadOfFramesAndOneRateFigure) {
    const ProgramRun run =
        acquire({"--address", module->address(), "--device", "depth", "--seconds", "1", "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    // The summary is the first line of standard output.
    int delivered = 0;
    char rate[32] = {0};
    // The width of 31 leaves room for the terminating zero in the 32 characters. The rate is read
    // as text, because it is compared below as printed.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%d frames delivered from Depth Device in the 1.0 s asked, %31[0-9.] frames",
                          &delivered, rate),
              2)
        << run.out;
    EXPECT_GE(delivered, 15) << "30 frames a second for a second";
    EXPECT_LE(delivered, 40);
    EXPECT_EQ(pngCount(out.path()), std::size_t(2 * delivered));
    // The figure is the frame intervals over the span of the stamps in the index.
    const auto index = csvRows(out.path() + "/depth-index.csv");
    ASSERT_EQ(index.size(), std::size_t(delivered + 1));
    const double span = std::stod(index.back()[3]) - std::stod(index[1][3]);
    char expected[32];
    // N frames span N - 1 intervals: 31 frames whose first and last stamps lie 1.0 s apart give
    // 30.0. Row 1 of the index is the first frame, since row 0 is the header. Both figures are
    // rounded to one decimal before the texts are compared.
    std::snprintf(expected, sizeof expected, "%.1f", (delivered - 1) / span);
    EXPECT_STREQ(rate, expected);
}

// The capture instant the module drew into a frame file of the run.
uint64_t drawnCaptureTime(const testsupport::TempDir& dir, const std::string& name) {
    // An unreadable file or time is recorded with EXPECT, as ASSERT cannot be used in a function
    // that returns a value. The result is then 0; two such zeros would compare equal in the
    // caller, but the test has already failed here.
    const PngImage image = readPng(png(dir, name));
    EXPECT_TRUE(image.ok) << name << ": " << image.error;
    uint64_t captureUs = 0;
    bool read = false;
    // The bit depth tells the two kinds of file apart: depth frames are 16-bit, colour frames
    // 8-bit, and each has its own way of carrying the time.
    if (image.ok && image.bitDepth == 16) {
        const std::vector<uint8_t> bytes = depthBytes(image);
        read = modulesim::readDepthCaptureTime(bytes.data(), image.width, captureUs);
    } else if (image.ok) {
        read = modulesim::decodeColorCaptureTime(image.bytes.data(), image.width, image.height, image.width * 3,
                                                 captureUs);
    }
    EXPECT_TRUE(read) << name << " carries no readable capture time";
    return captureUs;
}

// Colour and depth together: every pair holds two frames the module captured
// at one instant (as drawn into their pixels), and the stamps say so too.
TEST_F(AcquireTool, BothDevicesPairEachDepthFrameWithTheColourFrameOfItsInstant) {
    const DebugEnvironment quiet(nullptr);
    const int frames = 10;
    const ProgramRun run =
        acquire({"--address", module->address(), "--device", "both", "--frames", std::to_string(frames), "--out",
                 out.path(), "--timeout", "30"});  // room for the first sender reports on a loaded machine
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    // Colour frames go on until the last depth frame's partner has come.
    EXPECT_NE(run.out.find(" frames delivered from Color Device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("10 of 10 frames delivered from Depth Device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(FrameTimestamp Capture / Capture)"), std::string::npos) << run.out;

    const auto pairs = csvRows(out.path() + "/pairs.csv");
    ASSERT_EQ(pairs.size(), std::size_t(frames + 1)) << "a header and a pair per depth frame";
    EXPECT_EQ(pairs[0], (std::vector<std::string>{"depth_file", "color_file", "depth_time_stamp", "color_time_stamp",
                                                  "skew_ms"}));
    std::vector<double> skews;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        const auto& pair = pairs[i];
        ASSERT_EQ(pair.size(), 5u);
        EXPECT_EQ(pair[0], "depth-00" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png");
        EXPECT_EQ(drawnCaptureTime(out, pair[0]), drawnCaptureTime(out, pair[1]))
            << pair[0] << " and " << pair[1] << " were captured at different instants";
        const double skewMs = std::stod(pair[4]);
        EXPECT_NEAR(skewMs, (std::stod(pair[3]) - std::stod(pair[2])) * 1000.0, 0.002) << "the skew is the stamps'";
        skews.push_back(std::fabs(skewMs));
    }
    std::sort(skews.begin(), skews.end());
    const double median = (skews[skews.size() / 2 - 1] + skews[skews.size() / 2]) / 2.0;
    EXPECT_LE(median, 1.0) << "capture stamps of one instant on both devices";
    EXPECT_LT(skews.back(), 1000.0 / 30 / 2) << "the worst pair within half a frame interval";
    const std::size_t at = run.out.find("pairs: ");
    ASSERT_NE(at, std::string::npos) << run.out;
    int counted = 0;
    double saidMedian = -1.0, saidWorst = -1.0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "pairs: %d pairs, skew median %lf ms, worst %lf ms", &counted,
                          &saidMedian, &saidWorst),
              3)
        << run.out;
    EXPECT_EQ(counted, frames);
    EXPECT_NEAR(saidMedian, median, 0.002) << "the summary's median is the index's";
    EXPECT_NEAR(saidWorst, skews.back(), 0.002);
}

// A stream that ends: the tool passes on what the plug-in says about it and
// sums up facts, frames and what it was told, without a promise of its own.
TEST(AcquireToolStream, EndedStreamIsToldAsThePluginTellsIt) {
    testsupport::ModuleSimOptions options;
    options.extraArgs = {"--frames", "3"};
    testsupport::ModuleSim ending(options);
    testsupport::TempDir out;
    // Over TCP, so that the module's three frames all arrive however busy
    // the machine is: a starved UDP receive buffer would lose some.
    const ProgramRun run = acquire({"--address", ending.address(), "--device", "depth", "--frames", "50", "--property",
                                    "Transport=TCP", "--timeout", "4", "--out", out.path()});
    int frames = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%d of 50 frames delivered from Depth Device", &frames), 1) << describe(run);
    EXPECT_GE(frames, 3) << describe(run);
    EXPECT_EQ(run.exitStatus, frames == 50 ? 0 : 1) << describe(run);
    EXPECT_EQ(pngCount(out.path()), std::size_t(2 * frames));
    EXPECT_NE(run.err.find("warning: [Depth Device]: "), std::string::npos) << "the plug-in's own words\n" << run.err;
    EXPECT_NE(run.out.find("stream: the plug-in told of "), std::string::npos) << run.out;
    for (const std::string& line : linesOf(run.out + run.err)) {
        if (line.rfind("warning: [Depth Device]: ", 0) == 0) continue;
        EXPECT_EQ(line.find("again as soon as"), std::string::npos) << "the tool promises nothing: " << line;
    }
}

// A module that asks for credentials: the password comes from a file, never
// from the command line (which every user can read), and shows up in nothing
// the tool prints or writes.
TEST(AcquireToolStream, APasswordFromAFileOpensAProtectedModuleAndIsWrittenNowhere) {
    const std::string password = "s3cret-Pa55-for-the-test";
    testsupport::ModuleSimOptions options;
    options.auth = modulesim::AuthMethod::Digest;
    options.user = "operator";
    options.password = password;
    testsupport::ModuleSim module(options);
    testsupport::TempDir out;
    const std::string passwordFile = out.path() + "/password";
    { std::ofstream(passwordFile) << password << "\n"; }
    const std::string frames = out.path() + "/frames";

    const ProgramRun refused =
        acquire({"--address", module.address(), "--device", "depth", "--frames", "2", "--property", "UserName=operator",
                 "--property", "Password=" + password, "--out", frames});
    EXPECT_EQ(refused.exitStatus, 2) << describe(refused);
    EXPECT_NE(refused.err.find("--password-file"), std::string::npos) << refused.err;
    EXPECT_EQ((refused.out + refused.err).find(password), std::string::npos) << "the password was shown";

    const ProgramRun run = acquire({"--address", module.address(), "--device", "depth", "--frames", "2", "--property",
                                    "UserName=operator", "--password-file", passwordFile, "--out", frames});
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(pngCount(frames), 4u) << describe(run);
    EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << "the password was shown";
    for (const auto& entry : std::filesystem::directory_iterator(frames)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path() << " holds the password";
    }
}

std::string base64Of(const std::string& text) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string result = encoded;
    g_free(encoded);
    return result;
}

struct LogCase {
    const char* name;
    bool fromFile;  // else from ZENTRAV_PASSWORD
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class AcquireToolLog : public testing::TestWithParam<LogCase> {};

// GStreamer at its most detailed prints each request that the module
// refused, with its Authorization header: a Basic-only module that refuses
// the password gets it in the clear (Basic allowed), and the tool's log must
// still not show it, in any form.
TEST_P(AcquireToolLog, ShowsNoCredentialAtLevel9WhileBasicSendsThePassword) {
    const LogCase& c = GetParam();
    const std::string user = "operator", password = "Lg9-basic!pass";
    const std::string basic = base64Of(user + ":" + password);
    testsupport::ScriptedRtspServer module([](const testsupport::RtspRequest&) {
        return testsupport::RtspReply::unauthorized({{"WWW-Authenticate", "Basic realm=\"module\""}});
    });
    testsupport::TempDir out;
    std::vector<std::string> args = {"--address",  module.address(),
                                     "--device",   "color",
                                     "--frames",   "1",
                                     "--timeout",  "3",
                                     "--property", "UserName=" + user,
                                     "--property", "BasicAuthentication=Allowed",
                                     "--out",      out.path() + "/frames"};
    Environment environment = {{"GST_DEBUG", "9"}};
    const std::string passwordFile = out.path() + "/password";
    if (c.fromFile) {
        { std::ofstream(passwordFile) << password << "\n"; }
        ASSERT_EQ(chmod(passwordFile.c_str(), 0644), 0);
        args.insert(args.end(), {"--password-file", passwordFile});
    } else {
        environment.emplace_back("ZENTRAV_PASSWORD", password);
    }
    const ProgramRun run = runProgram(ZENTRAV_ACQUIRE_PATH, args, TOOL_TIMEOUT_S, environment);
    ASSERT_FALSE(run.timedOut);

    bool sent = false;
    for (const testsupport::RtspRequest& request : module.requests())
        sent = sent || request.header("Authorization") == "Basic " + basic;
    EXPECT_TRUE(sent) << "the password never went, so the log had none to show";
    const std::vector<std::string> lines = linesOf(run.out + run.err);
    std::size_t logLines = 0, hiddenHeaders = 0;
    for (const std::string& line : lines) {
        logLines += line.find(" rtspsrc ") != std::string::npos;
        hiddenHeaders +=
            line.find("Authorization") != std::string::npos && line.find("Basic <hidden>") != std::string::npos;
        for (const std::string& secret : {password, basic, base64Of(password)}) {
            ASSERT_EQ(line.find(secret), std::string::npos) << "a log line shows '" << secret << "': " << line;
        }
    }
    EXPECT_GT(logLines, 0u) << "GStreamer's log was not on";
    EXPECT_GT(hiddenHeaders, 0u) << "no Authorization header was logged, so nothing was shown hidden";
    const std::string warning =
        "warning: the password file '" + passwordFile + "' is readable by other users (mode 0644)";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.fromFile) << run.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Passwords, AcquireToolLog,
                         testing::Values(LogCase{"FromTheEnvironment", false}, LogCase{"FromAFileOthersCanRead", true}),
                         [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// A plain TEST outside the fixture, as no module is needed: the missing option has to be noticed
// from the command line alone.
TEST(AcquireToolCommandLine, AddressMustBeGiven) {
    const ProgramRun run = acquire({"--device", "depth", "--frames", "1"});
    EXPECT_EQ(run.exitStatus, 2) << describe(run);
    EXPECT_NE(run.err.find("--address"), std::string::npos) << run.err;
}

}  // namespace
