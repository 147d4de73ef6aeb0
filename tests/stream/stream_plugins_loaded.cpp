// What a process that acquires from one device has loaded of GStreamer's
// plugins: the start-up check only looks them up, so the H.264 decoder's
// plugin ("libav") and its libraries come into a process only with the
// colour device's pipeline. A depth-only process stays small.
//
// Each device in a child process of its own, so that GStreamer starts from
// nothing there and nothing another test opened is loaded.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr const char* kDeviceVariable = "VISION_PLUGINS_CHILD_DEVICE";

bool pluginLoaded(const char* name) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    if (plugin == nullptr) return false;
    const bool loaded = gst_plugin_is_loaded(plugin);
    gst_object_unref(plugin);
    return loaded;
}

// Whether a shared object whose path holds `part` is mapped into this process.
bool mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Run by the test below: acquires a few frames from the device it names and
// prints what is loaded then.
TEST_F(StreamTest, DISABLED_PluginsLoadedChild) {
    const char* which = std::getenv(kDeviceVariable);
    if (which == nullptr) GTEST_SKIP() << "run by PluginsLoaded only";
    const DeviceCase device = std::string(which) == "color" ? kColorDevice : kDepthDevice;
    ModuleSim sim(moduleServing(device, 640, 360));
    auto input = videoInput(device, sim.address());
    ASSERT_TRUE(input->open()) << messageDump();
    input->setFramesPerTrigger(3);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(acquiredAndStopped(*input, 3)) << messageDump();
    std::printf("libav plugin loaded: %d\n", pluginLoaded("libav") ? 1 : 0);
    std::printf("libgstlibav mapped: %d\n", mapped("libgstlibav") ? 1 : 0);
    std::printf("rtp plugin loaded: %d\n", pluginLoaded("rtp") ? 1 : 0);
    ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
    EXPECT_TRUE(input->close());
}

struct LoadCase {
    const char* device;
    bool decoderLoaded;
};

class PluginsLoaded : public testing::TestWithParam<LoadCase> {};

TEST_P(PluginsLoaded, TheH264DecoderComesOnlyWithTheColourDevicesPipeline) {
    const LoadCase& run = GetParam();
    const ChildResult child = runThisProgram("StreamTest.DISABLED_PluginsLoadedChild", {{kDeviceVariable, run.device}});
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    const std::string loaded = run.decoderLoaded ? "1" : "0";
    EXPECT_NE(child.output.find("libav plugin loaded: " + loaded), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("libgstlibav mapped: " + loaded), std::string::npos) << child.output;
    // Both streams come through the RTP depayloaders: the child did acquire.
    EXPECT_NE(child.output.find("rtp plugin loaded: 1"), std::string::npos) << child.output;
}

INSTANTIATE_TEST_SUITE_P(Devices, PluginsLoaded, testing::Values(LoadCase{"depth", false}, LoadCase{"color", true}),
                         [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.device); });

}  // namespace
}  // namespace testsupport
