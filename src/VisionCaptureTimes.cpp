#include "VisionCaptureTimes.h"

#include <memory>

#include "VisionGstHolders.h"
#include "VisionMutexLocker.h"

namespace vision {

namespace {

// Every call returns a new reference, which the caller must unref.
GstCaps* ntpKind() {
    static GstStaticCaps ntpTime = GST_STATIC_CAPS("timestamp/x-ntp");
    return gst_static_caps_get(&ntpTime);
}

using SharedCarrier = std::shared_ptr<VisionCaptureTimeCarrier>;

// Deletes the heap-held shared pointer, not the carrier itself, which the other probe may still
// use.
void releaseCarrier(gpointer carrier) { delete static_cast<SharedCarrier*>(carrier); }

VisionCaptureTimeCarrier& carrierOf(gpointer data) { return **static_cast<SharedCarrier*>(data); }

GstPadProbeReturn onPacketsIn(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
    VisionCaptureTimeCarrier& carrier = carrierOf(data);
    if (GstBuffer* packet = GST_PAD_PROBE_INFO_BUFFER(info)) {
        carrier.noteIncoming(packet);
    } else if (GstBufferList* packets = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        for (guint i = 0; i < gst_buffer_list_length(packets); ++i)
            carrier.noteIncoming(gst_buffer_list_get(packets, i));
    }
    return GST_PAD_PROBE_OK;
}

// Writing through `frame` replaces the list's entry when mending yields another buffer; TRUE
// continues to the next one.
gboolean mendListed(GstBuffer** frame, guint /*index*/, gpointer data) {
    carrierOf(data).mendOutgoing(*frame);
    return TRUE;
}

GstPadProbeReturn onFramesOut(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* frame = GST_PAD_PROBE_INFO_BUFFER(info)) {
        carrierOf(data).mendOutgoing(frame);
        // Mending may have given up the old buffer for a copy, so the pad must get the current
        // pointer.
        GST_PAD_PROBE_INFO_DATA(info) = frame;
    } else if (GstBufferList* frames = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        // Entries can be replaced only in a writable list; this call takes over the old reference
        // and may return a copy.
        frames = gst_buffer_list_make_writable(frames);
        gst_buffer_list_foreach(frames, mendListed, data);
        GST_PAD_PROBE_INFO_DATA(info) = frames;
    }
    return GST_PAD_PROBE_OK;
}

void watch(GstPad* pad, GstPadProbeCallback callback, const SharedCarrier& carrier) {
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), callback,
                      new SharedCarrier(carrier), releaseCarrier);
}

}  // namespace

GstClockTime captureTimeOf(GstBuffer* buffer) {
    if (buffer == nullptr) return GST_CLOCK_TIME_NONE;
    GstCaps* kind = ntpKind();
    const GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, kind);
    gst_caps_unref(kind);
    return meta != nullptr ? meta->timestamp : GST_CLOCK_TIME_NONE;
}

void VisionCaptureTimeCarrier::noteIncoming(GstBuffer* packet) {
    const GstClockTime captured = captureTimeOf(packet);
    if (!GST_CLOCK_TIME_IS_VALID(captured) || !GST_BUFFER_PTS_IS_VALID(packet)) return;
    VisionMutexLocker lock(_mutex);
    _packet_time = GST_BUFFER_PTS(packet);
    _packet_capture = captured;
}

void VisionCaptureTimeCarrier::mendOutgoing(GstBuffer*& frame) {
    if (frame == nullptr || !GST_BUFFER_PTS_IS_VALID(frame) || GST_CLOCK_TIME_IS_VALID(captureTimeOf(frame)))
        return;
    GstClockTime captured = GST_CLOCK_TIME_NONE;
    {
        VisionMutexLocker lock(_mutex);
        if (!GST_CLOCK_TIME_IS_VALID(_packet_time)) return;
        // Buffer time and capture instant advance together; a frame of the
        // packets just noted lies at no distance from them.
        const GstClockTimeDiff distance = GST_CLOCK_DIFF(_packet_time, GST_BUFFER_PTS(frame));
        if (distance > GstClockTimeDiff(GST_SECOND) || distance < -GstClockTimeDiff(GST_SECOND)) return;
        captured = GstClockTime(GstClockTimeDiff(_packet_capture) + distance);
    }
    frame = gst_buffer_make_writable(frame);
    GstCaps* kind = ntpKind();
    gst_buffer_add_reference_timestamp_meta(frame, kind, captured, GST_CLOCK_TIME_NONE);
    gst_caps_unref(kind);
}

bool VisionCaptureTimeCarrier::carryThrough(GstElement* depayloader) {
    PadRef in(gst_element_get_static_pad(depayloader, "sink"));
    PadRef out(gst_element_get_static_pad(depayloader, "src"));
    if (!in || !out) return false;
    auto carrier = std::make_shared<VisionCaptureTimeCarrier>();
    watch(in.get(), onPacketsIn, carrier);
    watch(out.get(), onFramesOut, carrier);
    return true;
}

}  // namespace vision
