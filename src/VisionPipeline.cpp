#include "VisionPipeline.h"

#include <gst/app/gstappsink.h>

#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "VisionConstants.h"
#include "VisionDebug.h"

#define GST_CAT_DEFAULT vision_debug

namespace {

// How long a failed open waits for GStreamer's reason to reach the bus.
constexpr GstClockTime BUS_ERROR_WAIT_NS = 500 * GST_MSECOND;

// The linking steps are parts of openDevice; their assertions name it, as a
// g_assert() written in openDevice itself would.
#define VISION_OPEN_DEVICE_ASSERT(expr)                                                      \
    G_STMT_START {                                                                           \
        if (G_LIKELY(expr)) {                                                                \
        } else {                                                                             \
            g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, "openDevice", #expr); \
        }                                                                                    \
    }                                                                                        \
    G_STMT_END

// glibc raises its mmap threshold each time a mapped block is freed, so after
// the first pipeline of a process the decoder's and the converter's frame
// buffers (megabytes each, made by GStreamer's streaming threads) come from
// those threads' heaps, and stay there once freed: every open and close left
// some behind, tens of megabytes over a few hundred cycles. Giving free heap
// memory back at teardown keeps that flat; while frames flow, buffers keep
// coming from the heap, where reusing them costs no page faults.
void returnFreedBuffersToTheSystem() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The last non-empty line of GStreamer's debug text: the first names the
// source file, the last says what went wrong.
std::string lastLine(const gchar* text) {
    std::string all = text != nullptr ? text : "";
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    const std::size_t cut = all.find_last_of('\n');
    return cut == std::string::npos ? all : all.substr(cut + 1);
}

}  // namespace

VisionPipeline::VisionPipeline(imaqkit::IAdaptor* reporter, const char* deviceName, std::uint32_t stateTimeoutSeconds)
    : _reporter(reporter), _device_name(deviceName), _state_timeout_s(stateTimeoutSeconds) {
    vision::ensureDebugCategory();
}

VisionPipeline::~VisionPipeline() {
    if (_gst_pipeline) releaseFailedPipeline();
}

GstClockTime VisionPipeline::stateTimeoutNs() const {
    return static_cast<GstClockTime>(_state_timeout_s) * static_cast<GstClockTime>(1000000000);
}

bool VisionPipeline::changePipelineState(GstElement* element, GstState state) {
    GstStateChangeReturn result = gst_element_set_state(element, state);
    if (result == GST_STATE_CHANGE_ASYNC) result = gst_element_get_state(element, nullptr, nullptr, stateTimeoutNs());
    const char* stateName = gst_element_state_get_name(state);
    GST_DEBUG("%s: state %s: %s", _device_name, stateName, gst_element_state_change_return_get_name(result));
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
        case GST_STATE_CHANGE_NO_PREROLL:
            return true;
        case GST_STATE_CHANGE_FAILURE:
            imaqkit::adaptorWarn(vision::CHANGE_STATE_ID, "Failed to change pipeline state to %s for %s", stateName,
                                 _device_name);
            break;
        case GST_STATE_CHANGE_ASYNC:
            imaqkit::adaptorWarn(vision::CHANGE_STATE_ID, "Failed to change pipeline state to %s (timeout) for %s",
                                 stateName, _device_name);
            break;
        default:
            imaqkit::adaptorWarn(vision::CHANGE_STATE_ID,
                                 "Unknown state change return value when trying to change pipeline state to %s for %s",
                                 stateName, _device_name);
            break;
    }
    return false;
}

void VisionPipeline::stopAndFreePipeline() {
    if (!_gst_pipeline) return;
    GST_INFO("%s: tearing the pipeline down", _device_name);
    // Pausing a live RTSP stream pauses the server too, so the appsink would
    // wait for a preroll sample that never comes and the step would last the
    // whole state time-out. A sink that does not wait commits at once.
    g_object_set(_appsink.get(), "async", FALSE, nullptr);
    changePipelineState(_gst_pipeline.get(), GST_STATE_PAUSED);
    changePipelineState(_gst_pipeline.get(), GST_STATE_READY);
    changePipelineState(_gst_pipeline.get(), GST_STATE_NULL);
    release();
    returnFreedBuffersToTheSystem();
}

void VisionPipeline::release() {
    _appsink.reset();
    _gst_pipeline.reset();
}

// Failure path of the open: no element may be disposed of outside NULL.
void VisionPipeline::releaseFailedPipeline() {
    gst_element_set_state(_gst_pipeline.get(), GST_STATE_NULL);
    release();
}

// Parses the description and ends it in an appsink that accepts only the
// device's pixel format.
bool VisionPipeline::build(const char* description, const char* appsinkFormat) {
    GST_INFO("%s: building pipeline \"%s\" ! appsink caps=video/x-raw,format=%s", _device_name, description,
             appsinkFormat);
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(description, &error);
    if (parsed == nullptr) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID, "%s",
                              error != nullptr ? error->message : "gstreamer: cannot parse the pipeline description");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);
    _gst_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(parsed)));  // the parser's reference is floating
    deliverOnlyCompletePictures();

    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    if (appsink == nullptr) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID, "gstreamer: cannot create the appsink element");
        releaseFailedPipeline();
        return false;
    }
    // Our own reference: whatever the bin does with the element, this one is ours to drop.
    _appsink.reset(GST_ELEMENT(gst_object_ref_sink(appsink)));
    vision::CapsRef caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, appsinkFormat, nullptr));
    gst_app_sink_set_caps(GST_APP_SINK(_appsink.get()), caps.get());

    if (GST_IS_PIPELINE(_gst_pipeline.get())) return linkAppsinkToParsedPipeline();
    return wrapParsedElementWithAppsink();
}

namespace {

void setIfPresent(GstElement* element, const char* property, gboolean value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) == nullptr) return;
    g_object_set(element, property, value, nullptr);
}

// A client that joins a live H.264 stream between key frames, or loses
// packets, would otherwise get grey or smeared pictures until the next key
// frame, and hand them on as good frames.
void configureForCompletePictures(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return;
    const gchar* name = GST_OBJECT_NAME(factory);
    if (g_str_equal(name, "rtph264depay")) {
        setIfPresent(element, "wait-for-keyframe", TRUE);
        setIfPresent(element, "request-keyframe", TRUE);
    } else if (g_str_equal(name, "avdec_h264")) {
        setIfPresent(element, "output-corrupt", FALSE);
    }
}

}  // namespace

void VisionPipeline::deliverOnlyCompletePictures() {
    GstElement* top = _gst_pipeline.get();
    if (!GST_IS_BIN(top)) {
        configureForCompletePictures(top);
        return;
    }
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        configureForCompletePictures(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

bool VisionPipeline::linkAppsinkToParsedPipeline() {
    vision::PadRef outpad(gst_bin_find_unlinked_pad(GST_BIN(_gst_pipeline.get()), GST_PAD_SRC));
    VISION_OPEN_DEVICE_ASSERT(outpad);
    vision::ElementRef outelement(gst_pad_get_parent_element(outpad.get()));
    VISION_OPEN_DEVICE_ASSERT(outelement);
    outpad.reset();

    if (!gst_bin_add(GST_BIN(_gst_pipeline.get()), _appsink.get())) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID, "gstreamer: gst_bin_add() failed");
        outelement.reset();
        releaseFailedPipeline();
        return false;
    }
    if (!gst_element_link(outelement.get(), _appsink.get())) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID, "gstreamer: cannot link outelement(\"%s\") -> sink",
                              GST_ELEMENT_NAME(outelement.get()));
        outelement.reset();
        releaseFailedPipeline();
        return false;
    }
    return true;
}

bool VisionPipeline::wrapParsedElementWithAppsink() {
    vision::ElementRef launchpipe(_gst_pipeline.release());
    GstElement* pipeline = gst_pipeline_new(nullptr);
    VISION_OPEN_DEVICE_ASSERT(pipeline);
    _gst_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    gst_object_unparent(GST_OBJECT(launchpipe.get()));
    // The bin takes references of its own; ours go with the holders.
    gst_bin_add_many(GST_BIN(_gst_pipeline.get()), launchpipe.get(), _appsink.get(), nullptr);
    if (!gst_element_link(launchpipe.get(), _appsink.get())) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID, "gstreamer: cannot link launchpipe -> sink");
        launchpipe.reset();
        releaseFailedPipeline();
        return false;
    }
    return true;
}

bool VisionPipeline::play() {
    gst_element_set_state(_gst_pipeline.get(), GST_STATE_PAUSED);
    if (gst_element_get_state(_gst_pipeline.get(), nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        imaqkit::adaptorError(_reporter, vision::OPEN_DEVICE_ID,
                              "gstreamer: failed to PAUSE stream, check the gstreamer configuration");
        warnAboutBusError();
        releaseFailedPipeline();
        return false;
    }
    GstStateChangeReturn result = gst_element_set_state(_gst_pipeline.get(), GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(_gst_pipeline.get(), nullptr, nullptr, stateTimeoutNs());
    GST_INFO("%s: PLAYING: %s", _device_name, gst_element_state_change_return_get_name(result));
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
            return true;
        case GST_STATE_CHANGE_FAILURE:
        case GST_STATE_CHANGE_NO_PREROLL:
            imaqkit::adaptorWarn(vision::OPEN_DEVICE_ID, "gstreamer: failed to start stream for %s", _device_name);
            break;
        case GST_STATE_CHANGE_ASYNC:
            imaqkit::adaptorWarn(vision::OPEN_DEVICE_ID, "gstreamer: failed to start stream (timeout) for %s",
                                 _device_name);
            break;
        default:
            imaqkit::adaptorWarn(vision::OPEN_DEVICE_ID, "gstreamer: unknown state change return code for %s",
                                 _device_name);
            break;
    }
    warnAboutBusError();
    releaseFailedPipeline();
    return false;
}

// Tells the user why GStreamer gave up (module unreachable, refused, ...).
void VisionPipeline::warnAboutBusError() const {
    vision::BusRef bus(gst_element_get_bus(_gst_pipeline.get()));
    if (!bus) return;
    // The element that failed may post its error just after the state change
    // reported the failure, so wait for it a little.
    vision::MessageRef message(gst_bus_timed_pop_filtered(bus.get(), BUS_ERROR_WAIT_NS, GST_MESSAGE_ERROR));
    if (!message) return;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message.get(), &error, &debug);
    std::string detail =
        GST_MESSAGE_SRC_NAME(message.get()) != nullptr ? GST_MESSAGE_SRC_NAME(message.get()) : "pipeline";
    const std::string reason = lastLine(debug);
    if (!reason.empty()) detail += ": " + reason;
    imaqkit::adaptorWarn(vision::OPEN_DEVICE_ID, "gstreamer: %s (%s)",
                         error != nullptr ? error->message : "unknown error", detail.c_str());
    g_clear_error(&error);
    g_free(debug);
}

void VisionPipeline::negotiatedSize(int& width, int& height) const {
    width = 0;
    height = 0;
    vision::PadRef pad(gst_element_get_static_pad(_appsink.get(), "sink"));
    if (!pad) return;
    vision::CapsRef caps(gst_pad_get_current_caps(pad.get()));
    if (!caps) return;
    GST_INFO("%s: negotiated %" GST_PTR_FORMAT, _device_name, caps.get());
    if (gst_caps_get_size(caps.get()) == 0) return;
    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
}

void VisionPipeline::limitQueue(std::uint32_t maxBuffers) {
    gst_app_sink_set_max_buffers(GST_APP_SINK(_appsink.get()), maxBuffers);
    gst_app_sink_set_drop(GST_APP_SINK(_appsink.get()), TRUE);
}

vision::SampleRef VisionPipeline::pullSample(GstClockTime timeout) const {
    if (!_appsink) return nullptr;
    return vision::SampleRef(gst_app_sink_try_pull_sample(GST_APP_SINK(_appsink.get()), timeout));
}
