// The walk over a parsed pipeline's elements that the open's set-up steps
// share, and the two kinds of element they look for.
#pragma once

#include <gst/gst.h>

#include <functional>

#include "VisionGstHolders.h"

namespace vision {

// Calls `visit` on `top` when it is a single element, else on every element
// inside it, in bins within bins too.
void forEachElement(GstElement* top, const std::function<void(GstElement*)>& visit);

// The first element of `top` that `is` picks, with a reference of its own;
// null when there is none.
ElementRef findElement(GstElement* top, bool (*is)(GstElement*));

bool isRtspSource(GstElement* element);
bool isDepayloader(GstElement* element);

}  // namespace vision
