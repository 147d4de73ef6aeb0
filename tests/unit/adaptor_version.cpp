// The GStreamer version rule of both builds: 8-bit packing of major, minor
// and micro, and the threshold below which a version draws the warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "VisionVersionCheck.h"

namespace {

// Checks three steps that build on each other: packing a version into one integer, comparing that
// integer with a build's threshold, and printing the warning. The first two are plain value
// tables; the last captures the messages and compares the whole list of lines, so an extra line
// fails as well. The build is passed as a bool rather than compiled in, so one test binary covers
// the Linux and the Windows rule.
struct PackCase {
    unsigned major, minor, micro;
    unsigned packed;
};

// GoogleTest finds this operator through the namespace of its argument, so it has to stay beside
// PackCase. Without it a failing row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const PackCase& c) {
    return out << c.major << "." << c.minor << "." << c.micro;
}

class GstVersionPacking : public testing::TestWithParam<PackCase> {};

TEST_P(GstVersionPacking, KeepsTheLowEightBitsOfEachComponent) {
    const PackCase& c = GetParam();
    EXPECT_EQ(vision::packGstVersion(c.major, c.minor, c.micro), c.packed);
}

// Each component takes one byte: 1.15.2 becomes 01, 0F, 02. What exceeds a byte is dropped and
// never carried into the next component: micro 259 = 256 + 3 packs as 3, minor 264 = 256 + 8 as 8,
// and micro 256 as 0, leaving minor at 8.
INSTANTIATE_TEST_SUITE_P(Versions, GstVersionPacking,
                         testing::Values(PackCase{1, 8, 2, 0x010802u}, PackCase{1, 8, 3, 0x010803u},
                                         PackCase{1, 15, 2, 0x010F02u}, PackCase{1, 22, 0, 0x011600u},
                                         PackCase{0, 0, 0, 0u}, PackCase{255, 255, 255, 0xFFFFFFu},
                                         PackCase{1, 8, 259, 0x010803u}, PackCase{257, 8, 3, 0x010803u},
                                         PackCase{1, 264, 3, 0x010803u}, PackCase{1, 8, 256, 0x010800u}));

struct RuleCase {
    unsigned major, minor, micro;
    bool windowsBuild;
    bool warns;
};

std::ostream& operator<<(std::ostream& out, const RuleCase& c) {
    return out << c.major << "." << c.minor << "." << c.micro << (c.windowsBuild ? " windows" : " linux");
}

class GstVersionRule : public testing::TestWithParam<RuleCase> {};

TEST_P(GstVersionRule, ExactlyTheVersionsBelowTheRecommendedOneWarn) {
    const RuleCase& c = GetParam();
    // The rule takes the packed integer. Major sits in the highest byte and micro in the lowest,
    // so plain integer order is version order.
    EXPECT_EQ(vision::gstVersionDrawsWarning(vision::packGstVersion(c.major, c.minor, c.micro), c.windowsBuild),
              c.warns);
}

// 1.7.255 and 0.255.255 warn although their lower components are large, because the higher
// component decides: 0x0107FF is below 0x010803.
INSTANTIATE_TEST_SUITE_P(Linux, GstVersionRule,
                         testing::Values(RuleCase{1, 8, 2, false, true}, RuleCase{1, 8, 3, false, false},
                                         RuleCase{1, 8, 0, false, true}, RuleCase{1, 7, 255, false, true},
                                         RuleCase{1, 8, 4, false, false}, RuleCase{1, 9, 0, false, false},
                                         RuleCase{1, 22, 0, false, false}, RuleCase{0, 255, 255, false, true},
                                         // 259 and 258 compare like 3 and 2 after packing.
                                         RuleCase{1, 8, 259, false, false}, RuleCase{1, 8, 258, false, true},
                                         RuleCase{2, 0, 0, false, false}));

// 1.8.3, which is enough on Linux, warns here. Micro 258 packs as 2 and meets the threshold
// 0x010F02 exactly, so it is silent, while 257 packs as 1 and warns.
INSTANTIATE_TEST_SUITE_P(Windows, GstVersionRule,
                         testing::Values(RuleCase{1, 15, 1, true, true}, RuleCase{1, 15, 2, true, false},
                                         RuleCase{1, 15, 0, true, true}, RuleCase{1, 14, 255, true, true},
                                         RuleCase{1, 8, 3, true, true}, RuleCase{1, 15, 3, true, false},
                                         RuleCase{1, 16, 0, true, false}, RuleCase{1, 22, 0, true, false},
                                         RuleCase{1, 15, 258, true, false}, RuleCase{1, 15, 257, true, true}));

// Ties the recommended version to the warning rule: the recommended version itself must be silent
// and its direct predecessor must warn, so the two cannot drift apart unnoticed.
TEST(GstVersionRecommendation, IsTheThresholdOfEachBuild) {
    struct Row {
        bool windowsBuild;
        unsigned major, minor, micro;
    };
    for (const Row& row : {Row{false, 1, 8, 3}, Row{true, 1, 15, 2}}) {
        SCOPED_TRACE(row.windowsBuild ? "windows" : "linux");
        vision::GstVersion recommended = vision::recommendedGstVersion(row.windowsBuild);
        EXPECT_EQ(recommended.major, row.major);
        EXPECT_EQ(recommended.minor, row.minor);
        EXPECT_EQ(recommended.micro, row.micro);
        unsigned packed = vision::packGstVersion(recommended.major, recommended.minor, recommended.micro);
        EXPECT_FALSE(vision::gstVersionDrawsWarning(packed, row.windowsBuild));
        // Taking 1 from the packed value gives the next lower version: 0x010803 becomes 0x010802,
        // that is 1.8.2. If a recommended micro were 0, the subtraction would borrow from minor
        // and give micro 255, still the closest packed value below.
        EXPECT_TRUE(vision::gstVersionDrawsWarning(packed - 1, row.windowsBuild));
    }
}

}  // namespace

namespace {

struct WarningCase {
    // Also serves as the suffix of the test's name, which is why the version is written with
    // underscores instead of dots.
    const char* name;
    unsigned major, minor, micro;
    bool windowsBuild;
    const char* expected;  // the whole warning text, or "" for none
};

std::ostream& operator<<(std::ostream& out, const WarningCase& c) { return out << c.name; }

class GstVersionWarning : public testing::TestWithParam<WarningCase> {};

// The text prints the numbers as GStreamer reported them, while the rule
// compares only their low eight bits.
TEST_P(GstVersionWarning, NamesTheReportedAndTheRecommendedVersion) {
    const WarningCase& c = GetParam();
    testsupport::MessageCapture capture;
    vision::warnAboutOldGstVersion(c.major, c.minor, c.micro, c.windowsBuild);
    std::vector<std::string> expected;
    // An empty text stands for no line at all, not for an empty line: expected then stays an empty
    // list, and any captured message fails the comparison.
    if (*c.expected != '\0') expected.push_back(testsupport::warningLine("imaq:vision:gstreamernotok", c.expected));
    EXPECT_EQ(capture.lines(), expected);
}

// The two rows with a large micro separate printing from comparing: 258 is compared as 2, so it
// warns, but the text must say 1.8.258; 259 is compared as 3, so nothing may be printed.
INSTANTIATE_TEST_SUITE_P(
    Builds, GstVersionWarning,
    testing::Values(
        WarningCase{"Linux_1_8_2", 1, 8, 2, false,
                    "Zentrav Vision Driver: Adaptor not tested with GStreamer version 1.8.2. Please consider "
                    "updating to version 1.8.3 or more recent."},
        WarningCase{"Linux_1_8_258_PrintsWholeMicro", 1, 8, 258, false,
                    "Zentrav Vision Driver: Adaptor not tested with GStreamer version 1.8.258. Please consider "
                    "updating to version 1.8.3 or more recent."},
        WarningCase{"Linux_1_8_259_ComparesLike_1_8_3", 1, 8, 259, false, ""},
        WarningCase{"Linux_1_8_3", 1, 8, 3, false, ""},
        WarningCase{"Windows_1_15_1", 1, 15, 1, true,
                    "Zentrav Vision Driver: Adaptor not tested with GStreamer version 1.15.1. Please consider "
                    "updating to version 1.15.2 or more recent."},
        WarningCase{"Windows_1_15_2", 1, 15, 2, true, ""}),
    [](const testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

}  // namespace
