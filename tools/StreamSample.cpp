#include "StreamSample.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtsp/gstrtsptransport.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// From a steady clock, so changes of the system time do not disturb the spans. The values have no
// relation to the time of day.
double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct Unref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using Element = std::unique_ptr<GstElement, Unref>;
using Bus = std::unique_ptr<GstBus, Unref>;
using Pad = std::unique_ptr<GstPad, Unref>;
using Sample = std::unique_ptr<GstSample, SampleUnref>;
using Message = std::unique_ptr<GstMessage, MessageUnref>;

// Key frames as the H.264 depayloader hands them on: a buffer without the
// delta-unit flag starts a picture that needs no other.
class KeyFrameCount {
public:
    // Static because GStreamer calls it through a plain function pointer; `self` is the
    // KeyFrameCount given to gst_pad_add_probe. Returning OK lets the buffer pass on to the
    // decoder.
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
        static_cast<KeyFrameCount*>(self)->note(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    void copyTo(StreamSample& sample) const {
        std::lock_guard<std::mutex> lock(_mutex);
        sample.keyFrames = _keyFrames;
        sample.keyFrameGaps = _gaps;
        sample.depayedFrames = _frames;
    }

private:
    void note(GstBuffer* buffer) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_frames;
        if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) return;
        // A gap is the distance in frames between two key frames: keys at frames 1 and 31 give 30.
        // The first key has no predecessor and adds no gap.
        if (_keyFrames > 0) _gaps.push_back(_frames - _lastKey);
        _lastKey = _frames;
        ++_keyFrames;
    }

    // Guards the counters, which the streaming thread writes and copyTo reads from the caller's
    // thread.
    mutable std::mutex _mutex;
    long _frames = 0;
    long _keyFrames = 0;
    long _lastKey = 0;
    std::vector<long> _gaps;
};

// The elements the plug-in tunes, tuned the same way, and the RTSP source
// held to one transport and to the time-out.
void configure(GstElement* element, Transport transport, std::chrono::milliseconds timeout,
               const StreamCredentials& credentials, KeyFrameCount& keys) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name = factory != nullptr ? GST_OBJECT_NAME(factory) : "";
    const guint64 timeoutUs = static_cast<guint64>(timeout.count()) * 1000;
    if (g_str_equal(name, "rtspsrc")) {
        const guint protocols = transport == Transport::Udp ? GST_RTSP_LOWER_TRANS_UDP : GST_RTSP_LOWER_TRANS_TCP;
        g_object_set(element, "protocols", protocols, "timeout", timeoutUs, "tcp-timeout", timeoutUs, nullptr);
        if (!credentials.userName.empty())
            g_object_set(element, "user-id", credentials.userName.c_str(), "user-pw", credentials.password.c_str(),
                         nullptr);
    } else if (g_str_equal(name, "rtph264depay")) {
        g_object_set(element, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        Pad pad(gst_element_get_static_pad(element, "src"));
        if (pad) gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, KeyFrameCount::onBuffer, &keys, nullptr);
    } else if (g_str_equal(name, "avdec_h264")) {
        g_object_set(element, "output-corrupt", FALSE, nullptr);
    }
}

void configureAll(GstElement* pipeline, Transport transport, std::chrono::milliseconds timeout,
                  const StreamCredentials& credentials, KeyFrameCount& keys) {
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        configure(GST_ELEMENT(g_value_get_object(&item)), transport, timeout, credentials, keys);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

std::string description(const vision::DeviceDescription& device, const std::string& address) {
    char pipeline[512];
    std::snprintf(pipeline, sizeof pipeline, device.pipelineTemplate, address.c_str());
    return std::string(pipeline) +
           " ! appsink name=probe_sink sync=false max-buffers=5 drop=true caps=video/x-raw,format=" +
           device.appsinkFormat;
}

void readCaps(GstSample* sample, StreamSample& result) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    // Without caps that describe raw video the result keeps its initial size, format and rate.
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return;
    result.width = GST_VIDEO_INFO_WIDTH(&info);
    result.height = GST_VIDEO_INFO_HEIGHT(&info);
    result.format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
    // The rate is kept as a fraction, so 30000/1001 is not rounded.
    result.declaredRateNum = GST_VIDEO_INFO_FPS_N(&info);
    result.declaredRateDen = GST_VIDEO_INFO_FPS_D(&info);
}

std::string busError(GstBus* bus, StreamSample& result) {
    Message message(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    if (!message) return "";
    GError* error = nullptr;
    gst_message_parse_error(message.get(), &error, nullptr);
    std::string text = error != nullptr ? error->message : "unknown error";
    if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED)) result.refusedCredentials = true;
    g_clear_error(&error);
    return text;
}

void pull(GstElement* sink, GstBus* bus, double seconds, std::chrono::milliseconds timeout, StreamSample& result) {
    const double start = nowSeconds();
    const double timeoutSeconds = timeout.count() / 1000.0;
    for (;;) {
        Sample sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND));
        const double now = nowSeconds();
        if (sample) {
            if (result.frames == 0) {
                readCaps(sample.get(), result);
                result.firstStamp = now;
                result.firstFrameAfter = now - start;
            }
            result.lastStamp = now;
            ++result.frames;
        }
        result.endStamp = now;
        result.error = busError(bus, result);
        if (!result.error.empty()) return;
        if (result.frames == 0 && now - start > timeoutSeconds) return;
        if (result.frames > 0 && now - result.firstStamp >= seconds) return;
    }
}

}  // namespace

const char* transportName(Transport transport) { return transport == Transport::Udp ? "UDP" : "TCP"; }

StreamSample sampleStream(const vision::DeviceDescription& device, const std::string& address, Transport transport,
                          double seconds, std::chrono::milliseconds timeout, const StreamCredentials& credentials) {
    StreamSample result;
    KeyFrameCount keys;  // outlives the pipeline, whose depayloader reports to it
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(description(device, address).c_str(), &error);
    if (parsed == nullptr) {
        result.error = error != nullptr ? error->message : "the pipeline cannot be built";
        g_clear_error(&error);
        return result;
    }
    g_clear_error(&error);
    const Element pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
    configureAll(pipeline.get(), transport, timeout, credentials, keys);
    const Element sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "probe_sink"));
    const Bus bus(gst_element_get_bus(pipeline.get()));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        result.error = busError(bus.get(), result);
        if (result.error.empty()) result.error = "the pipeline does not start";
    } else {
        pull(sink.get(), bus.get(), seconds, timeout, result);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    keys.copyTo(result);
    return result;
}

}  // namespace tools
