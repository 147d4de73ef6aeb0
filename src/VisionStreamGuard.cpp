#include "VisionStreamGuard.h"

#include <cstring>

#include "VisionDebug.h"
#include "VisionGstHolders.h"

#define GST_CAT_DEFAULT vision_debug

namespace {

bool isDepayloader(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return false;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && std::strstr(klass, "Depayloader") != nullptr;
}

bool isRtspSource(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr && g_str_equal(GST_OBJECT_NAME(factory), "rtspsrc");
}

// The first element of `top` that `is` picks, with a reference of its own;
// null when there is none.
GstElement* findElement(GstElement* top, bool (*is)(GstElement*)) {
    if (!GST_IS_BIN(top)) return is(top) ? GST_ELEMENT(gst_object_ref(top)) : nullptr;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    while (found == nullptr && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        if (is(element)) found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

}  // namespace

// What a probe or a signal handler holds of the guard: a share of it, let go
// when GStreamer drops the probe or the handler with the pad.
struct VisionStreamGuard::Probe {
    std::shared_ptr<VisionStreamGuard> guard;
    static gpointer share(const std::shared_ptr<VisionStreamGuard>& guard) { return new Probe{guard}; }
    static void release(gpointer probe) { delete static_cast<Probe*>(probe); }
    static void releaseClosure(gpointer probe, GClosure* /*closure*/) { release(probe); }
    static VisionStreamGuard& of(gpointer probe) { return *static_cast<Probe*>(probe)->guard; }
};

std::shared_ptr<VisionStreamGuard> VisionStreamGuard::attach(GstElement* top) {
    vision::ElementRef depayloader(findElement(top, isDepayloader));
    if (!depayloader) return nullptr;
    vision::PadRef sink(gst_element_get_static_pad(depayloader.get(), "sink"));
    if (!sink) return nullptr;
    auto guard = std::make_shared<VisionStreamGuard>();
    gst_pad_add_probe(sink.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onPackets, Probe::share(guard), Probe::release);
    // The source makes its RTP manager once the module has answered the
    // request to set the stream up.
    vision::ElementRef source(findElement(top, isRtspSource));
    if (source) {
        guard->_stream_set_up = false;
        g_signal_connect_data(source.get(), "new-manager", G_CALLBACK(onStreamSetUp), Probe::share(guard),
                              Probe::releaseClosure, GConnectFlags(0));
    }
    GST_DEBUG_OBJECT(depayloader.get(), "watching the packets that reach it");
    return guard;
}

GstPadProbeReturn VisionStreamGuard::onPackets(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer probe) {
    const guint count =
        (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0 ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                                                            : 1;
    Probe::of(probe)._packets.fetch_add(count, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void VisionStreamGuard::onStreamSetUp(GstElement* /*source*/, GstElement* /*manager*/, gpointer probe) {
    Probe::of(probe)._stream_set_up.store(true, std::memory_order_relaxed);
}
