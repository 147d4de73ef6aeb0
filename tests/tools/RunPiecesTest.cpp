// The pieces of a run that decide what the tools say: the output folder's
// rules, the region as the plug-in cuts it, the plug-in's stream messages,
// the one frames-per-second figure and the command-line conventions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "OutputFolder.h"
#include "Pairing.h"
#include "Rate.h"
#include "Region.h"
#include "StreamEvents.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own under the system's temporary folder and removes it
// with all its contents afterwards, so the tests can create and delete files without meeting each
// other's.
class Folder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vision-folder-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and pattern holds the real name only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const std::string& name) const { std::ofstream(fs::path(root) / name) << "x"; }

    std::string root;
};

TEST_F(Folder, MissingFolderIsFoundMakeableAndNotMadeByTheCheck) {
    // Two levels are missing, so the check has to cope with a missing parent as well, and
    // makeOutputFolder has to create both.
    const std::string dir = root + "/a/b";
    const tools::FolderCheck check = tools::checkOutputFolder(dir, "depth");
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_TRUE(check.missing);
    EXPECT_FALSE(fs::exists(root + "/a")) << "a run that fails later must leave nothing behind";
    // A default-made directory_iterator is the end, so a distance of 0 means that the root is
    // still empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0) << "no probe file left";
    std::string error;
    ASSERT_TRUE(tools::makeOutputFolder(dir, error)) << error;
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(Folder, FolderThatCannotBeUsedSaysWhy) {
    touch("file");
    struct Case {
        std::string dir;
        const char* mentions;
    };
    // The file is met once as the folder itself and once as its parent. The /proc case fails for
    // any user, root included, because that file system takes no new folders; a folder merely
    // without write permission would not stop root.
    const std::vector<Case> cases = {
        {root + "/file", "is not a folder"},
        {root + "/file/below", "is not a folder"},
        {"/proc/zentrav-acquire-test", "cannot make the folder"},
    };
    for (const Case& c : cases) {
        const tools::FolderCheck check = tools::checkOutputFolder(c.dir, "color");
        EXPECT_FALSE(check.ok) << c.dir;
        EXPECT_NE(check.error.find(c.mentions), std::string::npos) << c.dir << ": " << check.error;
        // The message must name at least the parent: for root + "/file/below" that is root +
        // "/file", for the last case "/proc".
        EXPECT_NE(check.error.find(c.dir.substr(0, c.dir.rfind('/'))), std::string::npos) << check.error;
    }
}

TEST_F(Folder, EarlierRunOfTheSameDeviceIsFoundAndOnlyItsFilesAreRemoved) {
    for (const char* name :
         {"depth-0001.png", "depth-0001-preview.png", "depth-0150.png", "depth-index.csv", "color-0001.png",
          "color-index.csv", "depth-notes.txt", "depth-12a.png", "mine.png", "pairs.csv"})
        touch(name);
    const tools::FolderCheck check = tools::checkOutputFolder(root, "depth");
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_FALSE(check.missing);
    // The pairs of a run of both devices go with the files of either.
    const std::vector<std::string> expected = {"depth-0001-preview.png", "depth-0001.png", "depth-0150.png",
                                               "depth-index.csv", "pairs.csv"};
    EXPECT_EQ(check.earlierRun, expected);
    std::string error;
    ASSERT_TRUE(tools::removeFiles(root, check.earlierRun, error)) << error;
    for (const char* kept : {"color-0001.png", "color-index.csv", "depth-notes.txt", "depth-12a.png", "mine.png"})
        EXPECT_TRUE(fs::exists(fs::path(root) / kept)) << kept;
    EXPECT_TRUE(tools::checkOutputFolder(root, "depth").earlierRun.empty());
    EXPECT_EQ(tools::checkOutputFolder(root, "color").earlierRun.size(), 2u);
}

TEST(Region, PrintedAsThePluginCutsIt) {
    struct Case {
        tools::Roi asked;
        tools::Roi cut;
        bool outside;
        bool wholly;
    };
    // On a 640 x 360 image.
    const std::vector<Case> cases = {
        {{10, 20, 100, 50}, {10, 20, 100, 50}, false, false},      {{0, 0, 640, 360}, {0, 0, 640, 360}, false, false},
        {{600, 300, 100, 100}, {540, 260, 100, 100}, true, false}, {{700, 10, 100, 50}, {540, 10, 100, 50}, true, true},
        {{0, 400, 20, 20}, {0, 340, 20, 20}, true, true},          {{0, 0, 1000, 1000}, {0, 0, 640, 360}, true, false},
    };
    for (const Case& c : cases) {
        const tools::RegionReport report = tools::regionAsCut(c.asked, 640, 360);
        const std::string what = tools::regionText(c.asked);
        EXPECT_EQ(tools::regionText(report.cut), tools::regionText(c.cut)) << what;
        EXPECT_EQ(report.outside, c.outside) << what;
        EXPECT_EQ(report.whollyOutside, c.wholly) << what;
        if (c.outside) {
            EXPECT_NE(report.warning.find(c.wholly ? "wholly outside" : "partly outside"), std::string::npos)
                << report.warning;
            EXPECT_NE(report.warning.find("cuts " + tools::regionText(c.cut)), std::string::npos) << report.warning;
        } else {
            EXPECT_EQ(report.warning, "") << what;
        }
    }
}

// Builds a message as the plug-in's frame loop sends it. The identifier matters as much as the
// text, because the classification looks at both.
standin::Message frameLoop(const std::string& text) {
    return {standin::MessageKind::Warning, "VisionAdaptor:sendFrame", text, false};
}

TEST(StreamEvents, ThePluginsWordsAreReadForWhatTheySay) {
    // A loss whose text speaks of an end of stream or EOS counts as Ended, and one with another
    // reason as Lost. Two seconds without a frame count as Lost too, although the connection was
    // not reported broken.
    struct Case {
        standin::Message message;
        tools::StreamEvent event;
    };
    const std::vector<Case> cases = {
        {frameLoop("[Depth Device]: Lost the stream from the module at 127.0.0.5: Could not read from resource."),
         tools::StreamEvent::Lost},
        {frameLoop("[Depth Device]: Lost the stream from the module at 127.0.0.5: the stream ended (end of stream)."),
         tools::StreamEvent::Ended},
        {frameLoop("[Color Device]: Lost the stream from the module at 127.0.0.5: EOS."), tools::StreamEvent::Ended},
        {frameLoop("[Color Device]: Reconnecting to the module at 127.0.0.5 until the acquisition stops."),
         tools::StreamEvent::Reconnecting},
        {frameLoop("[Color Device]: Frames come from the module at 127.0.0.5 again, after 3.2 s without frames."),
         tools::StreamEvent::Back},
        {frameLoop("[Color Device]: Frames come from the module at 127.0.0.5 again."), tools::StreamEvent::Back},
        {frameLoop("[Color Device]: No frame has come from the module at 127.0.0.5 for 2 seconds. The acquisition "
                   "goes on and takes frames again as soon as they come."),
         tools::StreamEvent::Lost},
        {frameLoop("[Depth Device]: Image buffer underflow: expected frame to be 259200 bytes but got only 10 bytes."),
         tools::StreamEvent::None},
        {{standin::MessageKind::Warning, "VisionAdaptor:openDevice", "[x]: Lost the stream from the module at y: EOS",
          false},
         tools::StreamEvent::None},
    };
    // The last case has the words of a loss but comes from openDevice, so it must give None. The
    // buffer underflow comes from the frame loop but says nothing about the connection, and gives
    // None as well.
    for (const Case& c : cases) EXPECT_EQ(tools::classifyStreamMessage(c.message), c.event) << c.message.text;
}

TEST(StreamEvents, SummaryStatesOnlyWhatWasTold) {
    tools::StreamHistory quiet;
    EXPECT_EQ(quiet.summary(), "");
    tools::StreamHistory history;
    history.note(frameLoop("[Depth Device]: Lost the stream from the module at 127.0.0.5: end of stream."));
    EXPECT_TRUE(history.summary().find("1 loss of the stream (an end of stream) and 0 returns") != std::string::npos)
        << history.summary();
    history.note(frameLoop("[Depth Device]: Reconnecting to the module at 127.0.0.5 until the acquisition stops."));
    EXPECT_TRUE(history.reconnecting());
    EXPECT_NE(history.summary().find("; it was reconnecting when the run ended"), std::string::npos)
        << history.summary();
    history.note(
        frameLoop("[Depth Device]: Frames come from the module at 127.0.0.5 again, after 1.0 s without frames."));
    history.note(frameLoop("[Depth Device]: Lost the stream from the module at 127.0.0.5: timed out."));
    EXPECT_FALSE(history.reconnecting());
    EXPECT_EQ(history.losses(), 2);
    EXPECT_EQ(history.ends(), 1);
    EXPECT_EQ(history.returns(), 1);
    EXPECT_NE(history.summary().find("2 losses of the stream (1 of them an end of stream) and 1 return"),
              std::string::npos)
        << history.summary();
    EXPECT_EQ(history.summary().find("again"), std::string::npos) << "no promise: " << history.summary();
    EXPECT_EQ(history.summary().find("reconnecting"), std::string::npos) << "frames came back after it";
}

TEST(Rate, FrameIntervalsOverTheSpanOfTheTimeStamps) {
    double rate = 0.0;
    // The rate counts the intervals between frames, one fewer than the frames: 31 frames over 1 s
    // give 30 / 1.0 = 30. In the same way the 11 frames below give 10 / 5.0 = 2, not 2.2.
    ASSERT_TRUE(tools::framesPerSecond(31, 10.0, 11.0, rate));
    EXPECT_DOUBLE_EQ(rate, 30.0);
    // A run with a stall counts the stall: 11 frames over 5 s.
    ASSERT_TRUE(tools::framesPerSecond(11, 0.0, 5.0, rate));
    EXPECT_DOUBLE_EQ(rate, 2.0);
    EXPECT_FALSE(tools::framesPerSecond(1, 3.0, 3.0, rate)) << "one frame has no rate";
    // Several frames with one and the same stamp would mean a division by zero, so the function
    // reports false instead.
    EXPECT_FALSE(tools::framesPerSecond(5, 3.0, 3.0, rate)) << "no span";
}

TEST(CommandLine, OneWordingForWhatIsRefused) {
    std::string seen;
    bool flag = false;
    const std::vector<tools::OptionRule> rules = {
        {"--name", true,
         [&seen](const std::string& v) {
             seen = v;
             return v == "bad" ? "refused" : "";
         }},
        {"--flag", false,
         [&flag](const std::string&) {
             flag = true;
             return std::string();
         }},
    };
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--name", "x", "--flag"}, true, ""},
        {{"--name=y"}, true, ""},
        {{"--name="}, true, ""},
        {{"--bogus"}, false, "unknown option '--bogus'"},
        {{"--bogus=1"}, false, "unknown option '--bogus'"},
        {{"--name"}, false, "option '--name' needs a value"},
        {{"--flag=1"}, false, "option '--flag' takes no value"},
        {{"--name", "bad"}, false, "refused"},
    };
    for (const Case& c : cases) {
        const tools::CommandLine line = tools::parseCommandLine(c.args, rules);
        EXPECT_EQ(line.ok, c.ok) << c.args.front();
        EXPECT_EQ(line.error, c.error) << c.args.front();
    }
    const tools::CommandLine version = tools::parseCommandLine({"--version", "--bogus"}, rules);
    EXPECT_TRUE(version.ok && version.version) << "--version ends the parse where it stands";
    const tools::CommandLine positional = tools::parseCommandLine({"127.0.0.2", "--flag", "more"}, rules);
    EXPECT_EQ(positional.positional, (std::vector<std::string>{"127.0.0.2", "more"}));
}

// Each depth frame takes the colour frame of the nearest stamp, wherever it
// lies in the list, and the figures are those of the skews' sizes.
TEST(FramePairing, NearestColourStampForEachDepthFrame) {
    // The stamps are out of order on purpose: the nearest to depth frame 2 at 10.031 is 10.033,
    // the last in the list. A search that relied on sorted stamps could miss it.
    const std::vector<tools::StampedFrame> color = {{1, 10.000}, {3, 10.066}, {2, 10.033}};
    const std::vector<tools::StampedFrame> depth = {{1, 10.001}, {2, 10.031}, {3, 10.070}, {4, 10.100}};
    const auto pairs = tools::pairByStamp(depth, color);
    ASSERT_EQ(pairs.size(), depth.size());
    // Colour frame 3 appears twice, because a colour frame may serve several depth frames: 10.066
    // is the nearest to both 10.070 and 10.100.
    const int expectedColour[] = {1, 2, 3, 3};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].depth.number, depth[i].number);
        EXPECT_EQ(pairs[i].color.number, expectedColour[i]) << "depth frame " << depth[i].number;
        // The skew has a sign, colour minus depth: here about -0.001, +0.002, -0.004 and -0.034 s.
        // The figures below use the sizes alone, as signed values would give another median.
        EXPECT_DOUBLE_EQ(pairs[i].skewSeconds, pairs[i].color.stamp - pairs[i].depth.stamp);
    }
    const tools::SkewFigures figures = tools::skewFigures(pairs);
    EXPECT_NEAR(figures.medianSeconds, (0.002 + 0.004) / 2, 1e-9) << "the middle two of 0.001 0.002 0.004 0.034";
    EXPECT_NEAR(figures.worstSeconds, 0.034, 1e-9);
    // The same figures in milliseconds: a median of (2 + 4) / 2 = 3 and a worst of 34.
    EXPECT_EQ(tools::pairSummary(pairs), "4 pairs, skew median 3.000 ms, worst 34.000 ms");
    EXPECT_TRUE(tools::pairByStamp(depth, {}).empty()) << "no colour frame, no pairs";
    EXPECT_EQ(tools::pairSummary({}), "no pairs");
}

}  // namespace
