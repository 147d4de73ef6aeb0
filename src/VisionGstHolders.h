// Small owners of the GStreamer objects the plug-in holds, so that every one
// is released on every path and none outlives what it points into.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>

namespace vision {

struct GstObjectRelease {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstMiniObjectRelease {
    void operator()(gpointer object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};

using ElementRef = std::unique_ptr<GstElement, GstObjectRelease>;
using PadRef = std::unique_ptr<GstPad, GstObjectRelease>;
using BusRef = std::unique_ptr<GstBus, GstObjectRelease>;
using CapsRef = std::unique_ptr<GstCaps, GstMiniObjectRelease>;
using SampleRef = std::unique_ptr<GstSample, GstMiniObjectRelease>;
using MessageRef = std::unique_ptr<GstMessage, GstMiniObjectRelease>;

// A buffer mapped for reading for the holder's lifetime.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer)
        : _buffer(buffer), _mapped(gst_buffer_map(buffer, &_info, GST_MAP_READ) != FALSE) {}
    ~MappedBuffer() {
        if (_mapped) gst_buffer_unmap(_buffer, &_info);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool mapped() const { return _mapped; }
    const guint8* data() const { return _info.data; }
    std::uint64_t size() const { return _info.size; }

private:
    GstBuffer* _buffer;
    GstMapInfo _info{};
    bool _mapped;
};

}  // namespace vision
