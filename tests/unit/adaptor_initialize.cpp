// Library start-up: the GStreamer plugin checks with a real registry and
// with registries that lack plugins (in a child process, so that GStreamer
// starts from nothing there), the debug threshold, and repeated calls.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AdaptorFixture.h"

namespace fs = std::filesystem;
using testsupport::errorLine;

namespace {

const std::vector<std::string> kCheckedPlugins = {"rtsp", "rtp", "libav", "videoconvert"};
const char* const kChildResultVariable = "VISION_UNIT_INIT_RESULT";

std::string pluginMissingLine(const std::string& plugin) {
    return errorLine("imaq:vision:gstreamernotok",
                     "Zentrav Vision Driver: Plugin '" + plugin +
                         "' not found, please make sure to have these installed: 'gstreamer1.0-plugins-base', "
                         "'gstreamer1.0-plugins-good', 'gstreamer1.0-libav'.",
                     false);
}

// Where this machine's GStreamer keeps its plugins (the directory of
// coreelements, which every installation has).
fs::path systemPluginDir() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GstPlugin* core = gst_registry_find_plugin(gst_registry_get(), "coreelements");
    if (core == nullptr) return {};
    fs::path dir = fs::path(gst_plugin_get_filename(core)).parent_path();
    gst_object_unref(core);
    return dir;
}

// A plugin is present when its library file is: the name GStreamer gives a
// plugin is the file's name without "libgst" and ".so".
fs::path pluginFile(const fs::path& dir, const std::string& plugin) { return dir / ("libgst" + plugin + ".so"); }

// The errors that a check of the four plugins must give when exactly the
// plugins in `present` can be loaded, in table order.
std::vector<std::string> expectedPluginErrors(const std::set<std::string>& present) {
    std::vector<std::string> lines;
    for (const auto& plugin : kCheckedPlugins) {
        if (present.count(plugin) == 0) lines.push_back(pluginMissingLine(plugin));
    }
    return lines;
}

// From GStreamer 1.22 on, the videoconvert element comes with the plugin
// "videoconvertscale"; the check asks for the element's name.
void countMovedElements(std::set<std::string>& present) {
    if (present.count("videoconvertscale") != 0) present.insert("videoconvert");
}

std::set<std::string> pluginsInstalledHere() {
    fs::path dir = systemPluginDir();
    std::set<std::string> present;
    for (const auto& plugin : kCheckedPlugins) {
        if (fs::exists(pluginFile(dir, plugin))) present.insert(plugin);
    }
    if (fs::exists(pluginFile(dir, "videoconvertscale"))) present.insert("videoconvertscale");
    countMovedElements(present);
    return present;
}

// The version warning is a possible report too, for a GStreamer older
// than the one the Linux build recommends.
std::vector<std::string> expectedVersionWarning() {
    guint major, minor, micro, nano;
    gst_version(&major, &minor, &micro, &nano);
    bool old = major < 1 || (major == 1 && (minor < 8 || (minor == 8 && micro < 3)));
    if (!old) return {};
    return {testsupport::warningLine("imaq:vision:gstreamernotok",
                                     "Zentrav Vision Driver: Adaptor not tested with GStreamer version " +
                                         std::to_string(major) + "." + std::to_string(minor) + "." +
                                         std::to_string(micro) +
                                         ". Please consider updating to version 1.8.3 or more recent.")};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(AdaptorInitialization, RealRegistryReportsExactlyThePluginsThisGStreamerLacks) {
    testsupport::MessageCapture capture;
    standin::Host host(VISION_ADAPTOR_PATH);
    EXPECT_EQ(capture.lines(), concat(expectedVersionWarning(), expectedPluginErrors(pluginsInstalledHere())));
    EXPECT_TRUE(gst_is_initialized());
}

TEST(AdaptorInitialization, GStreamerStartedByTheHostKeepsItsDebugThreshold) {
    if (!gst_is_initialized()) {
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    }
    GstDebugLevel before = gst_debug_get_default_threshold();
    gst_debug_set_default_threshold(GST_LEVEL_NONE);

    testsupport::MessageCapture capture;
    standin::Host host(VISION_ADAPTOR_PATH);
    GstDebugLevel after = gst_debug_get_default_threshold();
    std::vector<std::string> lines = capture.lines();
    gst_debug_set_default_threshold(before);

    EXPECT_EQ(after, GST_LEVEL_NONE);
    // Nothing but the checks: no initialisation error.
    EXPECT_EQ(lines, concat(expectedVersionWarning(), expectedPluginErrors(pluginsInstalledHere())));
}

TEST(AdaptorInitialization, UninitializeAnyNumberOfTimesLeavesGStreamerAndTheLibraryUsable) {
    testsupport::MessageCapture capture;
    standin::Host host(VISION_ADAPTOR_PATH);
    capture.clear();
    for (int i = 0; i < 3; ++i) host.library().uninitializeAdaptor();

    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(gst_is_initialized());
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    EXPECT_NE(sink, nullptr);
    if (sink != nullptr) gst_object_unref(sink);

    auto videoInput = host.createVideoInput(2);
    EXPECT_EQ(videoInput->getProperty("Resolution"), "480x270");
}

TEST(AdaptorInitialization, SecondInitializeRepeatsOnlyTheChecks) {
    testsupport::MessageCapture capture;
    standin::Host host(VISION_ADAPTOR_PATH);
    std::vector<std::string> first = capture.lines();
    capture.clear();
    GstDebugLevel before = gst_debug_get_default_threshold();
    gst_debug_set_default_threshold(GST_LEVEL_NONE);

    host.library().initializeAdaptor();
    GstDebugLevel after = gst_debug_get_default_threshold();
    gst_debug_set_default_threshold(before);

    EXPECT_EQ(capture.lines(), first);
    EXPECT_EQ(after, GST_LEVEL_NONE);
}

// ---- registries that lack plugins, in a child process

namespace {

struct RegistryCase {
    const char* name;
    std::vector<std::string> installed;  // plugins linked besides coreelements and app, where this machine has them
    std::vector<std::string> broken = {};  // plugin files that are no loadable library
};

std::ostream& operator<<(std::ostream& out, const RegistryCase& c) { return out << c.name; }

class PluginRegistry : public testing::TestWithParam<RegistryCase> {};

// A plugin directory holding links to the chosen plugins of this machine;
// returns which of the four checked plugins really got there.
std::set<std::string> linkPlugins(const fs::path& into, const std::vector<std::string>& plugins) {
    fs::path system = systemPluginDir();
    fs::create_directories(into);
    std::set<std::string> linked;
    std::vector<std::string> all = plugins;
    all.push_back("coreelements");
    all.push_back("app");
    for (const auto& plugin : all) {
        fs::path file = pluginFile(system, plugin);
        if (!fs::exists(file)) continue;
        fs::create_symlink(file, into / file.filename());
        linked.insert(plugin);
    }
    countMovedElements(linked);
    return linked;
}

// A file where GStreamer looks for the plugin, which it cannot load: the
// registry lists it as a plugin that failed.
void writeBrokenPlugins(const fs::path& into, const std::vector<std::string>& plugins) {
    for (const auto& plugin : plugins) std::ofstream(pluginFile(into, plugin)) << "no shared object\n";
}

std::map<std::string, std::optional<std::string>> isolatedGStreamer(const std::string& dir, const std::string& result) {
    std::string registry = dir + "/registry.bin";
    std::string plugins = dir + "/plugins";
    return {
        {"GST_REGISTRY", registry},          {"GST_REGISTRY_1_0", registry},
        {"GST_PLUGIN_SYSTEM_PATH", plugins}, {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
        {"GST_PLUGIN_PATH", std::nullopt},   {"GST_PLUGIN_PATH_1_0", std::nullopt},
        {"GST_DEBUG", std::nullopt},         {kChildResultVariable, result},
    };
}

void writeLines(std::ofstream& out, const std::string& tag, const std::vector<std::string>& lines) {
    for (const auto& line : lines) out << tag << ' ' << line << '\n';
}

}  // namespace

// Run only as the child of PluginRegistry tests: loads the adaptor with the
// registry that the parent prepared and writes what it saw.
TEST(PluginRegistryChild, DISABLED_LoadAdaptor) {
    const char* resultPath = std::getenv(kChildResultVariable);
    if (resultPath == nullptr) GTEST_SKIP() << "run by the PluginRegistry tests only";
    std::ofstream out(resultPath);
    out << "initialized-before " << gst_is_initialized() << '\n';

    testsupport::MessageCapture capture;
    standin::Host host(VISION_ADAPTOR_PATH);
    out << "threshold " << gst_debug_get_default_threshold() << '\n';
    writeLines(out, "first", capture.lines());

    capture.clear();
    gst_debug_set_default_threshold(GST_LEVEL_NONE);
    host.library().initializeAdaptor();
    out << "threshold-after-second " << gst_debug_get_default_threshold() << '\n';
    writeLines(out, "second", capture.lines());
    // The check looks the plugins up; it loads none of them.
    for (const auto& plugin : kCheckedPlugins) {
        GstPlugin* found = gst_registry_find_plugin(gst_registry_get(), plugin.c_str());
        if (found == nullptr) continue;
        if (gst_plugin_is_loaded(found)) out << "loaded " << plugin << '\n';
        gst_object_unref(found);
    }
}

TEST_P(PluginRegistry, EachMissingPluginIsReportedInTableOrderAndTheRestStillTried) {
    testsupport::TempDir dir;
    std::set<std::string> linked = linkPlugins(dir.path() + "/plugins", GetParam().installed);
    writeBrokenPlugins(dir.path() + "/plugins", GetParam().broken);
    ASSERT_EQ(linked.count("coreelements"), 1u);
    std::string result = dir.path() + "/result.txt";

    testsupport::ChildResult child =
        testsupport::runThisProgram("PluginRegistryChild.DISABLED_LoadAdaptor", isolatedGStreamer(dir.path(), result));
    ASSERT_EQ(child.exitStatus, 0) << child.output;

    std::vector<std::string> expected = {"initialized-before 0", "threshold 1"};
    std::vector<std::string> errors = concat(expectedVersionWarning(), expectedPluginErrors(linked));
    for (const auto& line : errors) expected.push_back("first " + line);
    expected.push_back("threshold-after-second 0");
    for (const auto& line : errors) expected.push_back("second " + line);
    EXPECT_EQ(testsupport::readLines(result), expected) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Subsets, PluginRegistry,
    testing::Values(RegistryCase{"NoneOfTheFour", {}},
                    RegistryCase{"OnlyRtspMissing", {"rtp", "libav", "videoconvert", "videoconvertscale"}},
                    RegistryCase{"RtpAndLibavMissing", {"rtsp", "videoconvert", "videoconvertscale"}},
                    RegistryCase{"VideoconvertElementMissing", {"rtsp", "rtp", "libav"}},
                    RegistryCase{"AllInstalled", {"rtsp", "rtp", "libav", "videoconvert", "videoconvertscale"}},
                    RegistryCase{"LibavThatDoesNotLoad",
                                 {"rtsp", "rtp", "videoconvert", "videoconvertscale"},
                                 {"libav"}},
                    RegistryCase{"RtspAndVideoconvertThatDoNotLoad", {"rtp", "libav"}, {"rtsp", "videoconvert"}}),
    [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });
