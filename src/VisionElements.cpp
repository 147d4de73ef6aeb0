#include "VisionElements.h"

#include <cstring>

namespace vision {

namespace {

// Walks `top` until `visit` returns false.
void walkWhile(GstElement* top, const std::function<bool(GstElement*)>& visit) {
    if (!GST_IS_BIN(top)) {
        visit(top);
        return;
    }
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        more = visit(GST_ELEMENT(g_value_get_object(&item)));
        // Drops the reference the value held on the element, so a visitor that keeps the element
        // must take its own, as findElement does.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

}  // namespace

void forEachElement(GstElement* top, const std::function<void(GstElement*)>& visit) {
    walkWhile(top, [&](GstElement* element) {
        visit(element);
        return true;
    });
}

ElementRef findElement(GstElement* top, bool (*is)(GstElement*)) {
    ElementRef found;
    walkWhile(top, [&](GstElement* element) {
        if (is(element)) found.reset(GST_ELEMENT(gst_object_ref(element)));
        return !found;
    });
    return found;
}

const ElementKind* kindOfElement(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return nullptr;
    for (const ElementKind& kind : ELEMENT_KINDS)
        if (g_str_equal(GST_OBJECT_NAME(factory), kind.factory)) return &kind;
    return nullptr;
}

bool elementIs(GstElement* element, Element kind) {
    const ElementKind* found = kindOfElement(element);
    return found != nullptr && found->element == kind;
}

bool isRtspSource(GstElement* element) { return elementIs(element, Element::RtspSource); }

bool isDepayloader(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return false;
    // Matches the class text rather than a factory name, so rtph264depay and rtpgstdepay both
    // qualify.
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && std::strstr(klass, "Depayloader") != nullptr;
}

}  // namespace vision
