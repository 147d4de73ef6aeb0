#include "RtspClient.h"

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <memory>

#include "Pattern.h"

namespace testsupport {

namespace {

struct SampleUnref {
    void operator()(GstSample* s) const { gst_sample_unref(s); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

void readCaps(GstCaps* caps, Frame& frame) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* format = gst_structure_get_string(s, "format");
    frame.format = format != nullptr ? format : "";
    gst_structure_get_int(s, "width", &frame.width);
    gst_structure_get_int(s, "height", &frame.height);
    gst_structure_get_fraction(s, "framerate", &frame.fpsNum, &frame.fpsDen);
    GstVideoInfo info;
    // GstVideoInfo derives stride and size from the format and dimensions with GStreamer's default
    // row padding. A GRAY16_LE row 5 samples wide takes 10 bytes and gets a stride of 12.
    if (gst_video_info_from_caps(&info, caps)) {
        frame.capsStride = size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        frame.capsSize = GST_VIDEO_INFO_SIZE(&info);
    }
}

// Interleaved over the RTSP connection: these clients check what the module
// sends, and a test process starved for a moment (sanitizers, a loaded
// machine) would otherwise lose packets from a full UDP receive buffer.
std::string sourceOf(const std::string& address, const char* path, bool ntpReferences) {
    // The latency is the length of rtspsrc's jitter buffer in milliseconds.
    return std::string("rtspsrc location=rtsp://") + address + path + " latency=30 protocols=tcp" +
           (ntpReferences ? " add-reference-timestamp-meta=true" : "");
}

// The sender's time of a buffer, as rtspsrc's jitter buffer attaches it.
GstClockTime ntpReferenceOf(GstBuffer* buffer) {
    static GstStaticCaps ntp = GST_STATIC_CAPS("timestamp/x-ntp");
    // Each call returns a new reference to the caps, hence the unref below.
    GstCaps* caps = gst_static_caps_get(&ntp);
    const GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
    gst_caps_unref(caps);
    return meta != nullptr ? meta->timestamp : GST_CLOCK_TIME_NONE;
}

}  // namespace

std::string RtspClient::colourDescription(const std::string& address, bool ntpReferences) {
    // The appsink must be called "sink", as the constructor looks it up by that name. Its caps
    // make videoconvert deliver RGB whatever format the decoder puts out.
    return sourceOf(address, "/color", ntpReferences) +
           " ! rtph264depay ! avdec_h264 ! videoconvert ! appsink name=sink caps=video/x-raw,format=RGB";
}

std::string RtspClient::depthDescription(const std::string& address, bool ntpReferences) {
    // No decoder or converter stands in this path: rtpgstdepay restores the buffers as they were
    // sent, so samples and row padding can be compared bit for bit.
    return sourceOf(address, "/depth", ntpReferences) +
           " ! rtpgstdepay ! appsink name=sink caps=video/x-raw,format=GRAY16_LE";
}

std::string RtspClient::keyFrameColourDescription(const std::string& address) {
    return sourceOf(address, "/color", false) +
           " ! rtph264depay wait-for-keyframe=true request-keyframe=true ! avdec_h264 "
           "output-corrupt=false ! videoconvert ! appsink name=sink caps=video/x-raw,format=RGB";
}

RtspClient::RtspClient(const std::string& description) {
    GError* error = nullptr;
    // The parser can return a pipeline and an error together. The error then fails the test, yet
    // the pipeline is still started and cleaned up. Without a pipeline _sink stays null, and
    // pull() and endOfStream() return false.
    _pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << "parse: " << error->message;
        g_error_free(error);
    }
    if (_pipeline == nullptr) return;
    _sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

RtspClient::~RtspClient() {
    if (_sink != nullptr) gst_object_unref(_sink);
    if (_pipeline != nullptr) {
        // An element has to be back in the NULL state before its last reference goes; the change
        // also stops the streaming threads.
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_pipeline);
    }
}

void RtspClient::askForKeyFrame() {
    if (_sink == nullptr) return;
    GstPad* pad = gst_element_get_static_pad(_sink, "sink");
    if (pad == nullptr) return;
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
}

bool RtspClient::pull(Frame& frame, GstClockTime timeout) {
    if (_sink == nullptr) return false;
    SamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), timeout));
    if (!sample) return false;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    // Copied, so that the frame stays valid after the buffer is unmapped and the sample released.
    frame.bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    // The value -1 makes Frame::stride() fall back to the stride from the caps.
    frame.metaStride = meta != nullptr ? meta->stride[0] : -1;
    frame.ntpReference = ntpReferenceOf(buffer);
    readCaps(gst_sample_get_caps(sample.get()), frame);
    return true;
}

bool RtspClient::endOfStream() const { return _sink != nullptr && gst_app_sink_is_eos(GST_APP_SINK(_sink)); }

// A pull that fails returns before it writes to the frame, so `last` keeps the last frame that did
// arrive, or stays untouched when none came. The end of the stream also ends the loop.
int RtspClient::drain(GstClockTime quiet, Frame& last) {
    int n = 0;
    while (pull(last, quiet)) ++n;
    return n;
}

BusReport RtspClient::nextReport(GstMessageType type, GstClockTime timeout) {
    BusReport report;
    if (_pipeline == nullptr) return report;
    GstBus* bus = gst_element_get_bus(_pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, timeout, type);
    // The message holds what is needed from here on, so the bus reference can go before the null
    // check and no return path leaks it.
    gst_object_unref(bus);
    if (message == nullptr) return report;
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    report.posted = true;
    if (error != nullptr) {
        report.domain = error->domain;
        report.code = error->code;
        report.text = error->message;
    }
    if (debug != nullptr) report.text += std::string("\n") + debug;
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
    return report;
}

// Finds only pads that exist at the time of the call. `data` is handed over in either case: to the
// probe on success, to `release` at once on failure, so a caller that passes `release` must not
// free it again.
bool RtspClient::probe(const std::string& element, const std::string& pad, GstPadProbeType type,
                       GstPadProbeCallback callback, gpointer data, GDestroyNotify release) {
    GstElement* found = _pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(_pipeline), element.c_str()) : nullptr;
    GstPad* watched = found != nullptr ? gst_element_get_static_pad(found, pad.c_str()) : nullptr;
    if (found != nullptr) gst_object_unref(found);
    if (watched == nullptr) {
        if (release != nullptr) release(data);
        return false;
    }
    gst_pad_add_probe(watched, type, callback, data, release);
    // The element keeps its pad, and the pad its probe, so the local reference is no longer
    // needed.
    gst_object_unref(watched);
    return true;
}

uint16_t depthFrameNumber(const Frame& frame) {
    // Decodes the sample at column 0, row 0. The frame must hold at least two bytes, as the size
    // is not tested here.
    return modulesim::depthFrameFromPixel(modulesim::readLe16(frame.bytes.data()), 0, 0);
}

bool colourFrameNumber(const Frame& frame, uint32_t& number) {
    // Rows are stepped by stride() rather than 3 * width, because RGB rows may be padded.
    return modulesim::decodeColorFrameNumber(frame.bytes.data(), frame.width, frame.height, int(frame.stride()),
                                             number);
}

bool depthCaptureTime(const Frame& frame, uint64_t& captureUs) {
    // The size is tested first, so the reader runs only on a buffer of at least kDepthTimeSamples
    // + 1 samples of two bytes.
    return frame.bytes.size() >= 2 * size_t(modulesim::kDepthTimeSamples + 1) &&
           modulesim::readDepthCaptureTime(frame.bytes.data(), frame.width, captureUs);
}

bool colourCaptureTime(const Frame& frame, uint64_t& captureUs) {
    return modulesim::decodeColorCaptureTime(frame.bytes.data(), frame.width, frame.height, int(frame.stride()),
                                             captureUs);
}

}  // namespace testsupport
