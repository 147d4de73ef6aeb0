// The walk over a parsed pipeline's elements that the open's set-up steps
// share, and how an element is known as one of the element table's kinds
// (VisionElementKinds.h).
#pragma once

#include <gst/gst.h>

#include <functional>

#include "VisionElementKinds.h"
#include "VisionGstHolders.h"

namespace vision {

// Calls `visit` on `top` when it is a single element, else on every element
// inside it, in bins within bins too.
void forEachElement(GstElement* top, const std::function<void(GstElement*)>& visit);

// The first element of `top` that `is` picks, with a reference of its own;
// null when there is none.
ElementRef findElement(GstElement* top, bool (*is)(GstElement*));

// The row of the element table whose factory made `element`; null for an
// element of any other kind.
const ElementKind* kindOfElement(GstElement* element);
bool elementIs(GstElement* element, Element kind);

bool isRtspSource(GstElement* element);
// Any depayloader, by GStreamer's class of the element: the stream guard
// stands in front of whichever a description names.
bool isDepayloader(GstElement* element);

}  // namespace vision
