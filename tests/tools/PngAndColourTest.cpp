#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FalseColor.h"
#include "FrameFiles.h"
#include "PngReader.h"
#include "PngWriter.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with its contents when the object goes out of scope.
// An empty path means that it could not be created.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vision-tools-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer and why `pattern` holds the real name afterwards.
        _path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the whole test program. The check for an empty path keeps a failed creation from
        // reaching the removal.
        if (!_path.empty()) fs::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to make comparisons with a
    // fixed list possible.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngWriter, RgbRoundTripKeepsEveryByteAndRowOrder) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const int width = 7, height = 5;  // odd sizes catch stride mistakes
    std::vector<std::uint8_t> rgb(width * height * 3);
    // The factor 37 is odd, so the values repeat only after 256 bytes. All 105 bytes of this 7 x 5
    // image differ, and a swapped row, pixel or channel cannot go unnoticed.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string error;
    const std::string path = dir.path() + "/rgb.png";
    ASSERT_TRUE(tools::writeRgbPng(path, width, height, rgb.data(), {}, error)) << error;
    const PngImage image = readPng(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.bitDepth, 8);
    EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(image.bytes, rgb);
}

TEST(PngWriter, TextChunksComeBackAsWritten) {
    TempDir dir;
    const std::vector<std::uint8_t> rgb(2 * 2 * 3, 9);
    const tools::PngText text = {{"Frame", "17"}, {"Region", "1,2,3,4 of 5x6"}, {"Empty", ""}};
    std::string error;
    const std::string path = dir.path() + "/text.png";
    ASSERT_TRUE(tools::writeRgbPng(path, 2, 2, rgb.data(), text, error)) << error;
    const PngImage image = readPng(path);
    ASSERT_TRUE(image.ok) << image.error;
    // The count matters for the "Empty" entry: a key that is absent also reads as an empty text,
    // so the lookup below could not tell a lost chunk from an empty one.
    EXPECT_EQ(image.text.size(), text.size());
    for (const auto& [key, value] : text) EXPECT_EQ(image.textOf(key), value) << key;
    EXPECT_EQ(image.bytes, rgb);
}

TEST(PngWriter, Gray16StoresFullSixteenBitValues) {
    TempDir dir;
    const int width = 3, height = 2;
    // The values reveal lost or swapped bytes. 0x00FF and 0xFF00 turn into each other when the
    // bytes are exchanged, and 0x1234 would come back as 0x3412.
    const std::vector<std::uint16_t> samples = {0x0000, 0x00FF, 0x0100, 0x1234, 0xFF00, 0xFFFF};
    std::string error;
    const std::string path = dir.path() + "/depth.png";
    ASSERT_TRUE(tools::writeGray16Png(path, width, height, samples.data(), {}, error)) << error;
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
    EXPECT_FALSE(tools::writeRgbPng(dir.path() + "/missing/x.png", 1, 1, rgb.data(), {}, error));
    EXPECT_NE(error.find("missing/x.png"), std::string::npos) << error;
    // The text is emptied so that the message of the first failure cannot pass for that of the
    // second, where a width of 0 must be refused with a reason of its own.
    error.clear();
    EXPECT_FALSE(tools::writeRgbPng(dir.path() + "/empty.png", 0, 1, rgb.data(), {}, error));
    EXPECT_FALSE(error.empty());
}

TEST(PngWriter, Mono16BytesAreLittleEndian) {
    const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xFF, 0x00, 0x00, 0xFF};
    // The low byte comes first, so 0x34, 0x12 makes 0x1234. The other two pairs are mirror images,
    // which a reversed reading would exchange.
    const std::vector<std::uint16_t> expected = {0x1234, 0x00FF, 0xFF00};
    EXPECT_EQ(tools::mono16Samples(bytes.data(), bytes.size()), expected);
}

TEST(FalseColor, FixedRangeNearRedMiddleGreenFarBlueMissingBlack) {
    const tools::PreviewRange range{100, 500};
    const std::vector<std::uint16_t> samples = {100, 300, 500, 0, 50, 9000};
    const auto rgb = tools::falseColor(samples, range);
    // Values beyond an end take that end's colour.
    const std::vector<std::uint8_t> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255};
    EXPECT_EQ(rgb, expected);
}

TEST(FalseColor, SameValueSameColourWhateverElseTheFrameHolds) {
    // A frame's own spread must not move its colours: that is what makes
    // two previews comparable.
    const tools::PreviewRange range{0, 4000};
    const auto narrow = tools::falseColor({1000, 1100}, range);
    const auto wide = tools::falseColor({1000, 3900}, range);
    // Both frames start with the sample 1000, so their first three bytes must agree. Scaling each
    // frame to its own largest value would give 1000 two different colours.
    EXPECT_TRUE(std::equal(narrow.begin(), narrow.begin() + 3, wide.begin()));
}

TEST(FalseColor, ColoursChangeSteadilyWithDepth) {
    // From near to far the red falls and the blue rises, never the other way.
    std::vector<std::uint16_t> samples;
    // 101 samples in steps of 10 cover the range from end to end, so neighbours can be compared
    // across every change of colour between red and blue.
    for (std::uint16_t d = 1000; d <= 2000; d += 10) samples.push_back(d);
    const auto rgb = tools::falseColor(samples, tools::PreviewRange{1000, 2000});
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LE(rgb[3 * i], rgb[3 * (i - 1)]) << "red at " << samples[i];
        EXPECT_GE(rgb[3 * i + 2], rgb[3 * (i - 1) + 2]) << "blue at " << samples[i];
    }
}

TEST(FalseColor, PreviewHasTheFrameThenABlackRowThenTheLegendBar) {
    // An odd width gives the bar an exact middle column. Columns 0, 2 and 4 then stand for 10, 30
    // and 50 in the range 10 to 50.
    const int width = 5, height = 32;
    const tools::PreviewRange range{10, 50};
    std::vector<std::uint16_t> samples(width * height, 30);
    const tools::Preview preview = tools::depthPreview(samples, width, height, range);
    ASSERT_EQ(preview.width, width);
    // legendRows counts the black separating row as well, so the coloured bar itself starts at
    // height + 1.
    ASSERT_EQ(preview.height, height + tools::legendRows(height));
    ASSERT_EQ(preview.rgb.size(), std::size_t(width) * preview.height * 3);
    // Returns the red, green and blue bytes of one pixel as a vector, which compares directly with
    // what falseColor gives for a single sample. Rows follow each other without padding.
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &preview.rgb[(std::size_t(y) * width + x) * 3];
        return std::vector<std::uint8_t>{p[0], p[1], p[2]};
    };
    const auto middle = tools::falseColor({30}, range);
    EXPECT_EQ(pixel(2, height - 1), middle) << "the frame itself";
    EXPECT_EQ(pixel(2, height), (std::vector<std::uint8_t>{0, 0, 0})) << "the row between frame and legend";
    for (int row = height + 1; row < preview.height; ++row) {
        EXPECT_EQ(pixel(0, row), tools::falseColor({10}, range)) << "near end, row " << row;
        EXPECT_EQ(pixel(width / 2, row), middle) << "middle, row " << row;
        EXPECT_EQ(pixel(width - 1, row), tools::falseColor({50}, range)) << "far end, row " << row;
    }
    EXPECT_GE(tools::legendRows(1), 4) << "a one-row frame still gets a visible bar";
}

// Builds a depth frame whose sample number i is 1000 + 3 * i, stored low byte first. Each position
// has its own value as long as the sum fits 16 bits, which holds up to 21512 pixels.
standin::Frame depthFrame(int width, int height) {
    standin::Frame frame{imaqkit::frametypes::MONO16, width, height, {}, 0.0};
    for (int i = 0; i < width * height; ++i) {
        const int value = 1000 + i * 3;
        frame.data.push_back(static_cast<std::uint8_t>(value & 0xff));
        frame.data.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return frame;
}

// Only the key "depth" gives the depth device; any other key, such as "x", is described as the
// color device. The preview range 900 to 1100 encloses the samples of the small depth frames used
// here.
tools::RunDescription run(const std::string& key) {
    tools::RunDescription description;
    description.software = "zentrav-acquire test";
    description.device = key == "depth" ? "Depth Device" : "Color Device";
    description.address = "127.0.0.9";
    description.url = "rtsp://127.0.0.9/" + key;
    description.key = key;
    description.previewRange = {900, 1100};
    return description;
}

// The region starts at 7,8 and the full image stays 480 x 270 whatever size is asked for, so a
// mix-up of region and image size shows in the files. 812.25 has an exact binary form and prints
// without rounding noise.
tools::FrameRecord record(int number, int width, int height) {
    tools::FrameRecord r;
    r.number = number;
    r.timeStamp = 812.25;
    r.timeUtc = "2026-01-02T03:04:05.250Z";
    r.region = {7, 8, width, height};
    r.imageWidth = 480;
    r.imageHeight = 270;
    return r;
}

TEST(FrameFiles, DepthFrameGivesRawAndPreviewThatSayWhatTheyAre) {
    TempDir dir;
    const standin::Frame frame = depthFrame(4, 3);
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(tools::writeFrameFiles(frame, dir.path(), run("depth"), record(12, 4, 3), written, error)) << error;
    // Sorted by name the preview comes first, because '-' precedes '.' in ASCII. The list
    // `written` keeps another order, the raw file before its preview, and both orders are checked.
    const std::vector<std::string> expected = {"depth-0012-preview.png", "depth-0012.png"};
    EXPECT_EQ(filesIn(dir.path()), expected);
    EXPECT_EQ(written, (std::vector<std::string>{"depth-0012.png", "depth-0012-preview.png"}));
    const PngImage raw = readPng(dir.path() + "/depth-0012.png");
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.bitDepth, 16);
    EXPECT_EQ(raw.sample16(0, 0), 1000);
    // Pixel 3,2 of a frame 4 wide is sample 2 * 4 + 3 = 11, so the last value is 1033.
    EXPECT_EQ(raw.sample16(3, 2), 1000 + 11 * 3);
    const PngImage preview = readPng(dir.path() + "/depth-0012-preview.png");
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_EQ(preview.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(preview.width, 4);
    EXPECT_EQ(preview.height, 3 + tools::legendRows(3));
    // Both files have to describe themselves fully, since either may be passed on without the
    // other.
    for (const PngImage* image : {&raw, &preview}) {
        EXPECT_EQ(image->textOf("Frame"), "12");
        EXPECT_EQ(image->textOf("Device"), "Depth Device");
        EXPECT_EQ(image->textOf("Module address"), "127.0.0.9");
        EXPECT_EQ(image->textOf("Stream"), "rtsp://127.0.0.9/depth");
        EXPECT_EQ(image->textOf("Region"), "7,8,4,3 of 480x270");
        EXPECT_EQ(image->textOf("Creation Time"), "2026-01-02T03:04:05.250Z");
        // rfind with position 0 matches only at the very start, so this tests a prefix and leaves
        // the explanation after the number free to change.
        EXPECT_EQ(image->textOf("Time stamp").rfind("812.250000 s", 0), 0u) << image->textOf("Time stamp");
        EXPECT_NE(image->textOf("Depth unit"), "");
        EXPECT_EQ(image->textOf("Depth scale").rfind("1 ", 0), 0u) << image->textOf("Depth scale");
    }
    EXPECT_EQ(preview.textOf("Depth range").rfind("900:1100 ", 0), 0u) << preview.textOf("Depth range");
    EXPECT_EQ(raw.textOf("Depth range"), "") << "the raw file holds samples, not colours";
}

TEST(FrameFiles, RgbFrameGivesOneFileWithoutDepthChunks) {
    TempDir dir;
    standin::Frame frame{imaqkit::frametypes::RGB24_PACKED, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.5};
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(tools::writeFrameFiles(frame, dir.path(), run("color"), record(1, 2, 2), written, error)) << error;
    // The frame number is padded to four digits, which keeps names in frame order when sorted, up
    // to frame 9999.
    EXPECT_EQ(written, std::vector<std::string>{"color-0001.png"});
    const PngImage image = readPng(dir.path() + "/color-0001.png");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bytes, frame.data);
    EXPECT_EQ(image.textOf("Device"), "Color Device");
    EXPECT_EQ(image.textOf("Depth unit"), "");
}

TEST(FrameFiles, FrameWhoseDataDoesNotMatchItsSizeIsRefused) {
    TempDir dir;
    // In turn: 11 bytes where 2 x 2 RGB needs 12, 12 bytes where 2 x 2 MONO16 needs 8, a width of
    // 0 whose empty data does match its size, and a frame type that is neither of the two
    // supported ones.
    std::vector<standin::Frame> frames = {
        {imaqkit::frametypes::RGB24_PACKED, 2, 2, standin::FrameBytes(11, 0), 0.0},
        {imaqkit::frametypes::MONO16, 2, 2, standin::FrameBytes(12, 0), 0.0},
        {imaqkit::frametypes::MONO16, 0, 2, {}, 0.0},
        {static_cast<imaqkit::frametypes::FRAMETYPE>(0x7), 1, 1, standin::FrameBytes(3, 0), 0.0},
    };
    for (const auto& frame : frames) {
        std::vector<std::string> written;
        std::string error;
        EXPECT_FALSE(tools::writeFrameFiles(frame, dir.path(), run("x"), record(1, 2, 2), written, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(written.empty());
    }
    // A refusal has to come before any file is created, so that no partial image stays behind.
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(FrameFiles, IndexHasAHeaderAndOneLinePerFrame) {
    TempDir dir;
    tools::RunIndex index;
    std::string error;
    ASSERT_TRUE(index.open(dir.path(), "depth", error)) << error;
    ASSERT_TRUE(index.add(record(1, 4, 3), {"depth-0001.png", "depth-0001-preview.png"}, error)) << error;
    ASSERT_TRUE(index.add(record(2, 4, 3), {"depth-0002.png", "depth-0002-preview.png"}, error)) << error;
    // The index may lag behind the frames until it is saved, but it is never cut short.
    const auto linesOf = [&dir] {
        std::ifstream file(dir.path() + "/depth-index.csv");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> before = linesOf();
    ASSERT_GE(before.size(), 1u);
    for (const std::string& line : before) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
    ASSERT_TRUE(index.save(error)) << error;
    const std::vector<std::string> lines = linesOf();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "frame,file,preview,time_stamp_s,time_utc,x,y,width,height,image_width,image_height");
    EXPECT_EQ(lines[2], "2,depth-0002.png,depth-0002-preview.png,812.250000,2026-01-02T03:04:05.250Z,7,8,4,3,480,270");
}

TEST(FrameFiles, HostSecondsBecomeUtc) {
    // 1 s on the host clock with the wall clock 1767322444.5 s ahead.
    EXPECT_EQ(tools::utcText(1.0, 1767322444.5), "2026-01-02T02:54:05.500Z");
    EXPECT_EQ(tools::utcText(0.9996, 1767322444.0), "2026-01-02T02:54:05.000Z")
        << "milliseconds round up into a second";
}

}  // namespace
