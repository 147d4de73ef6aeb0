// Turns one sample into a tightly packed image of the frame's size, the
// layout the host's fillImage reads: width x bands x bytes per sample a row,
// rows one after the other.
//
// Samples come in three layouts, all read through the layout that
// gstreamer-video gives them: with a GstVideoMeta (its strides and offsets),
// with GStreamer's default row padding for the caps (what decoders and
// videoconvert produce), or packed tightly without a meta (what a raw RTP
// payload may carry). Tight rows are handed on as they lie in the mapped
// sample; padded rows are repacked once into the acquisition's frame buffer.
//
// Nothing a sample says about itself is taken on trust: before a row is read
// or handed on, the reader checks that every row of the frame lies inside the
// memory actually mapped for it. gst_video_frame_map checks a meta's format,
// size and offset but not its strides, and maps only the one memory that
// holds a plane's offset; a broken or unusual element upstream (a hardware
// decoder, a future GStreamer) must not make the host read past a buffer.
//
// Used by the acquisition thread only; one reader lives as long as the
// adaptor, its frame buffer as long as one acquisition.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VisionGstHolders.h"

namespace vision {

// The frame the host expects, from the selected format.
struct FrameGeometry {
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;      // width x bands x bytes per sample
    std::uint64_t frameBytes = 0;  // rowBytes x height
};

class VisionFrameReader {
public:
    enum class Outcome {
        Ready,       // image() holds the frame
        NoBuffer,    // the sample carries no buffer
        Unmappable,  // the buffer cannot be mapped for reading
        Corrupted,   // flagged corrupted by GStreamer (e.g. a concealed picture)
        TooShort,    // fits no layout and is shorter than the frame
        TooLong,     // fits no layout and is longer than the frame
        // Its layout does not fit its memory: a meta or caps whose rows fall
        // outside the memory mapped for them, overlap or run backwards; a
        // plane spread over several memories; a meta that disagrees with the
        // caps; or a sample that holds one field rather than a frame.
        BadLayout,
    };

    VisionFrameReader() = default;
    ~VisionFrameReader();
    VisionFrameReader(const VisionFrameReader&) = delete;
    VisionFrameReader& operator=(const VisionFrameReader&) = delete;

    // Makes sure the frame buffer holds `frameBytes`; throws std::bad_alloc
    // when it cannot. Allocates only when the size changes.
    void reserve(std::uint64_t frameBytes);
    // Ends the acquisition's hold on the frame buffer.
    void releaseBuffer();

    // Reads the sample, after reserve(geometry.frameBytes); on Ready,
    // image() stays valid until done() or the next read, and the sample must
    // outlive that. On any other outcome the reader holds nothing of the
    // sample.
    Outcome read(GstSample* sample, const FrameGeometry& geometry);
    const std::uint8_t* image() const { return _image; }
    // Bytes of the last sample read, for the messages about its size.
    std::uint64_t sampleBytes() const { return _sample_bytes; }
    void done();

private:
    // What a sample's caps say about the frame's memory.
    enum class CapsFit {
        Other,   // not raw video of the frame's size (or no caps at all)
        Frame,   // raw video of exactly the frame's size and row width
        Fields,  // raw video whose buffers hold fields apart, never a whole frame
    };

    CapsFit capsFit(GstCaps* caps, const FrameGeometry& geometry);
    Outcome readVideo(GstBuffer* buffer, const FrameGeometry& geometry);
    Outcome readRaw(GstBuffer* buffer, const FrameGeometry& geometry);
    bool metaDescribesCaps(const GstVideoMeta& meta) const;
    bool mappedPlaneHoldsFrame(const FrameGeometry& geometry) const;
    bool mapVideo(GstBuffer* buffer, const GstVideoInfo& layout);
    bool mapRaw(GstBuffer* buffer);
    void unmapSample();
    void takeRows(const guint8* first, gint stride, const FrameGeometry& geometry);
    Outcome sizeMismatch(const FrameGeometry& geometry) const;

    // Layout of the last caps seen; caps rarely change, so they are parsed once.
    CapsRef _caps;
    GstVideoInfo _caps_layout{};
    bool _caps_parsed = false;

    GstVideoFrame _video_frame{};
    bool _video_mapped = false;
    GstBuffer* _raw_buffer = nullptr;
    GstMapInfo _raw_map{};

    std::unique_ptr<std::uint8_t[]> _frame_buffer;
    std::uint64_t _frame_buffer_bytes = 0;

    const std::uint8_t* _image = nullptr;
    std::uint64_t _sample_bytes = 0;
};

}  // namespace vision
