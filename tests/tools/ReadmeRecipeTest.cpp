// The README's recipe for a user's own module, run as it is written there
// against the simulated module it names (credentials, UDP dropped): a guide
// whose commands fail is worse than none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AdaptorFixture.h"
#include "RunProgram.h"
#include "ToolText.h"

namespace {

constexpr int RECIPE_TIMEOUT_S = 240;

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// The first ```sh block after the line that starts with `lead`.
std::string shellBlockAfter(const std::string& path, const std::string& lead) {
    std::ifstream file(path);
    std::string line, block;
    bool found = false, within = false;
    while (std::getline(file, line)) {
        if (!found) {
            found = line.rfind(lead, 0) == 0;
        } else if (!within) {
            within = line == "```sh";
        } else if (line == "```") {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return "";
}

std::string folderOf(const std::string& program) { return program.substr(0, program.rfind('/')); }

TEST(ReadmeRecipe, YourOwnModuleRunsAsWrittenAgainstTheSimulatedModule) {
    const std::string recipe =
        shellBlockAfter(README_PATH, "The same recipe runs against the simulated module");
    ASSERT_NE(recipe, "") << "the README has no recipe for the simulated module";
    EXPECT_NE(recipe.find("--drop-udp"), std::string::npos) << recipe;
    EXPECT_NE(recipe.find("--password-file ~/.zentrav-password"), std::string::npos) << recipe;

    testsupport::TempDir home;
    const std::string passwordFile = home.path() + "/.zentrav-password";
    { std::ofstream(passwordFile) << "Readme-Pa55\n"; }
    ASSERT_EQ(chmod(passwordFile.c_str(), 0600), 0);
    const std::string path = folderOf(ZENTRAV_ACQUIRE_PATH) + ":" + folderOf(ZENTRAV_WITH_MODULE_PATH) + ":" +
                             (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    const ProgramRun run = runProgram("/bin/sh", {"-c", "cd \"$HOME\" || exit 99\n" + recipe}, RECIPE_TIMEOUT_S,
                                      Environment{{"HOME", home.path()}, {"PATH", path}});
    ASSERT_EQ(run.exitStatus, 0) << recipe << describe(run);
    EXPECT_NE(run.out.find("\nresult: ok\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TCP: no frame came over UDP"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("transport: the stream came over TCP (Transport TCP)"), std::string::npos) << run.out;
    std::ifstream pairs(home.path() + "/run1/pairs.csv");
    ASSERT_TRUE(pairs) << "no run1/pairs.csv\n" << describe(run);
    std::stringstream text;
    text << pairs.rdbuf();
    EXPECT_EQ(linesOf(text.str()).size(), 101u) << "a heading and 100 pairs";
    EXPECT_EQ((run.out + run.err).find("Readme-Pa55"), std::string::npos) << "the password was shown";
}

}  // namespace
