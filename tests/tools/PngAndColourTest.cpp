#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FalseColor.h"
#include "FrameFiles.h"
#include "PngReader.h"
#include "PngWriter.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vision-tools-XXXXXX").string();
        _path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!_path.empty()) fs::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngWriter, RgbRoundTripKeepsEveryByteAndRowOrder) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const int width = 7, height = 5;  // odd sizes catch stride mistakes
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string error;
    const std::string path = dir.path() + "/rgb.png";
    ASSERT_TRUE(tools::writeRgbPng(path, width, height, rgb.data(), error)) << error;
    const PngImage image = readPng(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.bitDepth, 8);
    EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(image.bytes, rgb);
}

TEST(PngWriter, Gray16StoresFullSixteenBitValues) {
    TempDir dir;
    const int width = 3, height = 2;
    const std::vector<std::uint16_t> samples = {0x0000, 0x00FF, 0x0100, 0x1234, 0xFF00, 0xFFFF};
    std::string error;
    const std::string path = dir.path() + "/depth.png";
    ASSERT_TRUE(tools::writeGray16Png(path, width, height, samples.data(), error)) << error;
    const PngImage image = readPng(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bitDepth, 16);
    EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_GRAY);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) EXPECT_EQ(image.sample16(x, y), samples[y * width + x]) << x << "," << y;
    }
}

TEST(PngWriter, ReportsWhyAFileCannotBeWritten) {
    TempDir dir;
    const std::vector<std::uint8_t> rgb(3, 0);
    std::string error;
    EXPECT_FALSE(tools::writeRgbPng(dir.path() + "/missing/x.png", 1, 1, rgb.data(), error));
    EXPECT_NE(error.find("missing/x.png"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(tools::writeRgbPng(dir.path() + "/empty.png", 0, 1, rgb.data(), error));
    EXPECT_FALSE(error.empty());
}

TEST(PngWriter, Mono16BytesAreLittleEndian) {
    const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xFF, 0x00, 0x00, 0xFF};
    const std::vector<std::uint16_t> expected = {0x1234, 0x00FF, 0xFF00};
    EXPECT_EQ(tools::mono16Samples(bytes.data(), bytes.size()), expected);
}

TEST(FalseColor, RangeLeavesOutMissingDepth) {
    const auto range = tools::depthRange({0, 900, 300, 0, 1200});
    ASSERT_FALSE(range.empty);
    EXPECT_EQ(range.nearest, 300);
    EXPECT_EQ(range.farthest, 1200);
    EXPECT_TRUE(tools::depthRange({0, 0}).empty);
    EXPECT_TRUE(tools::depthRange({}).empty);
}

TEST(FalseColor, NearRedMiddleGreenFarBlueMissingBlack) {
    const std::vector<std::uint16_t> samples = {100, 300, 500, 0};
    const auto rgb = tools::falseColor(samples, tools::depthRange(samples));
    const std::vector<std::uint8_t> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(rgb, expected);
}

TEST(FalseColor, ColoursChangeSteadilyWithDepth) {
    // From near to far the red falls and the blue rises, never the other way.
    std::vector<std::uint16_t> samples;
    for (std::uint16_t d = 1000; d <= 2000; d += 10) samples.push_back(d);
    const auto rgb = tools::falseColor(samples, tools::depthRange(samples));
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LE(rgb[3 * i], rgb[3 * (i - 1)]) << "red at " << samples[i];
        EXPECT_GE(rgb[3 * i + 2], rgb[3 * (i - 1) + 2]) << "blue at " << samples[i];
    }
}

TEST(FalseColor, FlatAndEmptyFrames) {
    const std::vector<std::uint16_t> flat = {42, 42, 0};
    const auto rgb = tools::falseColor(flat, tools::depthRange(flat));
    const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(rgb, expected);
    const std::vector<std::uint16_t> none = {0, 0};
    EXPECT_EQ(tools::falseColor(none, tools::depthRange(none)), std::vector<std::uint8_t>(6, 0));
}

standin::Frame depthFrame(int width, int height) {
    standin::Frame frame{imaqkit::frametypes::MONO16, width, height, {}, 0.0};
    for (int i = 0; i < width * height; ++i) {
        const int value = 1000 + i * 3;
        frame.data.push_back(static_cast<std::uint8_t>(value & 0xff));
        frame.data.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return frame;
}

TEST(FrameFiles, DepthFrameGivesRawAndPreview) {
    TempDir dir;
    const standin::Frame frame = depthFrame(4, 3);
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(tools::writeFrameFiles(frame, dir.path(), "depth", 12, written, error)) << error;
    const std::vector<std::string> expected = {"depth-0012-preview.png", "depth-0012.png"};
    EXPECT_EQ(filesIn(dir.path()), expected);
    EXPECT_EQ(written.size(), 2u);
    const PngImage raw = readPng(dir.path() + "/depth-0012.png");
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.bitDepth, 16);
    EXPECT_EQ(raw.sample16(0, 0), 1000);
    EXPECT_EQ(raw.sample16(3, 2), 1000 + 11 * 3);
    const PngImage preview = readPng(dir.path() + "/depth-0012-preview.png");
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_EQ(preview.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(preview.width, 4);
    EXPECT_EQ(preview.height, 3);
}

TEST(FrameFiles, RgbFrameGivesOneFile) {
    TempDir dir;
    standin::Frame frame{imaqkit::frametypes::RGB24_PACKED, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.5};
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(tools::writeFrameFiles(frame, dir.path(), "color", 1, written, error)) << error;
    EXPECT_EQ(written, std::vector<std::string>{"color-0001.png"});
    const PngImage image = readPng(dir.path() + "/color-0001.png");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bytes, frame.data);
}

TEST(FrameFiles, FrameWhoseDataDoesNotMatchItsSizeIsRefused) {
    TempDir dir;
    std::vector<standin::Frame> frames = {
        {imaqkit::frametypes::RGB24_PACKED, 2, 2, standin::FrameBytes(11, 0), 0.0},
        {imaqkit::frametypes::MONO16, 2, 2, standin::FrameBytes(12, 0), 0.0},
        {imaqkit::frametypes::MONO16, 0, 2, {}, 0.0},
        {static_cast<imaqkit::frametypes::FRAMETYPE>(0x7), 1, 1, standin::FrameBytes(3, 0), 0.0},
    };
    for (const auto& frame : frames) {
        std::vector<std::string> written;
        std::string error;
        EXPECT_FALSE(tools::writeFrameFiles(frame, dir.path(), "x", 1, written, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(written.empty());
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

}  // namespace
