/*
 * Makes the module's colour pictures by converting frame 0 once and then repainting its code
 * blocks for each frame. The constructor fills _base through convertPicture and reads the luma
 * levels of white and black from two known blocks. render copies _base and lets paintBlock
 * overwrite the blocks that carry the frame number and capture time. Callers must see ok() return
 * true before they render.
 */
#include "ColourFrames.h"

#include <cstring>

#include "Pattern.h"

namespace modulesim {

namespace {

GstVideoInfo videoInfo(GstVideoFormat format, int width, int height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, guint(width), guint(height));
    return info;
}

// Unmaps in its destructor, and only what was mapped. It must go out of scope before the buffer is
// read back or released.
struct VideoFrameHolder {
    GstVideoFrame frame;
    bool mapped;
    VideoFrameHolder(GstVideoInfo* info, GstBuffer* buffer, GstMapFlags flags)
        : mapped(gst_video_frame_map(&frame, info, buffer, flags) != FALSE) {}
    ~VideoFrameHolder() {
        if (mapped) gst_video_frame_unmap(&frame);
    }
};

// Converts the RGB picture of frame 0 to the encoder's format with the converter's defaults,
// which are those of the videoconvert element.
bool convertPicture(int width, int height, GstVideoInfo& out, std::vector<uint8_t>& picture) {
    GstVideoInfo in = videoInfo(GST_VIDEO_FORMAT_RGB, width, height);
    GstBuffer* rgb = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
    GstBuffer* yuv = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&out), nullptr);
    GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
    bool ok = false;
    {
        VideoFrameHolder src(&in, rgb, GST_MAP_WRITE), dst(&out, yuv, GST_MAP_WRITE);
        // If a mapping or the converter fails, ok stays false and the picture is left as it was,
        // while the cleanup below still runs.
        if (src.mapped && dst.mapped && converter != nullptr) {
            // Pattern.h draws packed rows; RGB rows of these sizes carry padding.
            std::vector<uint8_t> packed(size_t(width) * size_t(height) * 3);
            fillColorFrame(packed.data(), width, height, 0);
            auto* pixels = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&src.frame, 0));
            // GStreamer rounds RGB rows up to a multiple of 4 bytes: a width of 5 takes 15 bytes
            // of pixels and a stride of 16. Copying the picture in one piece would shift each row
            // after the first.
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&src.frame, 0);
            for (int y = 0; y < height; ++y)
                std::memcpy(pixels + size_t(y) * size_t(stride), &packed[size_t(y) * size_t(width) * 3],
                            size_t(width) * 3);
            gst_video_converter_frame(converter, &src.frame, &dst.frame);
            ok = true;
        }
    }
    if (ok) {
        picture.resize(GST_VIDEO_INFO_SIZE(&out));
        gst_buffer_extract(yuv, 0, picture.data(), picture.size());
    }
    if (converter != nullptr) gst_video_converter_free(converter);
    gst_buffer_unref(rgb);
    gst_buffer_unref(yuv);
    return ok;
}

}  // namespace

GstVideoFormat ColourFrames::formatFor(int width, int height) {
    // 1920 x 1080 gives I420; 641 x 480 gives Y444 because of its odd width.
    return width % 2 == 0 && height % 2 == 0 ? GST_VIDEO_FORMAT_I420 : GST_VIDEO_FORMAT_Y444;
}

ColourFrames::ColourFrames(int width, int height) : _info(videoInfo(formatFor(width, height), width, height)) {
    // On failure _base stays empty and _ok false.
    if (!convertPicture(width, height, _info, _base)) return;
    // Frame 0: block 0 of the first code row is white, block 1 black.
    const int b = colorBlockSize(width, height);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&_info, 0);
    const uint8_t* luma = _base.data() + GST_VIDEO_INFO_PLANE_OFFSET(&_info, 0);
    // Samples are taken at block centres, away from the edges. With b = 40 the row is 60, the
    // white sample is at x = 60 and the black one at x = 100.
    const size_t row = size_t(b + b / 2) * size_t(stride);
    _luma_white = luma[row + size_t(b + b / 2)];
    _luma_black = luma[row + size_t(2 * b + b / 2)];
    _ok = true;
}

void ColourFrames::paintBlock(uint8_t* frame, int column, int blockRow, bool white) const {
    const int width = GST_VIDEO_INFO_WIDTH(&_info), height = GST_VIDEO_INFO_HEIGHT(&_info);
    const int b = colorBlockSize(width, height);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&_info, 0);
    uint8_t* luma = frame + GST_VIDEO_INFO_PLANE_OFFSET(&_info, 0);
    // Column 0 starts one block in from the left edge. With b = 40, column 2 of block row 1 covers
    // x from 120 to 159 and y from 40 to 79, cut off at the picture's edges.
    const int x0 = b * (1 + column), x1 = x0 + b < width ? x0 + b : width;
    // A block wholly beyond the right edge would give a negative length, which memset would take
    // as a huge one.
    if (x1 <= x0) return;
    for (int y = blockRow * b; y < (blockRow + 1) * b && y < height; ++y)
        std::memset(luma + size_t(y) * size_t(stride) + size_t(x0), white ? _luma_white : _luma_black, size_t(x1 - x0));
}

void ColourFrames::render(uint8_t* out, uint32_t frame, uint64_t captureUs) const {
    // The copy comes first, as it would wipe out painted blocks. It also brings the chroma, which
    // paintBlock leaves alone.
    std::memcpy(out, _base.data(), _base.size());
    for (int i = 0; i < kCodeBlocks; ++i) {
        const bool white = codeBlockWhite(i, frame);
        paintBlock(out, i, 1, white);
        // Block row 2 carries the complement of row 1, so a white block always has a black one
        // beneath it.
        paintBlock(out, i, 2, !white);
    }
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < kTimeRowBlocks; ++i)
            paintBlock(out, i, kTimeBlockRows[half], timeBlockWhite(i, half, captureUs));
}

std::string ColourFrames::capsText(int width, int height, int fps) {
    const GstVideoFormat format = formatFor(width, height);
    GstVideoInfo info = videoInfo(format, width, height);
    gchar* colorimetry = gst_video_colorimetry_to_string(&info.colorimetry);
    std::string text = std::string("video/x-raw,format=") + gst_video_format_to_string(format) +
                       ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                       ",framerate=" + std::to_string(fps) + "/1";
    // The colorimetry is the one GStreamer sets for this format and size, the same the conversion
    // used. At 640 x 480 and 30 fps the text before it is
    // "video/x-raw,format=I420,width=640,height=480,framerate=30/1".
    if (colorimetry != nullptr) text += ",colorimetry=" + std::string(colorimetry);
    g_free(colorimetry);
    return text;
}

}  // namespace modulesim
