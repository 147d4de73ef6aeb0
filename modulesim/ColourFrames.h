// Colour frames of the module in the encoder's input format: I420 when both
// sides are even, as a real module streams; Y444 otherwise, since 4:2:0
// chroma cannot cover an odd width or height and H.264 in 4:4:4 can crop a
// picture to any size.
//
// The picture is the RGB pattern of Pattern.h. Converting 1920 x 1080 RGB for
// every frame would cost the module as much CPU as the encoder itself, so the
// tiles are converted once with GStreamer's video converter and kept. Only
// the code band (frame number and capture time) changes from frame to frame;
// it is pure black and white,
// which convert to two fixed luma levels over neutral chroma, so painting the
// blocks into the luma plane of the kept picture gives the very picture that
// converting the frame's RGB image would give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gst/video/video.h>

namespace modulesim {

class ColourFrames {
public:
    ColourFrames(int width, int height);

    bool ok() const { return _ok; }
    int width() const { return GST_VIDEO_INFO_WIDTH(&_info); }
    int height() const { return GST_VIDEO_INFO_HEIGHT(&_info); }
    size_t frameBytes() const { return GST_VIDEO_INFO_SIZE(&_info); }
    // frameBytes() bytes: the picture of frame number `frame`, captured at `captureUs`.
    void render(uint8_t* out, uint32_t frame, uint64_t captureUs) const;

    static GstVideoFormat formatFor(int width, int height);
    // Caps of the frames, written for a launch description.
    static std::string capsText(int width, int height, int fps);

private:
    void paintBlock(uint8_t* frame, int column, int blockRow, bool white) const;

    GstVideoInfo _info;
    std::vector<uint8_t> _base;
    uint8_t _luma_black = 0, _luma_white = 0;
    bool _ok = false;
};

}  // namespace modulesim
