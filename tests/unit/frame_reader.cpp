// Reading samples as frames: the three layouts a sample can arrive in, the
// samples that fit none, corrupted ones, layouts that do not fit their
// memory, and when the reader hands the sample's own memory on rather than a
// repacked copy. Real GStreamer buffers, caps and video metas; no pipeline.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "GStreamerSuite.h"
#include "UnmappableMemory.h"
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

int bytesPerPixel(GstVideoFormat format) { return GST_VIDEO_FORMAT_INFO_PSTRIDE(gst_video_format_get_info(format), 0); }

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

// Counts the warnings and criticals GLib logs while it lives: what the reader
// asks of GStreamer must be what GStreamer accepts.
class LoggedWarnings {
public:
    LoggedWarnings() : _previous(g_log_set_default_handler(countWarning, &_count)) {}
    ~LoggedWarnings() { g_log_set_default_handler(_previous, nullptr); }
    LoggedWarnings(const LoggedWarnings&) = delete;
    LoggedWarnings& operator=(const LoggedWarnings&) = delete;
    int count() const { return _count; }

private:
    static void countWarning(const gchar*, GLogLevelFlags level, const gchar*, gpointer count) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) ++*static_cast<int*>(count);
    }

    int _count = 0;
    GLogFunc _previous;
};

class FrameReaderTest : public testsupport::GStreamerSuite<testing::TestWithParam<ReadCase>> {};

TEST_P(FrameReaderTest, EveryLayoutGivesTheTightImage) {
    const ReadCase& c = GetParam();
    const vision::FrameGeometry g = geometryOf(c.format, c.width, c.height);
    const std::vector<std::uint8_t> image = tightImage(g);
    vision::VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    for (int round = 0; round < 2; ++round) {  // the second read finds the caps known
        SCOPED_TRACE("read " + std::to_string(round + 1));
        vision::SampleRef sample = sampleFor(c, image, g);
        ASSERT_EQ(reader.read(sample.get(), g), vision::VisionFrameReader::Outcome::Ready);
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

class FrameReaderRefusals : public testsupport::GStreamerSuite<> {
protected:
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
        vision::VisionFrameReader::Outcome outcome;
    } cases[] = {
        {g.frameBytes - 1, vision::VisionFrameReader::Outcome::TooShort},
        {g.frameBytes - g.rowBytes, vision::VisionFrameReader::Outcome::TooShort},
        {g.frameBytes + 1, vision::VisionFrameReader::Outcome::TooLong},
        {GST_VIDEO_INFO_SIZE(&info) + 2, vision::VisionFrameReader::Outcome::TooLong},
    };
    vision::VisionFrameReader reader;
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
    vision::VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    EXPECT_EQ(reader.read(sample.get(), g), vision::VisionFrameReader::Outcome::Corrupted);
    EXPECT_EQ(reader.image(), nullptr);
}

TEST_F(FrameReaderRefusals, SampleWithoutABuffer) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, g.width, g.height);
    vision::CapsRef caps(gst_video_info_to_caps(&info));
    vision::SampleRef sample(gst_sample_new(nullptr, caps.get(), nullptr, nullptr));
    vision::VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    EXPECT_EQ(reader.read(sample.get(), g), vision::VisionFrameReader::Outcome::NoBuffer);
}

// A buffer whose first memory cannot be read (device memory, say) next to
// ordinary memory: through its meta, through the caps' layout, or as it lies
// under caps of another size. GStreamer cannot merge the two, and
// gst_buffer_map then reports success with no data, which must not become an
// image.
TEST_F(FrameReaderRefusals, ABufferWithMemoryThatCannotBeReadIsUnmappable) {
    struct Case {
        const char* name;
        bool capsOfTheFrame;
        bool withMeta;
    } cases[] = {{"meta", true, true}, {"caps' layout", true, false}, {"caps of another size", false, false}};
    vision::VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    const LoggedWarnings warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GstVideoInfo info;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, c.capsOfTheFrame ? g.width : g.height,
                                  c.capsOfTheFrame ? g.height : g.width);
        // With a meta, GStreamer's default rows; without, tight ones.
        const gsize total = c.withMeta ? GST_VIDEO_INFO_SIZE(&info) : g.frameBytes;
        const gsize unreadable = g.rowBytes;
        GstBuffer* buffer = gst_buffer_new();
        gst_buffer_append_memory(buffer, vision_test::newUnmappableMemory(unreadable));
        gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, total - unreadable, nullptr));
        if (c.withMeta)
            gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY16_LE, g.width, g.height);
        vision::CapsRef caps(gst_video_info_to_caps(&info));
        vision::SampleRef sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
        gst_buffer_unref(buffer);
        EXPECT_EQ(reader.read(sample.get(), g), vision::VisionFrameReader::Outcome::Unmappable);
        EXPECT_EQ(reader.image(), nullptr);
    }
    EXPECT_EQ(warnings.count(), 0);
}

// Caps of another size than the format (a record that no longer matches the
// stream): only a sample of exactly the frame's bytes is taken, as it lies.
TEST_F(FrameReaderRefusals, CapsOfAnotherSizeTakeOnlyAFrameOfExactlyItsBytes) {
    const vision::FrameGeometry other = geometryOf(GST_VIDEO_FORMAT_GRAY16_LE, 7, 481);
    ASSERT_EQ(other.frameBytes, g.frameBytes);
    vision::SampleRef sample = sampleOf(image, g, GST_VIDEO_FORMAT_GRAY16_LE, 0, g.rowBytes, g.frameBytes, false);
    vision::VisionFrameReader reader;
    reader.reserve(other.frameBytes);
    ASSERT_EQ(reader.read(sample.get(), other), vision::VisionFrameReader::Outcome::Ready);
    EXPECT_EQ(std::memcmp(reader.image(), image.data(), g.frameBytes), 0);
}

// Layouts that do not fit the memory they are in. Each sample is built by
// hand: its caps (format, size, interlace mode), its buffer's memories, a
// video meta with any offset and stride, buffer flags. A sample refused as
// BadLayout gives no image; one that fits gives exactly the rows its layout
// puts in its buffer. None may make GStreamer log a critical.
struct Meta {
    bool present = false;
    gsize offset = 0;
    gint stride = 0;
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;  // unknown: the caps' format
    guint width = 0;                                   // 0: the caps' width
    guint height = 0;                                  // 0: the caps' height
};

Meta metaAt(gsize offset, gint stride) { return Meta{true, offset, stride}; }

struct LayoutCase {
    const char* name;
    GstVideoFormat format;
    int width, height;
    std::vector<gsize> memories;  // bytes of each memory of the buffer, in order
    Meta meta;
    vision::VisionFrameReader::Outcome outcome;
    GstVideoInterlaceMode interlace = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    guint bufferFlags = 0;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

constexpr GstVideoFormat RGB = GST_VIDEO_FORMAT_RGB;
constexpr GstVideoFormat GRAY16 = GST_VIDEO_FORMAT_GRAY16_LE;
constexpr vision::VisionFrameReader::Outcome READY = vision::VisionFrameReader::Outcome::Ready;
constexpr vision::VisionFrameReader::Outcome BAD_LAYOUT = vision::VisionFrameReader::Outcome::BadLayout;
constexpr GstVideoInterlaceMode ALTERNATE = GST_VIDEO_INTERLACE_MODE_ALTERNATE;
constexpr GstVideoInterlaceMode FIELDS = GST_VIDEO_INTERLACE_MODE_FIELDS;
constexpr GstVideoInterlaceMode INTERLEAVED = GST_VIDEO_INTERLACE_MODE_INTERLEAVED;
constexpr GstVideoInterlaceMode MIXED = GST_VIDEO_INTERLACE_MODE_MIXED;
constexpr guint INTERLACED = GST_VIDEO_BUFFER_FLAG_INTERLACED;
constexpr guint TOP_FIELD = GST_VIDEO_BUFFER_FLAG_TOP_FIELD;
const Meta NO_META{};
constexpr gsize NEAR_MAX_OFFSET = std::numeric_limits<gsize>::max() - 1;
constexpr gint MAX_STRIDE = std::numeric_limits<gint>::max();

// Byte `i` of every test buffer, counted over all its memories.
std::uint8_t patternByte(gsize i) { return static_cast<std::uint8_t>((i * 7 + 3) % 251); }

GstVideoInfo capsLayoutOf(const LayoutCase& c) {
    GstVideoInfo info;
    gst_video_info_set_interlaced_format(&info, c.format, c.interlace, c.width, c.height);
    return info;
}

vision::SampleRef layoutSample(const LayoutCase& c) {
    GstBuffer* buffer = gst_buffer_new();
    for (gsize bytes : c.memories) gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, bytes, nullptr));
    std::vector<std::uint8_t> content(gst_buffer_get_size(buffer));
    for (gsize i = 0; i < content.size(); ++i) content[i] = patternByte(i);
    gst_buffer_fill(buffer, 0, content.data(), content.size());
    if (c.meta.present) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {c.meta.offset};
        gint strides[GST_VIDEO_MAX_PLANES] = {c.meta.stride};
        const GstVideoFormat format = c.meta.format != GST_VIDEO_FORMAT_UNKNOWN ? c.meta.format : c.format;
        const guint width = c.meta.width != 0 ? c.meta.width : static_cast<guint>(c.width);
        const guint height = c.meta.height != 0 ? c.meta.height : static_cast<guint>(c.height);
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, format, width, height, 1, offsets, strides);
    }
    GST_BUFFER_FLAG_SET(buffer, c.bufferFlags);
    GstVideoInfo info = capsLayoutOf(c);
    vision::CapsRef caps(gst_video_info_to_caps(&info));
    vision::SampleRef sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

// The rows a fitting layout puts in the buffer: the meta's, else tight rows
// when the buffer holds exactly the frame, else the caps' default rows.
std::vector<std::uint8_t> expectedImage(const LayoutCase& c, const vision::FrameGeometry& g) {
    gsize offset = 0;
    std::uint64_t stride = g.rowBytes;
    gsize total = 0;
    for (gsize bytes : c.memories) total += bytes;
    if (c.meta.present) {
        offset = c.meta.offset;
        stride = static_cast<std::uint64_t>(c.meta.stride);
    } else if (total != g.frameBytes) {
        GstVideoInfo info = capsLayoutOf(c);
        stride = static_cast<std::uint64_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    }
    std::vector<std::uint8_t> image(g.frameBytes);
    for (int row = 0; row < g.height; ++row)
        for (std::size_t i = 0; i < g.rowBytes; ++i)
            image[row * g.rowBytes + i] = patternByte(offset + row * stride + i);
    return image;
}

class FrameReaderLayoutFit : public testsupport::GStreamerSuite<testing::TestWithParam<LayoutCase>> {};

TEST_P(FrameReaderLayoutFit, OnlyLayoutsInsideTheirMemoryAreRead) {
    const LayoutCase& c = GetParam();
    const vision::FrameGeometry g = geometryOf(c.format, c.width, c.height);
    vision::SampleRef sample = layoutSample(c);
    vision::VisionFrameReader reader;
    reader.reserve(g.frameBytes);
    const LoggedWarnings warnings;
    for (int round = 0; round < 2; ++round) {  // the second read finds the caps known
        SCOPED_TRACE("read " + std::to_string(round + 1));
        ASSERT_EQ(reader.read(sample.get(), g), c.outcome);
        if (c.outcome == READY) {
            ASSERT_NE(reader.image(), nullptr);
            const std::vector<std::uint8_t> expected = expectedImage(c, g);
            EXPECT_EQ(std::vector<std::uint8_t>(reader.image(), reader.image() + g.frameBytes), expected);
        } else {
            EXPECT_EQ(reader.image(), nullptr);
        }
        reader.done();
    }
    EXPECT_EQ(warnings.count(), 0) << "GStreamer logged a warning or critical while the sample was read";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameReaderLayoutFit,
    testing::Values(
        // A meta's rows against the buffer's end; a last row needs no padding.
        LayoutCase{"MetaRowLongerThanBuffer", RGB, 1, 1, {1}, metaAt(0, 3), BAD_LAYOUT},
        LayoutCase{"MetaRowFillsBuffer", RGB, 1, 1, {3}, metaAt(0, 3), READY},
        LayoutCase{"MetaOffsetRowPastEnd", RGB, 1, 1, {3}, metaAt(1, 4), BAD_LAYOUT},
        LayoutCase{"MetaOffsetRowEndsAtEnd", RGB, 1, 1, {4}, metaAt(1, 4), READY},
        LayoutCase{"MetaLastRowOneBytePastEnd", RGB, 1, 2, {7}, metaAt(1, 4), BAD_LAYOUT},
        LayoutCase{"MetaLastRowWithoutPadding", RGB, 1, 2, {8}, metaAt(1, 4), READY},
        LayoutCase{"MetaOffsetAtEnd", RGB, 1, 1, {3}, metaAt(3, 3), BAD_LAYOUT},
        LayoutCase{"MetaOffsetThatWouldWrap", RGB, 1, 1, {3}, metaAt(NEAR_MAX_OFFSET, 3), BAD_LAYOUT},
        // Strides: negative, zero, shorter than a row, so long that 32 bits wrap.
        LayoutCase{"MetaNegativeStride", RGB, 1, 2, {6}, metaAt(3, -3), BAD_LAYOUT},
        LayoutCase{"MetaZeroStride", RGB, 1, 2, {6}, metaAt(0, 0), BAD_LAYOUT},
        LayoutCase{"MetaStrideShorterThanRow", RGB, 2, 2, {12}, metaAt(0, 5), BAD_LAYOUT},
        LayoutCase{"MetaStrideThatWrapsIn32Bits", GRAY16, 1, 3, {6}, metaAt(0, MAX_STRIDE), BAD_LAYOUT},
        // A meta that disagrees with the caps; a wider one is read as far as the frame goes.
        LayoutCase{"MetaOfAnotherFormat", GRAY16, 1, 1, {3}, Meta{true, 0, 3, RGB}, BAD_LAYOUT},
        LayoutCase{"MetaNarrowerThanCaps", RGB, 2, 1, {6}, Meta{true, 0, 6, RGB, 1}, BAD_LAYOUT},
        LayoutCase{"MetaShorterThanCaps", RGB, 1, 2, {6}, Meta{true, 0, 3, RGB, 1, 1}, BAD_LAYOUT},
        LayoutCase{"MetaWiderThanCaps", RGB, 2, 1, {9}, Meta{true, 0, 9, RGB, 3}, READY},
        // Planes and memories: GStreamer maps only the memory that holds the
        // plane's first byte when there is a meta, the whole buffer when not.
        LayoutCase{"PlaneAcrossTwoMemories", GRAY16, 1, 1, {1, 1}, metaAt(0, 2), BAD_LAYOUT},
        LayoutCase{"RowsInTwoMemories", GRAY16, 1, 2, {2, 2}, metaAt(0, 2), BAD_LAYOUT},
        LayoutCase{"PlaneInOneMemory", GRAY16, 1, 1, {2}, metaAt(0, 2), READY},
        LayoutCase{"PlaneInTheSecondMemory", GRAY16, 1, 1, {3, 2}, metaAt(3, 2), READY},
        LayoutCase{"TwoMemoriesWithoutMeta", GRAY16, 1, 2, {2, 2}, NO_META, READY},
        // Interlaced content: one field per buffer, or fields apart, is never
        // a frame; interleaved fields are a frame; a one-field sample is not.
        LayoutCase{"AlternateFieldOfAFieldsBytes", RGB, 1, 38, {76}, NO_META, BAD_LAYOUT, ALTERNATE, TOP_FIELD},
        LayoutCase{"AlternateFieldOfAFramesBytes", RGB, 1, 38, {114}, NO_META, BAD_LAYOUT, ALTERNATE},
        LayoutCase{"FieldsApart", RGB, 1, 38, {152}, NO_META, BAD_LAYOUT, FIELDS},
        LayoutCase{"InterleavedFrame", RGB, 1, 38, {152}, NO_META, READY, INTERLEAVED, INTERLACED},
        LayoutCase{"MixedFrame", RGB, 1, 38, {152}, NO_META, READY, MIXED, INTERLACED},
        LayoutCase{"MixedSampleOfOneField", RGB, 1, 38, {152}, NO_META, BAD_LAYOUT, MIXED, INTERLACED | TOP_FIELD}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
