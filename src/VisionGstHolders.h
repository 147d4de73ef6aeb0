// Small owners of the GStreamer objects the plug-in holds, so that every one
// is released on every path and none outlives what it points into.
#pragma once

#include <gst/gst.h>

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

}  // namespace vision
