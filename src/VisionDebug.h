// The plug-in's own GStreamer debug category, "zentravvision", so that
// GST_DEBUG=zentravvision:5 shows what the plug-in does with its pipelines
// and frames, next to GStreamer's own categories.
#pragma once

#include <gst/gst.h>

namespace vision {

GST_DEBUG_CATEGORY_EXTERN(vision_debug);

// Registers the category once; safe to call from any thread, any number of times.
void ensureDebugCategory();

}  // namespace vision
