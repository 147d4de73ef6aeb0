// libFuzzer target: VisionFrameReader::read on real GstSamples built from the
// input. Each input makes one to three samples in a row for one reader, each
// with a frame geometry the adaptor could compute (vision::frameSizeBytes),
// caps of any raw format, size and interlace mode (or none, or parsed from
// text, or the previous sample's caps object again), a buffer of one to four
// memories, a video meta with any format, size, offsets and strides, and any
// buffer flags.
//
// Every memory is an exact heap block of its own, so AddressSanitizer sees
// one byte past a memory. A Ready image is read whole, as the host reads it,
// must hold the rows of a layout that lies in the buffer, and must come out
// the same when the sample is read again. A GLib warning or critical logged
// while the reader works is a finding too: the reader must ask GStreamer only
// what GStreamer accepts.
//
// Input layout (field by field, see FuzzInput.h and make_seeds.py):
//   u8 samples-1
//   per sample: geometry, caps, buffer, meta, flags, u8 extras (see the
//   read* functions; extras bit 0: the sample has no buffer at all)
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "UnmappableMemory.h"
#include "VisionFrameGeometry.h"
#include "VisionFrameReader.h"
#include "VisionGstHolders.h"

namespace {

constexpr std::uint64_t MOST_FRAME_BYTES = 1u << 20;   // keeps one input fast
constexpr std::uint64_t MOST_BUFFER_BYTES = 4u << 20;  // bounds what a mutated size can ask
constexpr int MOST_SAMPLES = 3;
constexpr int MOST_MEMORIES = 4;

bool g_reader_working = false;

void fail(const char* what) {
    std::fprintf(stderr, "frame reader fuzz: %s\n", what);
    std::abort();
}

void onLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (g_reader_working && (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR))) {
        std::fprintf(stderr, "%s: %s\n", domain != nullptr ? domain : "", message);
        fail("GLib logged a warning or critical while the reader worked");
    }
    // Outside the reader the harness may build strange things; GStreamer's
    // complaints about them are not findings.
}

struct Built {
    vision::FrameGeometry geometry;
    vision::CapsRef caps;
    bool capsAreVideo = false;
    GstVideoInfo capsLayout{};
    std::vector<std::uint8_t> content;  // the buffer's bytes, all memories in order
    vision::SampleRef sample;
    std::int64_t metaMapSkew = 0;  // with the meta's own map: how far its plane data is off its offset
};

// The skew of the sample being read, for its meta's own map function.
std::int64_t g_meta_map_skew = 0;

// A meta's own map function, as an element may install one: it maps the
// whole buffer and puts the plane `g_meta_map_skew` bytes off its offset,
// anywhere, even before the mapping.
gboolean skewedMetaMap(GstVideoMeta* meta, guint plane, GstMapInfo* info, gpointer* data, gint* stride,
                       GstMapFlags flags) {
    if (!gst_buffer_map(meta->buffer, info, flags)) return FALSE;
    const std::uintptr_t plane0 = reinterpret_cast<std::uintptr_t>(info->data) + meta->offset[plane];
    *data = reinterpret_cast<gpointer>(plane0 + static_cast<std::uintptr_t>(g_meta_map_skew));
    *stride = meta->stride[plane];
    return TRUE;
}

gboolean skewedMetaUnmap(GstVideoMeta* meta, guint, GstMapInfo* info) {
    gst_buffer_unmap(meta->buffer, info);
    return TRUE;
}

GstVideoFormat anyFormat(std::uint8_t pick) {
    guint count = 0;
    const GstVideoFormat* formats = gst_video_formats_raw(&count);
    return formats[pick % count];
}

// A format whose pixel is `bytes` bytes, as the adaptor's appsink caps fix one.
GstVideoFormat formatOfPixel(int bytes) {
    switch (bytes) {
        case 1:
            return GST_VIDEO_FORMAT_GRAY8;
        case 2:
            return GST_VIDEO_FORMAT_GRAY16_LE;
        case 3:
            return GST_VIDEO_FORMAT_RGB;
        case 4:
            return GST_VIDEO_FORMAT_RGBA;
        case 8:
            return GST_VIDEO_FORMAT_RGBA64_LE;
        default:
            return GST_VIDEO_FORMAT_UNKNOWN;
    }
}

// u8 device (colour, depth, or u8 bands and u8 bytes per sample), u16 width, u16 height.
bool readGeometry(FuzzInput& in, vision::FrameGeometry& g, int& pixelBytes) {
    int bands = 3, sampleBytes = 1;
    switch (in.u8() % 3) {
        case 0:
            break;
        case 1:
            bands = 1, sampleBytes = 2;
            break;
        default:
            bands = 1 + in.u8() % 4;
            sampleBytes = 1 + in.u8() % 2;
            break;
    }
    const int width = 1 + in.u16() % 640;
    int height = 1 + in.u16() % 128;
    while (height > 1 && static_cast<std::uint64_t>(width) * bands * sampleBytes * height > MOST_FRAME_BYTES)
        height /= 2;
    std::uint64_t frameBytes = 0;
    if (!vision::frameSizeBytes(bands, width, height, sampleBytes == 2, frameBytes)) return false;
    g.width = width;
    g.height = height;
    g.rowBytes = static_cast<std::size_t>(width) * bands * sampleBytes;
    g.frameBytes = frameBytes;
    pixelBytes = bands * sampleBytes;
    return true;
}

// GLib keeps every quark for the life of the process, and every new field or
// structure name of caps parsed from text becomes one; when its quark table
// grows, GLib drops the old array by design (gquark.c), which LeakSanitizer
// would report at exit. So neither the tables gst_init leaves nor those the
// parser makes are tracked; what they allocate is not the reader's.
vision::CapsRef capsFromText(const std::string& text) {
    __lsan_disable();
    GstCaps* caps = gst_caps_from_string(text.c_str());
    __lsan_enable();
    return vision::CapsRef(caps);
}

// u8 kind: none, video of the pixel's format, video of any format, text, the
// previous caps. Video: [u8 format], u8 size mode, [u16 width], [u16 height],
// u8 interlace mode, u8 feature. Text: u8 length, bytes.
void readCaps(FuzzInput& in, Built& b, int pixelBytes, GstCaps* previous) {
    const std::uint8_t kind = in.u8() % 5;
    if (kind == 0) return;
    if (kind == 3) {
        b.caps = capsFromText(in.text(120));
    } else if (kind == 4) {
        if (previous != nullptr) b.caps.reset(gst_caps_ref(previous));
    } else {
        GstVideoFormat format = kind == 1 ? formatOfPixel(pixelBytes) : anyFormat(in.u8());
        if (format == GST_VIDEO_FORMAT_UNKNOWN) format = GST_VIDEO_FORMAT_GRAY8;
        const std::uint8_t sizeMode = in.u8();
        const guint width = (sizeMode & 1) ? b.geometry.width : 1 + in.u16() % 640;
        const guint height = (sizeMode & 2) ? b.geometry.height : 1 + in.u16() % 128;
        const auto mode = static_cast<GstVideoInterlaceMode>(in.u8() % 5);
        const std::uint8_t feature = in.u8();
        GstVideoInfo info;
        if (!gst_video_info_set_interlaced_format(&info, format, mode, width, height)) return;
        b.caps.reset(gst_video_info_to_caps(&info));
        if (b.caps && (feature & 1))
            gst_caps_set_features(b.caps.get(), 0, gst_caps_features_new(GST_CAPS_FEATURE_FORMAT_INTERLACED, nullptr));
    }
    if (b.caps && gst_caps_is_fixed(b.caps.get()))
        b.capsAreVideo = gst_video_info_from_caps(&b.capsLayout, b.caps.get());
}

std::uint8_t contentByte(std::size_t i, std::uint8_t seed) {
    return static_cast<std::uint8_t>(i * (2 * seed + 1) + (i >> 8) + seed);
}

GstMemory* exactMemory(const std::uint8_t* bytes, gsize size) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(block, bytes, size);
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, block, size, 0, size, block, std::free);
}

// u8 memories-1, u8 size kind (frame, caps' size, u16 bytes, half the caps'
// size), i8 size change, u16 cut per further memory, u8 content seed, u8
// memories that cannot be mapped for reading (bit i: memory i).
GstBuffer* readBuffer(FuzzInput& in, Built& b) {
    const int memories = 1 + in.u8() % MOST_MEMORIES;
    std::int64_t size = static_cast<std::int64_t>(b.geometry.frameBytes);
    const gsize capsSize = b.capsAreVideo ? GST_VIDEO_INFO_SIZE(&b.capsLayout) : b.geometry.frameBytes;
    switch (in.u8() % 4) {
        case 0:
            break;
        case 1:
            size = static_cast<std::int64_t>(capsSize);
            break;
        case 2:
            size = in.u16();
            break;
        default:
            size = static_cast<std::int64_t>(capsSize / 2);
            break;
    }
    size += in.i8();
    size = std::clamp<std::int64_t>(size, 0, MOST_BUFFER_BYTES);

    std::vector<gsize> cuts{0, static_cast<gsize>(size)};
    for (int i = 1; i < memories; ++i) cuts.push_back(in.u16() % (static_cast<gsize>(size) + 1));
    std::sort(cuts.begin(), cuts.end());
    const std::uint8_t seed = in.u8();
    const std::uint8_t unmappable = in.u8();
    b.content.resize(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < b.content.size(); ++i) b.content[i] = contentByte(i, seed);

    GstBuffer* buffer = gst_buffer_new();
    for (std::size_t i = 1; i < cuts.size(); ++i) {
        const gsize bytes = cuts[i] - cuts[i - 1];
        if (bytes == 0) continue;
        const bool mappable = !(unmappable & (1u << (i - 1)));
        gst_buffer_append_memory(
            buffer, mappable ? exactMemory(b.content.data() + cuts[i - 1], bytes) : vision_test::newUnmappableMemory(bytes));
    }
    return buffer;
}

// u8 kind: none, the caps' layout, the caps' layout moved (i16 offset and i16
// stride change per plane), anything (u8 format, u16 width, u16 height, u8
// planes-1, u32 offset and i32 stride per plane); then u8 frame flags and u8
// map (bit 0: the meta's own map function, then i16 skew).
void readMeta(FuzzInput& in, Built& b, GstBuffer* buffer) {
    const std::uint8_t kind = in.u8() % 4;
    if (kind == 0) return;
    GstVideoInfo layout;
    if (b.capsAreVideo) {
        layout = b.capsLayout;
    } else {
        gst_video_info_set_format(&layout, GST_VIDEO_FORMAT_GRAY8, b.geometry.width, b.geometry.height);
    }
    GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&layout);
    guint width = GST_VIDEO_INFO_WIDTH(&layout), height = GST_VIDEO_INFO_HEIGHT(&layout);
    guint planes = GST_VIDEO_INFO_N_PLANES(&layout);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    for (guint p = 0; p < planes; ++p) {
        offsets[p] = GST_VIDEO_INFO_PLANE_OFFSET(&layout, p);
        strides[p] = GST_VIDEO_INFO_PLANE_STRIDE(&layout, p);
    }
    if (kind == 2) {
        for (guint p = 0; p < planes; ++p) {
            offsets[p] += static_cast<gsize>(static_cast<gssize>(in.i16()));
            strides[p] += in.i16();
        }
    } else if (kind == 3) {
        format = anyFormat(in.u8());
        width = in.u16();
        height = in.u16();
        planes = 1 + in.u8() % GST_VIDEO_MAX_PLANES;
        for (guint p = 0; p < planes; ++p) {
            offsets[p] = in.u32();
            strides[p] = in.i32();
        }
    }
    // Only bits that GstVideoFrameFlags defines, so that the value is one of the enumeration's.
    const auto flags = static_cast<GstVideoFrameFlags>(in.u8() & 0x3f);
    GstVideoMeta* meta = gst_buffer_add_video_meta_full(buffer, flags, format, width, height, planes, offsets, strides);
    if (meta != nullptr && (in.u8() & 1)) {
        b.metaMapSkew = in.i16();
        meta->map = skewedMetaMap;
        meta->unmap = skewedMetaUnmap;
    }
}

// u8: bit 0 corrupted, bits 1 to 7 the video buffer flags (interlaced, top
// field first, repeat, one field, multiple views, first in bundle).
void readFlags(FuzzInput& in, GstBuffer* buffer) {
    const std::uint8_t bits = in.u8();
    if (bits & 1) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    for (int bit = 1; bit < 8; ++bit)
        if (bits & (1u << bit)) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_LAST << (bit - 1));
}

bool buildSample(FuzzInput& in, Built& b, GstCaps* previousCaps) {
    int pixelBytes = 0;
    if (!readGeometry(in, b.geometry, pixelBytes)) return false;
    readCaps(in, b, pixelBytes, previousCaps);
    GstBuffer* buffer = readBuffer(in, b);
    readMeta(in, b, buffer);
    readFlags(in, buffer);
    const bool withoutBuffer = in.u8() & 1;
    b.sample.reset(gst_sample_new(withoutBuffer ? nullptr : buffer, b.caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return true;
}

// True when the image is `rows` rows of the buffer, `stride` apart from
// `offset`, and those rows lie in the buffer.
bool imageIsRowsAt(const std::vector<std::uint8_t>& image, const Built& b, std::uint64_t offset, std::int64_t stride) {
    const vision::FrameGeometry& g = b.geometry;
    if (!vision::rowsFitIn(offset, stride, g.rowBytes, g.height, b.content.size())) return false;
    for (int row = 0; row < g.height; ++row) {
        const std::uint8_t* from = b.content.data() + offset + static_cast<std::uint64_t>(row) * stride;
        if (std::memcmp(image.data() + row * g.rowBytes, from, g.rowBytes) != 0) return false;
    }
    return true;
}

// The layouts a Ready image may come from: the meta's, tight rows from the
// start, the caps' default rows.
bool imageHasALayout(const std::vector<std::uint8_t>& image, const Built& b) {
    GstBuffer* buffer = gst_sample_get_buffer(b.sample.get());
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    const std::uint64_t metaOffset = meta != nullptr ? meta->offset[0] + static_cast<std::uint64_t>(b.metaMapSkew) : 0;
    if (meta != nullptr && imageIsRowsAt(image, b, metaOffset, meta->stride[0])) return true;
    if (imageIsRowsAt(image, b, 0, static_cast<std::int64_t>(b.geometry.rowBytes))) return true;
    return b.capsAreVideo && imageIsRowsAt(image, b, GST_VIDEO_INFO_PLANE_OFFSET(&b.capsLayout, 0),
                                           GST_VIDEO_INFO_PLANE_STRIDE(&b.capsLayout, 0));
}

vision::VisionFrameReader::Outcome readOnce(vision::VisionFrameReader& reader, const Built& b, std::vector<std::uint8_t>& image) {
    g_meta_map_skew = b.metaMapSkew;
    g_reader_working = true;
    const vision::VisionFrameReader::Outcome outcome = reader.read(b.sample.get(), b.geometry);
    image.clear();
    if (outcome == vision::VisionFrameReader::Outcome::Ready) {
        if (reader.image() == nullptr) fail("Ready without an image");
        image.assign(reader.image(), reader.image() + b.geometry.frameBytes);  // as the host reads it
    } else if (reader.image() != nullptr) {
        fail("an image without Ready");
    }
    reader.done();
    g_reader_working = false;
    if (reader.image() != nullptr) fail("an image after done()");
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __lsan_disable();  // see capsFromText
    gst_init(nullptr, nullptr);
    __lsan_enable();
    g_log_set_default_handler(onLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    vision::VisionFrameReader reader;
    const int samples = 1 + in.u8() % MOST_SAMPLES;
    vision::CapsRef previousCaps;
    for (int i = 0; i < samples; ++i) {
        Built b;
        if (!buildSample(in, b, previousCaps.get())) break;
        reader.reserve(b.geometry.frameBytes);
        std::vector<std::uint8_t> first, again;
        const vision::VisionFrameReader::Outcome outcome = readOnce(reader, b, first);
        if (readOnce(reader, b, again) != outcome || again != first) fail("a second read of a sample differs");
        if (outcome == vision::VisionFrameReader::Outcome::Ready && !imageHasALayout(first, b))
            fail("a Ready image holds rows of no layout in the buffer");
        previousCaps = std::move(b.caps);
    }
    reader.releaseBuffer();
    return 0;
}
