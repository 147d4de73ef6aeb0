// Which plug-in a tool loads by default: the installed one beside it, else
// the one its build made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "AdaptorPath.h"

namespace {

namespace fs = std::filesystem;

const char* const kRelative = "../lib/zentrav-vision/libzentrav_vision_imaq.so";
const char* const kBuilt = "/build/src/libzentrav_vision_imaq.so";

// An installation tree of its own: prefix/bin, and the plug-in's folder.
class AdaptorPathTest : public testing::Test {
protected:
    // The process id in the name keeps test programs that run side by side out of each other's
    // tree. A tree left behind under the same id is removed first, or a plug-in from that run
    // could be found where a test expects none.
    void SetUp() override {
        prefix = fs::temp_directory_path() / ("adaptor-path-" + std::to_string(getpid()));
        fs::remove_all(prefix);
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "lib/zentrav-vision");
    }
    void TearDown() override { fs::remove_all(prefix); }
    void installPlugin() { std::ofstream(prefix / "lib/zentrav-vision/libzentrav_vision_imaq.so") << "plug-in"; }
    std::string bin() const { return (prefix / "bin").string(); }

    fs::path prefix;
};

TEST_F(AdaptorPathTest, InstalledToolLoadsThePluginInstalledWithIt) {
    installPlugin();
    // The expected path has no ".." in it while kRelative starts with one, so the comparison as
    // text holds only if prefix/bin/../lib is folded into prefix/lib.
    EXPECT_EQ(tools::defaultAdaptorPath(bin(), kRelative, kBuilt),
              (prefix / "lib/zentrav-vision/libzentrav_vision_imaq.so").string());
}

TEST_F(AdaptorPathTest, ToolWithoutAnInstalledPluginLoadsTheBuiltOne) {
    EXPECT_EQ(tools::defaultAdaptorPath(bin(), kRelative, kBuilt), kBuilt) << "nothing installed";
    // This puts a folder exactly where the plug-in would be, so a check for mere existence would
    // wrongly choose it.
    fs::create_directories(prefix / "lib/zentrav-vision/libzentrav_vision_imaq.so");
    EXPECT_EQ(tools::defaultAdaptorPath(bin(), kRelative, kBuilt), kBuilt) << "a folder of that name";
    EXPECT_EQ(tools::defaultAdaptorPath("", kRelative, kBuilt), kBuilt) << "program folder unknown";
}

}  // namespace
