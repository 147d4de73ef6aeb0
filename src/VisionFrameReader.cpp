#include "VisionFrameReader.h"

#include <cstring>

#include "VisionFrameGeometry.h"

namespace vision {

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

// Frame: raw video of exactly the frame's size and row width, so that its
// layouts (default padding, meta) apply to the frame. Fields: raw video whose
// buffers hold one field each (alternate) or the two fields apart (fields),
// so that no layout of the caps is a frame of rows one after the other.
// Interleaved and mixed content is laid out as whole frames and is read as
// such.
VisionFrameReader::CapsFit VisionFrameReader::capsFit(GstCaps* caps, const FrameGeometry& geometry) {
    if (caps != _caps.get()) {
        _caps.reset(caps != nullptr ? gst_caps_ref(caps) : nullptr);
        // A sample's caps are fixed once negotiated; unfixed ones are no layout.
        _caps_parsed = caps != nullptr && gst_caps_is_fixed(caps) && gst_video_info_from_caps(&_caps_layout, caps);
    }
    if (!_caps_parsed) return CapsFit::Other;
    const GstVideoInterlaceMode mode = GST_VIDEO_INFO_INTERLACE_MODE(&_caps_layout);
    if (mode == GST_VIDEO_INTERLACE_MODE_ALTERNATE || mode == GST_VIDEO_INTERLACE_MODE_FIELDS) return CapsFit::Fields;
    const std::uint64_t rowBytes =
        static_cast<std::uint64_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&_caps_layout, 0)) * GST_VIDEO_INFO_WIDTH(&_caps_layout);
    const bool frame = GST_VIDEO_INFO_N_PLANES(&_caps_layout) == 1 &&
                       GST_VIDEO_INFO_WIDTH(&_caps_layout) == geometry.width &&
                       GST_VIDEO_INFO_HEIGHT(&_caps_layout) == geometry.height && rowBytes == geometry.rowBytes;
    return frame ? CapsFit::Frame : CapsFit::Other;
}

// The conditions gst_video_frame_map asserts of a meta (it would log a
// critical and refuse); checked first so that a foreign meta is told apart
// from a buffer that cannot be mapped.
bool VisionFrameReader::metaDescribesCaps(const GstVideoMeta& meta) const {
    return meta.format == GST_VIDEO_INFO_FORMAT(&_caps_layout) &&
           meta.n_planes == GST_VIDEO_INFO_N_PLANES(&_caps_layout) &&
           meta.width >= static_cast<guint>(GST_VIDEO_INFO_WIDTH(&_caps_layout)) &&
           meta.height >= static_cast<guint>(GST_VIDEO_INFO_HEIGHT(&_caps_layout));
}

// Every row of the frame inside the memory mapped for plane 0. With a meta,
// GStreamer maps only the memory holding the plane's first byte, so a plane
// that runs on into the next memory fails here.
bool VisionFrameReader::mappedPlaneHoldsFrame(const FrameGeometry& geometry) const {
    const GstMapInfo& map = _video_frame.map[0];
    const auto start = reinterpret_cast<std::uintptr_t>(map.data);
    const auto first = reinterpret_cast<std::uintptr_t>(GST_VIDEO_FRAME_PLANE_DATA(&_video_frame, 0));
    if (map.data == nullptr || first < start) return false;
    return rowsFitIn(first - start, GST_VIDEO_FRAME_PLANE_STRIDE(&_video_frame, 0), geometry.rowBytes,
                             geometry.height, map.size);
}

bool VisionFrameReader::mapVideo(GstBuffer* buffer, const GstVideoInfo& layout) {
    _video_mapped = gst_video_frame_map(&_video_frame, const_cast<GstVideoInfo*>(&layout), buffer, GST_MAP_READ);
    return _video_mapped;
}

// gst_buffer_map reports success with no data at all when the buffer's
// memories cannot be merged into one (one of them cannot be read); that is
// no mapping of the sample either.
bool VisionFrameReader::mapRaw(GstBuffer* buffer) {
    if (!gst_buffer_map(buffer, &_raw_map, GST_MAP_READ)) return false;
    _raw_buffer = buffer;
    if (_raw_map.data != nullptr && _raw_map.size == _sample_bytes) return true;
    unmapSample();
    return false;
}

// Rows `stride` bytes apart: handed on where they are when they lie tight,
// else repacked into the frame buffer.
void VisionFrameReader::takeRows(const guint8* first, gint stride, const FrameGeometry& geometry) {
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

VisionFrameReader::Outcome VisionFrameReader::sizeMismatch(const FrameGeometry& geometry) const {
    return _sample_bytes < geometry.frameBytes ? Outcome::TooShort : Outcome::TooLong;
}

// A sample whose caps describe the frame: through its meta, or through the
// caps' default layout or tight rows when it has none.
VisionFrameReader::Outcome VisionFrameReader::readVideo(GstBuffer* buffer, const FrameGeometry& geometry) {
    GstVideoInfo layout = _caps_layout;
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    if (meta != nullptr) {
        // Checked against the whole buffer before anything is mapped; the
        // mapped memory is checked again below.
        if (!metaDescribesCaps(*meta) ||
            !rowsFitIn(meta->offset[0], meta->stride[0], geometry.rowBytes, geometry.height, _sample_bytes))
            return Outcome::BadLayout;
    } else if (_sample_bytes == geometry.frameBytes) {
        // Packed rows with no meta to say so: the layout the sender used.
        GST_VIDEO_INFO_PLANE_STRIDE(&layout, 0) = static_cast<gint>(geometry.rowBytes);
        GST_VIDEO_INFO_SIZE(&layout) = geometry.frameBytes;
    } else if (_sample_bytes != GST_VIDEO_INFO_SIZE(&_caps_layout)) {
        return sizeMismatch(geometry);
    }
    if (!mapVideo(buffer, layout)) return Outcome::Unmappable;
    // A one-field flag (from the buffer or its meta) on interlaced content:
    // half the rows are not in this sample.
    if (GST_VIDEO_FRAME_IS_ONEFIELD(&_video_frame) || !mappedPlaneHoldsFrame(geometry)) {
        unmapSample();
        return Outcome::BadLayout;
    }
    takeRows(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&_video_frame, 0)),
             GST_VIDEO_FRAME_PLANE_STRIDE(&_video_frame, 0), geometry);
    return Outcome::Ready;
}

// Caps of another size than the format (or none): only a sample of exactly
// the frame's bytes can be taken, as it lies.
VisionFrameReader::Outcome VisionFrameReader::readRaw(GstBuffer* buffer, const FrameGeometry& geometry) {
    if (_sample_bytes != geometry.frameBytes) return sizeMismatch(geometry);
    if (!mapRaw(buffer)) return Outcome::Unmappable;
    _image = _raw_map.data;
    return Outcome::Ready;
}

VisionFrameReader::Outcome VisionFrameReader::read(GstSample* sample, const FrameGeometry& geometry) {
    done();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return Outcome::NoBuffer;
    _sample_bytes = gst_buffer_get_size(buffer);
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED)) return Outcome::Corrupted;

    switch (capsFit(gst_sample_get_caps(sample), geometry)) {
        case CapsFit::Frame:
            return readVideo(buffer, geometry);
        case CapsFit::Fields:
            return Outcome::BadLayout;
        case CapsFit::Other:
            break;
    }
    return readRaw(buffer, geometry);
}

}  // namespace vision
