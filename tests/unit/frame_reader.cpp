// Reading samples as frames: the three layouts a sample can arrive in, the
// samples that fit none, corrupted ones, and when the reader hands the
// sample's own memory on rather than a repacked copy. Real GStreamer buffers,
// caps and video metas; no pipeline.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VisionFrameReader.h"
#include "VisionGstHolders.h"

namespace {

enum class Layout { Tight, DefaultPadded, Meta };

struct ReadCase {
    const char* name;
    GstVideoFormat format;
    int width, height;
    Layout layout;
    bool handedOnInPlace;  // tight rows: the reader gives the sample's own memory
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

int bytesPerPixel(GstVideoFormat format) { return format == GST_VIDEO_FORMAT_RGB ? 3 : 2; }

vision::FrameGeometry geometryOf(GstVideoFormat format, int width, int height) {
    vision::FrameGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.rowBytes = static_cast<std::size_t>(width) * bytesPerPixel(format);
    geometry.frameBytes = geometry.rowBytes * height;
    return geometry;
}

// The expected tight image: byte i of row r is (r * 7 + i) mod 251.
std::vector<std::uint8_t> tightImage(const vision::FrameGeometry& g) {
    std::vector<std::uint8_t> image(g.frameBytes);
    for (int row = 0; row < g.height; ++row)
        for (std::size_t i = 0; i < g.rowBytes; ++i) image[row * g.rowBytes + i] = std::uint8_t((row * 7 + i) % 251);
    return image;
}

// A buffer holding `image` with rows `stride` bytes apart, starting at
// `offset`; the gaps hold 0xEE, which must never reach a frame.
vision::SampleRef sampleOf(const std::vector<std::uint8_t>& image, const vision::FrameGeometry& g,
                           GstVideoFormat format, std::size_t offset, std::size_t stride, std::size_t totalBytes,
                           bool withMeta) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, totalBytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::memset(map.data, 0xEE, totalBytes);
    for (int row = 0; row < g.height; ++row)
        std::memcpy(map.data + offset + row * stride, image.data() + row * g.rowBytes, g.rowBytes);
    gst_buffer_unmap(buffer, &map);
    if (withMeta) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {offset};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, format, g.width, g.height, 1, offsets,
                                       strides);
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, g.width, g.height);
    vision::CapsRef caps(gst_video_info_to_caps(&info));
    vision::SampleRef sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

vision::SampleRef sampleFor(const ReadCase& c, const std::vector<std::uint8_t>& image, const vision::FrameGeometry& g) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, c.format, c.width, c.height);
    switch (c.layout) {
        case Layout::Tight:
            return sampleOf(image, g, c.format, 0, g.rowBytes, g.frameBytes, false);
        case Layout::DefaultPadded:
            return sampleOf(image, g, c.format, 0, GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), GST_VIDEO_INFO_SIZE(&info),
                            false);
        case Layout::Meta: {
            // A layout of its own, unlike the default: an offset and wide rows.
            const std::size_t stride = g.rowBytes + 40;
            return sampleOf(image, g, c.format, 64, stride, 64 + stride * g.height + 16, true);
        }
    }
    return nullptr;
}

class FrameReaderTest : public testing::TestWithParam<ReadCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(FrameReaderTest, EveryLayoutGivesTheTightImage) {
    const ReadCase& c = GetParam();
    const vision::FrameGeometry g = geometryOf(c.format, c.width, c.height);
    const std::vector<std::uint8_t> image = tightImage(g);
    VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    for (int round = 0; round < 2; ++round) {  // the second read finds the caps known
        SCOPED_TRACE("read " + std::to_string(round + 1));
        vision::SampleRef sample = sampleFor(c, image, g);
        ASSERT_EQ(reader.read(sample.get(), g), VisionFrameReader::Outcome::Ready);
        ASSERT_NE(reader.image(), nullptr);
        EXPECT_EQ(std::memcmp(reader.image(), image.data(), g.frameBytes), 0);

        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(sample.get()), &map, GST_MAP_READ));
        const bool inPlace = reader.image() >= map.data && reader.image() < map.data + map.size;
        gst_buffer_unmap(gst_sample_get_buffer(sample.get()), &map);
        EXPECT_EQ(inPlace, c.handedOnInPlace);
        reader.done();
        EXPECT_EQ(reader.image(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameReaderTest,
    testing::Values(
        // 1920 x 3 is a multiple of 4: GStreamer's default rows are tight too.
        ReadCase{"ColourTight", GST_VIDEO_FORMAT_RGB, 1920, 4, Layout::Tight, true},
        ReadCase{"ColourDefaultRowsOfAWidthThatPads", GST_VIDEO_FORMAT_RGB, 1918, 5, Layout::DefaultPadded, false},
        ReadCase{"ColourPackedOfAWidthThatPads", GST_VIDEO_FORMAT_RGB, 642, 5, Layout::Tight, true},
        ReadCase{"ColourMeta", GST_VIDEO_FORMAT_RGB, 642, 5, Layout::Meta, false},
        ReadCase{"DepthTightOddWidth", GST_VIDEO_FORMAT_GRAY16_LE, 481, 7, Layout::Tight, true},
        ReadCase{"DepthDefaultRowsOddWidth", GST_VIDEO_FORMAT_GRAY16_LE, 481, 7, Layout::DefaultPadded, false},
        ReadCase{"DepthMeta", GST_VIDEO_FORMAT_GRAY16_LE, 480, 3, Layout::Meta, false},
        ReadCase{"DepthTiny", GST_VIDEO_FORMAT_GRAY16_LE, 3, 2, Layout::DefaultPadded, false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class FrameReaderRefusals : public testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    const vision::FrameGeometry g = geometryOf(GST_VIDEO_FORMAT_GRAY16_LE, 481, 7);
    const std::vector<std::uint8_t> image = tightImage(g);
};

// Neither tight nor GStreamer's padded size: short ones and long ones are
// told apart for the warning, and neither gives an image.
TEST_F(FrameReaderRefusals, SamplesThatFitNoLayout) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, g.width, g.height);
    struct Case {
        std::size_t bytes;
        VisionFrameReader::Outcome outcome;
    } cases[] = {
        {g.frameBytes - 1, VisionFrameReader::Outcome::TooShort},
        {g.frameBytes - g.rowBytes, VisionFrameReader::Outcome::TooShort},
        {g.frameBytes + 1, VisionFrameReader::Outcome::TooLong},
        {GST_VIDEO_INFO_SIZE(&info) + 2, VisionFrameReader::Outcome::TooLong},
    };
    VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, c.bytes, nullptr);
        gst_buffer_memset(buffer, 0, 0x11, c.bytes);
        vision::CapsRef caps(gst_video_info_to_caps(&info));
        vision::SampleRef framed(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
        gst_buffer_unref(buffer);
        EXPECT_EQ(reader.read(framed.get(), g), c.outcome);
        EXPECT_EQ(reader.sampleBytes(), c.bytes);
        EXPECT_EQ(reader.image(), nullptr);
    }
}

TEST_F(FrameReaderRefusals, CorruptedSampleIsNotRead) {
    vision::SampleRef sample = sampleOf(image, g, GST_VIDEO_FORMAT_GRAY16_LE, 0, g.rowBytes, g.frameBytes, false);
    GST_BUFFER_FLAG_SET(gst_sample_get_buffer(sample.get()), GST_BUFFER_FLAG_CORRUPTED);
    VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    EXPECT_EQ(reader.read(sample.get(), g), VisionFrameReader::Outcome::Corrupted);
    EXPECT_EQ(reader.image(), nullptr);
}

TEST_F(FrameReaderRefusals, SampleWithoutABuffer) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, g.width, g.height);
    vision::CapsRef caps(gst_video_info_to_caps(&info));
    vision::SampleRef sample(gst_sample_new(nullptr, caps.get(), nullptr, nullptr));
    VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    EXPECT_EQ(reader.read(sample.get(), g), VisionFrameReader::Outcome::NoBuffer);
}

// Caps of another size than the format (a record that no longer matches the
// stream): only a sample of exactly the frame's bytes is taken, as it lies.
TEST_F(FrameReaderRefusals, CapsOfAnotherSizeTakeOnlyAFrameOfExactlyItsBytes) {
    const vision::FrameGeometry other = geometryOf(GST_VIDEO_FORMAT_GRAY16_LE, 7, 481);
    ASSERT_EQ(other.frameBytes, g.frameBytes);
    vision::SampleRef sample = sampleOf(image, g, GST_VIDEO_FORMAT_GRAY16_LE, 0, g.rowBytes, g.frameBytes, false);
    VisionFrameReader reader;
    reader.reserve(other.frameBytes);
    ASSERT_EQ(reader.read(sample.get(), other), VisionFrameReader::Outcome::Ready);
    EXPECT_EQ(std::memcmp(reader.image(), image.data(), g.frameBytes), 0);
}

}  // namespace
