// The plug-in against hostile modules: every kept case (cases/*.script)
// replayed, the acquiring process neither killed nor held; the scripts
// replay exactly; and the well-behaved script does bring both streams to
// frames, so that what the mutations change is a stream that works.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostileRun.h"
#include "HostileScript.h"
#include "HostileServer.h"

namespace {

constexpr int kAcquireMs = 2000;

std::vector<std::string> keptCases() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(VISION_HOSTILE_CASES_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string suffix = ".script";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name.substr(0, name.size() - suffix.size()));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string tail(const std::string& output) {
    return output.size() > 4000 ? output.substr(output.size() - 4000) : output;
}

hostile::RunResult runAgainst(const hostile::Script& script) {
    hostile::Server server(script);
    return hostile::runHost(VISION_HOSTILE_HOST_PATH, server.address(), script.device, kAcquireMs, hostile::Bounds{});
}

class KeptCaseTest : public testing::TestWithParam<std::string> {};

TEST_P(KeptCaseTest, NeitherKillsNorHoldsTheAcquiringProcess) {
    const hostile::Script script =
        hostile::Script::load(std::string(VISION_HOSTILE_CASES_DIR) + "/" + GetParam() + ".script");
    if (!script.pending.empty()) GTEST_SKIP() << script.pending;
    const hostile::RunResult result = runAgainst(script);
    EXPECT_FALSE(result.finding()) << result.summary() << "\n" << tail(result.output);
    ASSERT_FALSE(result.calls.empty());
    EXPECT_EQ(result.calls.back().call, "end") << tail(result.output);
    if (script.expectFrames) {
        EXPECT_GT(result.frames, 0) << "the stream goes on around its fault\n" << tail(result.output);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptCaseTest, testing::ValuesIn(keptCases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

class WellBehavedModuleTest : public testing::TestWithParam<std::string> {};

TEST_P(WellBehavedModuleTest, StreamsFramesToTheHost) {
    const hostile::RunResult result = runAgainst(hostile::wellBehaved(GetParam(), VISION_HOSTILE_SEEDS_DIR, 40));
    EXPECT_FALSE(result.finding()) << result.summary() << "\n" << tail(result.output);
    EXPECT_GT(result.frames, 0) << tail(result.output);
}

INSTANTIATE_TEST_SUITE_P(Devices, WellBehavedModuleTest, testing::Values("color", "depth"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// A seed makes the same script every time, and a script's text reads back
// as the same script, so a finding written out replays exactly.
TEST(HostileScriptTest, SeedsAndFilesReplayExactly) {
    for (std::uint64_t seed : {0ull, 1ull, 7ull, 1234567ull, 18446744073709551615ull}) {
        SCOPED_TRACE(seed);
        const hostile::Script script = hostile::generate(seed, VISION_HOSTILE_SEEDS_DIR);
        EXPECT_EQ(hostile::generate(seed, VISION_HOSTILE_SEEDS_DIR).text(), script.text());
        EXPECT_EQ(hostile::Script::parse(script.text()).text(), script.text());
        hostile::Script steps = script;
        steps.notes.clear();
        EXPECT_NE(steps.text(), hostile::wellBehaved(script.device, VISION_HOSTILE_SEEDS_DIR, 8).text())
            << "the seed changed nothing";
    }
}

TEST(HostileScriptTest, ALineThatCannotBeReadIsNamed) {
    for (const char* text :
         {"device camera\n", "frame 0g\n", "answer PLAY\n", "answer PLAY bad\\q\n", "repeat 0\n", "shout\n"}) {
        try {
            hostile::Script::parse(text);
            ADD_FAILURE() << "read: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("line 1"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
