// zentrav-acquire against the simulated module: the files it writes hold the
// frames the module sent, in order and cropped as asked, and failures end
// with a readable reason and a non-zero status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "ModuleSim.h"
#include "Pattern.h"
#include "PngReader.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;

constexpr int TOOL_TIMEOUT_S = 120;

std::string png(const testsupport::TempDir& dir, const std::string& name) { return dir.path() + "/" + name; }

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

void expectConsecutive(const std::vector<uint32_t>& numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], (numbers[i - 1] + 1) & 0xFFFF) << "frame " << i + 1 << " of the files";
    }
}

// Little-endian bytes of a 16-bit grayscale PNG, as the module sent them.
std::vector<uint8_t> depthBytes(const PngImage& image) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint16_t v = image.sample16(x, y);
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

class AcquireTool : public testing::Test {
protected:
    static void SetUpTestSuite() { module = std::make_unique<testsupport::ModuleSim>(); }
    static void TearDownTestSuite() { module.reset(); }

    static std::unique_ptr<testsupport::ModuleSim> module;
    testsupport::TempDir out;
};

std::unique_ptr<testsupport::ModuleSim> AcquireTool::module;

TEST_F(AcquireTool, ColourFramesAreWholeInOrderAndShowTheModulesPicture) {
    const int frames = 4;
    const ProgramRun run = acquire(
        {"--address", module->address(), "--device", "color", "--frames", std::to_string(frames), "--out", out.path()});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_NE(run.out.find("4 of 4 frames delivered from Color Device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1920 x 1080"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("frames written"), std::string::npos) << "no progress shown:\n" << run.err;
    EXPECT_EQ(pngCount(out.path()), std::size_t(frames));
    std::vector<uint32_t> numbers;
    for (int i = 1; i <= frames; ++i) {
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
        EXPECT_GT(check.checked, 10000u);
        EXPECT_LE(check.failed * 100, check.checked)
            << "first wrong colour at " << check.firstBadX << "," << check.firstBadY << " of frame " << i;
    }
    expectConsecutive(numbers);
}

TEST_F(AcquireTool, DepthFramesAreBitExactInTheRegionAskedFor) {
    const int frames = 3;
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
        const auto check = modulesim::checkDepthImage(bytes.data(), w, h, std::size_t(w) * 2, x, y);
        EXPECT_TRUE(check.ok) << check.mismatches << " wrong samples in frame " << i << ", first at " << check.firstBadX
                              << "," << check.firstBadY;
        numbers.push_back(check.frame);
        const PngImage preview = readPng(png(out, stem + "-preview.png"));
        ASSERT_TRUE(preview.ok) << preview.error;
        EXPECT_EQ(preview.width, w);
        EXPECT_EQ(preview.height, h);
        EXPECT_EQ(preview.colorType, PNG_COLOR_TYPE_RGB);
    }
    expectConsecutive(numbers);
}

// GST_DEBUG for the programs this test runs, as a user sets it in a shell.
class DebugEnvironment {
public:
    explicit DebugEnvironment(const char* value) { setenv("GST_DEBUG", value, 1); }
    ~DebugEnvironment() { unsetenv("GST_DEBUG"); }
};

TEST_F(AcquireTool, PluginsDebugCategoryShowsItsPipelineStatesCapsAndTeardown) {
    const DebugEnvironment debug("zentravvision:5");
    const ProgramRun run = acquire({"--address", module->address(), "--device", "depth", "--frames", "2"});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const std::vector<std::string> expected = {
        "building pipeline \"rtspsrc location=rtsp://" + module->address() + "/depth",
        "state PAUSED: ",
        "PLAYING: ",
        "negotiated video/x-raw",
        "format=(string)GRAY16_LE",
        "tearing the pipeline down",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(run.err.find(line), std::string::npos) << "no \"" << line << "\" in\n" << run.err;
    }
    EXPECT_NE(run.err.find("zentravvision"), std::string::npos) << run.err;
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
    const std::string nobody = testsupport::unusedLoopbackAddress();
    const std::vector<Refusal> cases = {
        {"nothing listens there", {"--address", nobody}, 1, "cannot open Color Device"},
        {"address refused by the plug-in", {"--address", "127.0.0.300"}, 1, "Ipv4Address"},
        {"read-only property", {"--property", "Resolution=640x480"}, 1, "Resolution"},
        {"unknown enumeration value", {"--property", "CloseConnectionOnStop=Sometimes"}, 1, "Sometimes"},
        {"unknown property", {"--property", "Brightness=3"}, 1, "Brightness"},
        {"plug-in that is not there", {"--adaptor", "/nonexistent/libnothing.so"}, 1, "libnothing.so"},
        {"bad option", {"--frames", "none"}, 2, "--frames"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--address", module->address(), "--frames", "2", "--out", dir.path()};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const ProgramRun run = acquire(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.what << "\n" << describe(run);
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.what << "\n" << describe(run);
        EXPECT_EQ(pngCount(dir.path()), 0u) << c.what;
    }
}

TEST(AcquireToolCommandLine, AddressMustBeGiven) {
    const ProgramRun run = acquire({"--device", "depth", "--frames", "1"});
    EXPECT_EQ(run.exitStatus, 2) << describe(run);
    EXPECT_NE(run.err.find("--address"), std::string::npos) << run.err;
}

}  // namespace
