#include "VisionFrameReader.h"

#include <cstring>

VisionFrameReader::~VisionFrameReader() { done(); }

void VisionFrameReader::reserve(std::uint64_t frameBytes) {
    if (_frame_buffer && _frame_buffer_bytes == frameBytes) return;
    _frame_buffer.reset();
    _frame_buffer_bytes = 0;
    _frame_buffer.reset(new std::uint8_t[frameBytes]);
    _frame_buffer_bytes = frameBytes;
}

void VisionFrameReader::releaseBuffer() {
    done();
    _frame_buffer.reset();
    _frame_buffer_bytes = 0;
}

void VisionFrameReader::done() {
    unmapSample();
    _image = nullptr;
}

void VisionFrameReader::unmapSample() {
    if (_video_mapped) gst_video_frame_unmap(&_video_frame);
    _video_mapped = false;
    if (_raw_buffer != nullptr) gst_buffer_unmap(_raw_buffer, &_raw_map);
    _raw_buffer = nullptr;
}

// True when the caps are raw video of exactly the frame's size and row width,
// so that their layouts (default padding, meta) apply to the frame.
bool VisionFrameReader::describesFrame(GstCaps* caps, const vision::FrameGeometry& geometry) {
    if (caps != _caps.get()) {
        _caps.reset(caps != nullptr ? gst_caps_ref(caps) : nullptr);
        _caps_describe_frame = caps != nullptr && gst_video_info_from_caps(&_caps_layout, caps);
    }
    if (!_caps_describe_frame) return false;
    const std::size_t rowBytes =
        static_cast<std::size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&_caps_layout, 0)) * GST_VIDEO_INFO_WIDTH(&_caps_layout);
    return GST_VIDEO_INFO_N_PLANES(&_caps_layout) == 1 && GST_VIDEO_INFO_WIDTH(&_caps_layout) == geometry.width &&
           GST_VIDEO_INFO_HEIGHT(&_caps_layout) == geometry.height && rowBytes == geometry.rowBytes;
}

bool VisionFrameReader::mapVideo(GstBuffer* buffer, const GstVideoInfo& layout) {
    _video_mapped = gst_video_frame_map(&_video_frame, const_cast<GstVideoInfo*>(&layout), buffer, GST_MAP_READ);
    return _video_mapped;
}

bool VisionFrameReader::mapRaw(GstBuffer* buffer) {
    if (!gst_buffer_map(buffer, &_raw_map, GST_MAP_READ)) return false;
    _raw_buffer = buffer;
    return true;
}

// Rows `stride` bytes apart: handed on where they are when they lie tight,
// else repacked into the frame buffer.
void VisionFrameReader::takeRows(const guint8* first, gint stride, const vision::FrameGeometry& geometry) {
    if (static_cast<std::size_t>(stride) == geometry.rowBytes) {
        _image = first;
        return;
    }
    std::uint8_t* out = _frame_buffer.get();
    for (int row = 0; row < geometry.height; ++row)
        std::memcpy(out + row * geometry.rowBytes, first + static_cast<std::ptrdiff_t>(row) * stride,
                    geometry.rowBytes);
    unmapSample();  // the rows are ours now; the sample's memory is no longer needed
    _image = out;
}

VisionFrameReader::Outcome VisionFrameReader::read(GstSample* sample, const vision::FrameGeometry& geometry) {
    done();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return Outcome::NoBuffer;
    _sample_bytes = gst_buffer_get_size(buffer);
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED)) return Outcome::Corrupted;

    const bool tight = _sample_bytes == geometry.frameBytes;
    if (describesFrame(gst_sample_get_caps(sample), geometry)) {
        GstVideoInfo layout = _caps_layout;
        const bool hasMeta = gst_buffer_get_video_meta(buffer) != nullptr;
        if (!hasMeta && tight) {
            // Packed rows with no meta to say so: the layout the sender used.
            GST_VIDEO_INFO_PLANE_STRIDE(&layout, 0) = static_cast<gint>(geometry.rowBytes);
            GST_VIDEO_INFO_SIZE(&layout) = geometry.frameBytes;
        }
        if (hasMeta || tight || _sample_bytes == GST_VIDEO_INFO_SIZE(&_caps_layout)) {
            if (!mapVideo(buffer, layout)) return Outcome::Unmappable;
            takeRows(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&_video_frame, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&_video_frame, 0), geometry);
            return Outcome::Ready;
        }
    } else if (tight) {
        // Caps of another size than the format: only a sample of exactly the
        // frame's bytes can be taken, as it lies.
        if (!mapRaw(buffer)) return Outcome::Unmappable;
        _image = _raw_map.data;
        return Outcome::Ready;
    }
    return _sample_bytes < geometry.frameBytes ? Outcome::TooShort : Outcome::TooLong;
}
