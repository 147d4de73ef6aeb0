// A device's pipeline: building, playing, pulling and tearing down, with the
// texts of every failure that the adaptor passes on to the user.
#include "VisionPipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/rtsp/gstrtspmessage.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "VisionCaptureTimes.h"
#include "VisionConstants.h"
#include "VisionDebug.h"
#include "VisionElements.h"
#include "VisionProfileChoice.h"
#include "VisionTeardown.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

// How long a failed open waits for GStreamer's reason to reach the bus.
constexpr GstClockTime BUS_ERROR_WAIT_NS = 500 * GST_MSECOND;

// How long an open whose stream flows waits for its first picture, whose
// size it records (see waitForStream).
constexpr gint64 FIRST_PICTURE_WAIT_US = G_USEC_PER_SEC;

// Conditions that the device descriptions and a working GStreamer always
// meet. They are part of opening a device, and the assertion says so in the
// adaptor's terms: the source, openDevice, and the name of what is missing.
#define VISION_OPEN_DEVICE_ASSERT(expr, name)                                                              \
    G_STMT_START {                                                                                         \
        if (G_LIKELY(expr)) {                                                                              \
        } else {                                                                                           \
            g_assertion_message_expr(G_LOG_DOMAIN, "src/VisionAdaptor.cpp", __LINE__, "openDevice", name); \
        }                                                                                                  \
    }                                                                                                      \
    G_STMT_END

using ArrivalClock = std::chrono::steady_clock;

// Notes when each sample reaches the appsink (see lastSampleArrival).
GstPadProbeReturn noteSampleArrival(GstPad*, GstPadProbeInfo*, gpointer lastArrivalNs) {
    const auto now = ArrivalClock::now().time_since_epoch();
    static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(lastArrivalNs)
        ->get()
        ->store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void releaseArrivalShare(gpointer share) { delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(share); }

// The text of a g_strdup_printf, as ours.
std::string taken(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// A message formatted by GLib (whose own variadic code does the work, so
// that nothing of ours depends on one compiler's va_list).
template <typename... Arguments>
std::string formatted(const char* format, Arguments... arguments) {
    return taken(g_strdup_printf(format, arguments...));
}

void add(VisionPipeline::Reports& reports, VisionPipeline::Report::Kind kind, const char* identifier,
         std::string text) {
    reports.push_back(VisionPipeline::Report{kind, identifier, std::move(text)});
}

void addError(VisionPipeline::Reports& reports, std::string text) {
    add(reports, VisionPipeline::Report::Kind::Error, OPEN_DEVICE_ID, std::move(text));
}

// The last non-empty line of GStreamer's debug text: the first names the
// source file, the last says what went wrong.
std::string lastLine(const gchar* text) {
    std::string all = text != nullptr ? text : "";
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    const std::size_t cut = all.find_last_of('\n');
    return cut == std::string::npos ? all : all.substr(cut + 1);
}

void setIfPresent(GstElement* element, const char* property, gboolean value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) == nullptr) return;
    g_object_set(element, property, value, nullptr);
}

// A client that joins a live H.264 stream between key frames, or loses
// packets, would otherwise get grey or smeared pictures until the next key
// frame, and hand them on as good frames.
void configureForCompletePictures(GstElement* element) {
    if (elementIs(element, Element::H264Depayloader)) {
        setIfPresent(element, "wait-for-keyframe", TRUE);
        setIfPresent(element, "request-keyframe", TRUE);
    } else if (elementIs(element, Element::H264Decoder)) {
        setIfPresent(element, "output-corrupt", FALSE);
    }
}

void deliverOnlyCompletePictures(GstElement* top) { forEachElement(top, configureForCompletePictures); }

// rtspsrc attaches each packet's capture instant on the sender's clock once
// a sender report has mapped RTP time to it; depayloaders are helped to keep
// it (VisionCaptureTimes.h), the elements after them carry it to the appsink.
void askForCaptureTimes(GstElement* element) {
    if (isRtspSource(element))
        setIfPresent(element, "add-reference-timestamp-meta", TRUE);
    else if (isDepayloader(element))
        VisionCaptureTimeCarrier::carryThrough(element);
}

void askSourcesForCaptureTimes(GstElement* top) { forEachElement(top, askForCaptureTimes); }

// For whoever reads the log: what each element of a known kind is there for,
// and the plugin it really came from (not always the one of the table's
// name: see VisionElementKinds.h).
void noteKind(GstElement* element) {
    const ElementKind* kind = kindOfElement(element);
    if (kind == nullptr) return;
    const gchar* plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(gst_element_get_factory(element)));
    GST_DEBUG_OBJECT(element, "%s, of the plugin \"%s\": %s", kind->factory, plugin != nullptr ? plugin : "?",
                     kind->purpose);
}

void recalculateLatency(GstElement* pipeline, gpointer /*unused*/) { gst_bin_recalculate_latency(GST_BIN(pipeline)); }

// Everything else the pipeline posts (state changes, stream status, QoS, ...)
// is for no one here and would pile up on a bus no one reads while frames flow.
// A latency message is acted on first, as an application's bus watch would:
// the stream's pads link only after the pipeline plays, so its latency is
// known only then. A sink never told it takes every sample as late and hands
// it on at once, in the bursts the network brings, instead of at its capture
// time plus the declared latency. The query runs on GStreamer's own thread
// pool, not on the streaming thread that posted the message.
GstBusSyncReply keepOnlyStreamEnds(GstBus* /*bus*/, GstMessage* message, gpointer pipeline) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) return GST_BUS_PASS;
    if (type == GST_MESSAGE_LATENCY)
        gst_element_call_async(static_cast<GstElement*>(pipeline), recalculateLatency, nullptr, nullptr);
    gst_message_unref(message);  // a message dropped here is ours to free
    return GST_BUS_DROP;
}

// An error's own words: the detail its debug text ends with, which says what
// happened ("The server closed the connection."), else its message; without a
// final full stop. A debug text of one line only names where the error arose.
std::string wordsOf(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string words = debug != nullptr && std::strchr(debug, '\n') != nullptr ? lastLine(debug) : "";
    if (words.empty() && error != nullptr) words = error->message;
    g_clear_error(&error);
    g_free(debug);
    while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
    return words;
}

// The highest state the element is in or on its way to.
GstState highestState(GstElement* element) {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(element, &current, &pending, 0);
    return pending > current ? pending : current;
}

// The method of the last request an RTSP source sent, kept on the source
// (written on its task, read when its pipeline is torn down).
struct RequestTrace {
    std::atomic<int> method{0};  // a GstRTSPMethod; 0 before the first
};

constexpr const char* REQUEST_TRACE_KEY = "vision-request-trace";

gboolean noteRequest(GstElement* /*source*/, GstRTSPMessage* message, gpointer trace) {
    if (message != nullptr && message->type == GST_RTSP_MESSAGE_REQUEST)
        static_cast<RequestTrace*>(trace)->method.store(int(message->type_data.request.method));
    return TRUE;  // send it
}

void traceRequests(GstElement* element) {
    if (!isRtspSource(element) || g_signal_lookup("before-send", G_OBJECT_TYPE(element)) == 0) return;
    auto* trace = new RequestTrace;
    g_object_set_data_full(G_OBJECT(element), REQUEST_TRACE_KEY, trace,
                           [](gpointer data) { delete static_cast<RequestTrace*>(data); });
    g_signal_connect(element, "before-send", G_CALLBACK(noteRequest), trace);
}

// The method's name, as RTSP spells it; null when none was sent yet.
const char* lastRequest(GstElement* source) {
    const auto* trace = static_cast<const RequestTrace*>(g_object_get_data(G_OBJECT(source), REQUEST_TRACE_KEY));
    if (trace == nullptr) return nullptr;
    switch (trace->method.load()) {
        case GST_RTSP_OPTIONS:
            return "OPTIONS";
        case GST_RTSP_DESCRIBE:
            return "DESCRIBE";
        case GST_RTSP_ANNOUNCE:
            return "ANNOUNCE";
        case GST_RTSP_GET_PARAMETER:
            return "GET_PARAMETER";
        case GST_RTSP_PAUSE:
            return "PAUSE";
        case GST_RTSP_PLAY:
            return "PLAY";
        case GST_RTSP_RECORD:
            return "RECORD";
        case GST_RTSP_REDIRECT:
            return "REDIRECT";
        case GST_RTSP_SETUP:
            return "SETUP";
        case GST_RTSP_SET_PARAMETER:
            return "SET_PARAMETER";
        case GST_RTSP_TEARDOWN:
            return "TEARDOWN";
        default:
            return nullptr;
    }
}

// The host of the source's rtsp://HOST[:PORT]/PATH location.
std::string moduleAddress(GstElement* source) {
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    std::string address = taken(location);
    const std::size_t scheme = address.find("://");
    if (scheme != std::string::npos) address.erase(0, scheme + 3);
    address = address.substr(0, address.find_first_of(":/"));
    return address.empty() ? std::string("?") : address;
}

}  // namespace

VisionPipeline::VisionPipeline(const char* deviceName, std::uint32_t stateTimeoutSeconds)
    : _device_name(deviceName), _state_timeout_s(stateTimeoutSeconds) {
    ensureDebugCategory();
}

VisionPipeline::~VisionPipeline() {
    Reports unheard;  // the owner closes first when it has someone to tell
    tearDown(_parts, unheard, CLOSE_DEVICE_ID);
}

GstClockTime VisionPipeline::stateTimeoutNs() const {
    return static_cast<GstClockTime>(_state_timeout_s) * static_cast<GstClockTime>(1000000000);
}

bool VisionPipeline::changePipelineState(GstElement* element, GstState state, Reports& reports) const {
    return changeState(element, state, _device_name, stateTimeoutNs(), reports);
}

// Static, for a teardown that may outlive this object.
bool VisionPipeline::changeState(GstElement* element, GstState state, const std::string& deviceName,
                                 GstClockTime stateTimeoutNs, Reports& reports) {
    GstStateChangeReturn result = gst_element_set_state(element, state);
    if (result == GST_STATE_CHANGE_ASYNC) result = gst_element_get_state(element, nullptr, nullptr, stateTimeoutNs);
    const char* stateName = gst_element_state_get_name(state);
    const char* device = deviceName.c_str();
    GST_DEBUG("%s: state %s: %s", device, stateName, gst_element_state_change_return_get_name(result));
    const auto warn = [&](std::string text) {
        add(reports, Report::Kind::Warning, CHANGE_STATE_ID, std::move(text));
    };
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
        case GST_STATE_CHANGE_NO_PREROLL:
            return true;
        case GST_STATE_CHANGE_FAILURE:
            warn(taken(g_strdup_printf("Failed to change pipeline state to %s for %s", stateName, device)));
            break;
        case GST_STATE_CHANGE_ASYNC:
            warn(taken(g_strdup_printf("Failed to change pipeline state to %s (timeout) for %s", stateName, device)));
            break;
        default:
            warn(taken(
                g_strdup_printf("Unknown state change return value when trying to change pipeline state to %s for %s",
                                stateName, device)));
            break;
    }
    return false;
}

bool VisionPipeline::open(const char* description, const char* appsinkFormat, Reports& reports) {
    _description = description;
    _appsink_format = appsinkFormat;
    const bool playing = reopen(reports, {});
    int width = 0;
    int height = 0;
    negotiatedSize(width, height);
    _size_awaited = playing && _parts.guard && width == 0 && height == 0;
    return playing;
}

bool VisionPipeline::reopen(Reports& reports, const std::function<bool()>& keepWaiting) {
    if (_description.empty()) return false;
    _size_awaited = false;
    close(reports, OPEN_DEVICE_ID);
    Parts candidate;
    if (!setUp(candidate, reports, keepWaiting)) {
        // Why the open failed is told, and a module too slow to let its
        // pipeline go; how the pipeline went is not.
        Reports teardown;
        tearDown(candidate, teardown, OPEN_DEVICE_ID);
        for (Report& report : teardown)
            if (report.identifier == OPEN_DEVICE_ID) reports.push_back(std::move(report));
        return false;
    }
    _parts = std::move(candidate);
    ++_generation;
    if (_max_buffers > 0) limitQueue(_max_buffers);
    return true;
}

void VisionPipeline::close(Reports& reports, const char* identifier) {
    if (_parts.pipeline) ++_generation;
    tearDown(_parts, reports, identifier);
}

// The steps run on a thread of their own, which takes the pipeline whole, so
// that a module that holds the RTSP source in a read (see VisionTeardown.h)
// holds the caller no longer than TEARDOWN_BOUND.
void VisionPipeline::tearDown(Parts& parts, Reports& reports, const char* slowIdentifier) const {
    if (!parts.pipeline) {
        parts.appsink.reset();
        parts.guard.reset();
        return;
    }
    GST_INFO("%s: tearing the pipeline down", _device_name);
    const std::string slow = slowModuleText(parts.pipeline.get());
    struct Job {
        Parts parts;
        std::string deviceName;
        GstClockTime stateTimeoutNs;
        Reports reports;
    };
    auto job = std::make_shared<Job>(Job{std::move(parts), _device_name, stateTimeoutNs(), {}});
    const bool inTime = VisionTeardown::finishesWithin(
        [job] { bringDown(job->parts, job->deviceName, job->stateTimeoutNs, job->reports); }, TEARDOWN_BOUND,
        _teardowns);
    if (inTime) {
        reports.insert(reports.end(), job->reports.begin(), job->reports.end());
        return;
    }
    GST_WARNING("%s: the teardown goes on in the background (%d there now)", _device_name,
                VisionTeardown::inBackground());
    add(reports, Report::Kind::Warning, slowIdentifier, slow);
}

// Down from where the pipeline is, one state after the other, then released.
void VisionPipeline::bringDown(Parts& parts, const std::string& deviceName, GstClockTime stateTimeoutNs,
                               Reports& reports) {
    GstElement* pipeline = parts.pipeline.get();
    // Pausing a live RTSP stream pauses the server too, so the appsink would
    // wait for a preroll sample that never comes and the step would last the
    // whole state time-out. A sink that does not wait commits at once.
    if (parts.appsink) g_object_set(parts.appsink.get(), "async", FALSE, nullptr);
    // A pipeline that never left NULL is not started on its way out.
    const GstState highest = highestState(pipeline);
    if (highest > GST_STATE_PAUSED) changeState(pipeline, GST_STATE_PAUSED, deviceName, stateTimeoutNs, reports);
    if (highest > GST_STATE_READY) changeState(pipeline, GST_STATE_READY, deviceName, stateTimeoutNs, reports);
    changeState(pipeline, GST_STATE_NULL, deviceName, stateTimeoutNs, reports);
    parts.appsink.reset();
    parts.pipeline.reset();
    parts.guard.reset();
    VisionTeardown::returnFreedMemory();
}

// What the user hears when a teardown outlives its bound: which module, and
// the request whose answer its RTSP source was still reading.
std::string VisionPipeline::slowModuleText(GstElement* pipeline) const {
    ElementRef source(findElement(pipeline, isRtspSource));
    const std::string address = source ? moduleAddress(source.get()) : std::string("?");
    const char* request = source ? lastRequest(source.get()) : nullptr;
    const std::string awaited =
        request != nullptr ? formatted("the answer to its %s request", request) : std::string("its answer");
    return formatted(
        "[%s]: The module at %s answered too slowly: %s was still awaited %.1f s after the stream began "
        "to stop. The connection to it is closed in the background.",
        _device_name, address.c_str(), awaited.c_str(), double(TEARDOWN_BOUND.count()) / 1000.0);
}

// The open's steps, in their order; the first that fails ends the open, and
// the caller tears down what was built. The negotiated size is read once
// the pipeline plays (negotiatedSize), the queue limited once it is kept.
bool VisionPipeline::setUp(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const {
    if (!parse(parts, reports)) return false;
    prepareElements(parts);
    if (!makeAppsink(parts, reports)) return false;
    if (!joinAppsink(parts, reports)) return false;
    if (!pause(parts, reports)) return false;
    return play(parts, reports, keepWaiting);
}

bool VisionPipeline::parse(Parts& parts, Reports& reports) const {
    GST_INFO("%s: building pipeline \"%s\" ! appsink caps=video/x-raw,format=%s", _device_name, _description.c_str(),
             _appsink_format.c_str());
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(_description.c_str(), &error);
    if (parsed == nullptr) {
        addError(reports, error != nullptr ? error->message : "gstreamer: cannot parse the pipeline description");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);                                           // a result beside an error: the parser made do
    parts.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(parsed)));  // the parser's reference is floating
    return true;
}

// What the plug-in asks of the parsed elements before they start.
void VisionPipeline::prepareElements(Parts& parts) const {
    GstElement* top = parts.pipeline.get();
    forEachElement(top, noteKind);
    deliverOnlyCompletePictures(top);
    configureRtspSources(top, _network);
    forEachElement(top, traceRequests);
    parts.guard = VisionStreamGuard::attach(top);
    if (_capture_times) askSourcesForCaptureTimes(top);
}

// The appsink, which accepts only the device's pixel format.
bool VisionPipeline::makeAppsink(Parts& parts, Reports& reports) const {
    GstElement* appsink = gst_element_factory_make(kindOf(Element::AppSink).factory, nullptr);
    if (appsink == nullptr) {
        addError(reports, "gstreamer: cannot create the appsink element");
        return false;
    }
    // Our own reference: whatever the bin does with the element, this one is ours to drop.
    parts.appsink.reset(GST_ELEMENT(gst_object_ref_sink(appsink)));
    noteKind(parts.appsink.get());
    parts.lastArrivalNs = std::make_shared<std::atomic<std::int64_t>>(0);
    PadRef sinkPad(gst_element_get_static_pad(parts.appsink.get(), "sink"));
    if (sinkPad) {
        gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER, noteSampleArrival,
                          new std::shared_ptr<std::atomic<std::int64_t>>(parts.lastArrivalNs), releaseArrivalShare);
    }
    CapsRef caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, _appsink_format.c_str(), nullptr));
    gst_app_sink_set_caps(GST_APP_SINK(parts.appsink.get()), caps.get());
    // At the end of a stream the appsink would otherwise hold its streaming
    // thread, and its preroll lock, until every queued sample is pulled: a
    // close after an ended stream that nobody pulls dry would wait for ever.
    gst_app_sink_set_wait_on_eos(GST_APP_SINK(parts.appsink.get()), FALSE);
    // A sink that syncs holds each sample for the pipeline's whole latency;
    // frames stamped at delivery, or with the module's capture instant, gain
    // nothing from that wait. Unsynced, nothing holds the jitterbuffer's
    // thread any more while the next picture's packets come in, so the guard
    // lets them gather instead of waking that thread for each packet.
    g_object_set(parts.appsink.get(), "sync", _paced_by_clock ? TRUE : FALSE, nullptr);
    if (parts.guard && !_paced_by_clock) parts.guard->gatherPictures();
    return true;
}

bool VisionPipeline::joinAppsink(Parts& parts, Reports& reports) const {
    if (GST_IS_PIPELINE(parts.pipeline.get())) return linkAppsinkToParsedPipeline(parts, reports);
    return wrapParsedElementWithAppsink(parts, reports);
}

bool VisionPipeline::linkAppsinkToParsedPipeline(Parts& parts, Reports& reports) const {
    GstBin* bin = GST_BIN(parts.pipeline.get());
    PadRef outpad(gst_bin_find_unlinked_pad(bin, GST_PAD_SRC));
    VISION_OPEN_DEVICE_ASSERT(outpad, "outpad");
    ElementRef outelement(gst_pad_get_parent_element(outpad.get()));
    VISION_OPEN_DEVICE_ASSERT(outelement, "outelement");
    outpad.reset();

    if (!gst_bin_add(bin, parts.appsink.get())) {
        addError(reports, "gstreamer: gst_bin_add() failed");
        return false;
    }
    if (!gst_element_link(outelement.get(), parts.appsink.get())) {
        addError(reports, taken(g_strdup_printf("gstreamer: cannot link outelement(\"%s\") -> sink",
                                                GST_ELEMENT_NAME(outelement.get()))));
        return false;
    }
    return true;
}

bool VisionPipeline::wrapParsedElementWithAppsink(Parts& parts, Reports& reports) const {
    ElementRef launchpipe(std::move(parts.pipeline));
    GstElement* pipeline = gst_pipeline_new(nullptr);
    VISION_OPEN_DEVICE_ASSERT(pipeline, "_gst_pipeline");
    parts.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    // The open's written steps detach the element from any parent here,
    // before the new pipeline adopts it. gst_parse_launch hands a single
    // element over without one, so the call does nothing and stays only as
    // that step.
    gst_object_unparent(GST_OBJECT(launchpipe.get()));
    // The bin takes references of its own; ours go with the holders.
    gst_bin_add_many(GST_BIN(parts.pipeline.get()), launchpipe.get(), parts.appsink.get(), nullptr);
    if (!gst_element_link(launchpipe.get(), parts.appsink.get())) {
        addError(reports, "gstreamer: cannot link launchpipe -> sink");
        return false;
    }
    return true;
}

// The wait for PLAYING, at most the state time-out; in slices when someone
// may want it to end sooner.
GstStateChangeReturn VisionPipeline::waitForPlaying(GstElement* pipeline,
                                                    const std::function<bool()>& keepWaiting) const {
    if (!keepWaiting) return gst_element_get_state(pipeline, nullptr, nullptr, stateTimeoutNs());
    constexpr GstClockTime slice = 100 * GST_MSECOND;
    GstStateChangeReturn result = GST_STATE_CHANGE_ASYNC;
    for (GstClockTime waited = 0; waited < stateTimeoutNs() && keepWaiting(); waited += slice) {
        result = gst_element_get_state(pipeline, nullptr, nullptr, slice);
        if (result != GST_STATE_CHANGE_ASYNC) break;
    }
    return result;
}

// PAUSED, waited for without a limit.
bool VisionPipeline::pause(Parts& parts, Reports& reports) const {
    GstElement* pipeline = parts.pipeline.get();
    BusRef bus(gst_element_get_bus(pipeline));
    if (bus) gst_bus_set_sync_handler(bus.get(), keepOnlyStreamEnds, pipeline, nullptr);
    // A stream plays without waiting for its first picture; what its open
    // waits for is its packets (waitForStream).
    if (parts.guard) g_object_set(parts.appsink.get(), "async", FALSE, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        addError(reports, "gstreamer: failed to PAUSE stream, check the gstreamer configuration");
        reportBusError(pipeline, reports);
        return false;
    }
    return true;
}

// PLAYING, waited for within the state time-out, and for a stream until its
// packets flow.
bool VisionPipeline::play(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const {
    GstElement* pipeline = parts.pipeline.get();
    GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC) result = waitForPlaying(pipeline, keepWaiting);
    GST_INFO("%s: PLAYING: %s", _device_name, gst_element_state_change_return_get_name(result));
    const auto warn = [&](std::string text) {
        add(reports, Report::Kind::Warning, OPEN_DEVICE_ID, std::move(text));
    };
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
            return !parts.guard || waitForStream(parts, reports, keepWaiting);
        case GST_STATE_CHANGE_FAILURE:
        case GST_STATE_CHANGE_NO_PREROLL:
            warn(taken(g_strdup_printf("gstreamer: failed to start stream for %s", _device_name)));
            break;
        case GST_STATE_CHANGE_ASYNC:
            warn(taken(g_strdup_printf("gstreamer: failed to start stream (timeout) for %s", _device_name)));
            break;
        default:
            warn(taken(g_strdup_printf("gstreamer: unknown state change return code for %s", _device_name)));
            break;
    }
    // An attempt that a stop cut short has no one to tell why it failed:
    // the stop does not wait for GStreamer's reason.
    if (!keepWaiting || keepWaiting()) reportBusError(pipeline, reports);
    return false;
}

// The open of a stream waits until its packets flow, for at most the state
// time-out, not for its first picture: a module that answers no key-frame
// request may send its next key frame, and with it the first whole picture,
// seconds later. The first picture is given a moment more, so that the open
// can record its size; when it is later, the frame loop takes the size from
// it. A pipeline that would have had its first picture within the time-out
// waits no longer than before, and one whose module sends nothing still
// fails within it.
bool VisionPipeline::waitForStream(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const {
    const gint64 start = g_get_monotonic_time();
    const gint64 deadline = start + gint64(_state_timeout_s) * G_USEC_PER_SEC;
    BusRef bus(gst_element_get_bus(parts.pipeline.get()));
    VisionStreamGuard& guard = *parts.guard;
    MessageRef error;
    const auto warn = [&](std::string text) {
        add(reports, Report::Kind::Warning, OPEN_DEVICE_ID, std::move(text));
    };
    // The stream failed on the bus while the open waited: GStreamer's reason goes with it.
    const auto failed = [&] {
        warn(formatted("gstreamer: failed to start stream for %s", _device_name));
        reportError(error.get(), reports);
        return false;
    };
    switch (waitOnBus(
        bus.get(), deadline, keepWaiting, [&] { return guard.packets() > 0; }, error)) {
        case Wait::Met:
            break;
        case Wait::Failed:
            return failed();
        case Wait::TimedOut:
        case Wait::Cut:
            warn(formatted("gstreamer: failed to start stream (timeout) for %s", _device_name));
            reportNothingCame(parts, reports);
            return false;
    }
    const gint64 flowing = g_get_monotonic_time();
    GST_INFO("%s: packets flow after %lld ms", _device_name, static_cast<long long>((flowing - start) / 1000));
    // The stream's pads are linked now, so its latency is known: the sinks
    // hear of it here, before the first picture reaches them, and not only
    // once the bus's latency message has been acted on.
    gst_bin_recalculate_latency(GST_BIN(parts.pipeline.get()));

    PadRef sinkPad(gst_element_get_static_pad(parts.appsink.get(), "sink"));
    const auto pictureCame = [&] { return sinkPad && gst_pad_has_current_caps(sinkPad.get()); };
    const gint64 pictureDeadline = MIN(deadline, flowing + FIRST_PICTURE_WAIT_US);
    switch (waitOnBus(bus.get(), pictureDeadline, keepWaiting, pictureCame, error)) {
        case Wait::Met:
            GST_INFO("%s: first picture after %lld ms", _device_name,
                     static_cast<long long>((g_get_monotonic_time() - start) / 1000));
            return true;
        case Wait::Failed:
            return failed();
        case Wait::TimedOut:
        case Wait::Cut:
            break;
    }
    GST_INFO("%s: no whole picture yet; the stream flows, and the size comes with its first picture", _device_name);
    return true;
}

// Waits until `condition` holds (Met), an error reaches the bus (Failed,
// with the error), the deadline passes (TimedOut) or `keepWaiting` answers
// false (Cut).
VisionPipeline::Wait VisionPipeline::waitOnBus(GstBus* bus, gint64 deadlineUs, const std::function<bool()>& keepWaiting,
                                               const std::function<bool()>& condition,
                                               MessageRef& error) const {
    constexpr gint64 slice = 10 * 1000;  // us
    for (;;) {
        if (condition()) return Wait::Met;
        const gint64 left = deadlineUs - g_get_monotonic_time();
        const GstClockTime wait = GstClockTime(CLAMP(left, 0, slice)) * GST_USECOND;
        if (bus != nullptr) {
            error.reset(gst_bus_timed_pop_filtered(bus, wait, GST_MESSAGE_ERROR));
        } else {
            g_usleep(gulong(wait / GST_USECOND));
        }
        if (error) return Wait::Failed;
        if (keepWaiting && !keepWaiting()) return Wait::Cut;
        if (left <= 0) return condition() ? Wait::Met : Wait::TimedOut;
    }
}

// Why no packet came: GStreamer's reason when it gave one, else how far the
// module got.
void VisionPipeline::reportNothingCame(const Parts& parts, Reports& reports) const {
    BusRef bus(gst_element_get_bus(parts.pipeline.get()));
    MessageRef error(bus ? gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR) : nullptr);
    if (error) {
        reportError(error.get(), reports);
        return;
    }
    std::string text;
    if (!parts.guard->streamSetUp()) {
        text = formatted("[%s]: The module did not set the stream up within %u s.", _device_name, _state_timeout_s);
    } else {
        text = formatted("[%s]: The module set the stream up, but none of its packets came within %u s.", _device_name,
                         _state_timeout_s);
        if (_network.transport == Transport::Udp)
            text +=
                " A path that blocks UDP does that; with \"Transport\" \"Automatic\" or \"TCP\" the stream "
                "comes over TCP.";
    }
    add(reports, Report::Kind::Warning, OPEN_DEVICE_ID, text);
}

// Why GStreamer gave up (module unreachable, refused, ...), when it says.
void VisionPipeline::reportBusError(GstElement* pipeline, Reports& reports) const {
    BusRef bus(gst_element_get_bus(pipeline));
    if (!bus) return;
    // The element that failed may post its error just after the state change
    // reported the failure, so wait for it a little.
    MessageRef message(gst_bus_timed_pop_filtered(bus.get(), BUS_ERROR_WAIT_NS, GST_MESSAGE_ERROR));
    if (message) reportError(message.get(), reports);
}

void VisionPipeline::reportError(GstMessage* message, Reports& reports) const {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const std::string reason = lastLine(debug);
    const std::string* notSetUp = whyNotSetUp(GST_MESSAGE_SRC(message));
    if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED)) {
        reportRefusedCredentials(GST_MESSAGE_SRC(message), reason.empty() ? error->message : reason, reports);
    } else if (notSetUp != nullptr) {
        add(reports, Report::Kind::Warning, OPEN_DEVICE_ID,
            formatted("[%s]: The module describes the stream with %s; the stream cannot be played.", _device_name,
                      notSetUp->c_str()));
    } else {
        std::string detail = GST_MESSAGE_SRC_NAME(message) != nullptr ? GST_MESSAGE_SRC_NAME(message) : "pipeline";
        if (!reason.empty()) detail += ": " + reason;
        add(reports, Report::Kind::Warning, OPEN_DEVICE_ID,
            taken(g_strdup_printf("gstreamer: %s (%s)", error != nullptr ? error->message : "unknown error",
                                  detail.c_str())));
    }
    g_clear_error(&error);
    g_free(debug);
}

// The module wants credentials (RTSP's 401): say which properties carry them,
// or that it wanted them by Basic authentication, which was refused.
void VisionPipeline::reportRefusedCredentials(GstObject* source, const std::string& reason, Reports& reports) const {
    const std::string basicModule = moduleRefusedBasicAuthentication(source);
    if (!basicModule.empty()) {
        add(reports, Report::Kind::Warning, OPEN_DEVICE_ID,
            formatted("[%s]: The module at %s asks for the password by Basic authentication, which sends it readable "
                      "by anyone on the path; it was not sent. Set \"BasicAuthentication\" to \"Allowed\" to send "
                      "it anyway.",
                      _device_name, basicModule.c_str()));
        return;
    }
    add(reports, Report::Kind::Warning, OPEN_DEVICE_ID,
        formatted(_network.hasCredentials()
                      ? "[%s]: The module refused the user name and password of \"UserName\" and \"Password\" (%s)."
                      : "[%s]: The module asks for a user name and password: set \"UserName\" and \"Password\" (%s).",
                  _device_name, reason.c_str()));
}

void VisionPipeline::negotiatedSize(int& width, int& height) const {
    width = 0;
    height = 0;
    if (!_parts.appsink) return;
    PadRef pad(gst_element_get_static_pad(_parts.appsink.get(), "sink"));
    if (!pad) return;
    CapsRef caps(gst_pad_get_current_caps(pad.get()));
    if (!caps) return;
    GST_INFO("%s: negotiated %" GST_PTR_FORMAT, _device_name, caps.get());
    if (gst_caps_get_size(caps.get()) == 0) return;
    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
}

void VisionPipeline::limitQueue(std::uint32_t maxBuffers) {
    _max_buffers = maxBuffers;
    if (!_parts.appsink) return;
    gst_app_sink_set_max_buffers(GST_APP_SINK(_parts.appsink.get()), maxBuffers);
    gst_app_sink_set_drop(GST_APP_SINK(_parts.appsink.get()), TRUE);
}

SampleRef VisionPipeline::pullSample(GstClockTime timeout) const {
    if (!_parts.appsink) return nullptr;
    return SampleRef(gst_app_sink_try_pull_sample(GST_APP_SINK(_parts.appsink.get()), timeout));
}

std::chrono::steady_clock::time_point VisionPipeline::lastSampleArrival() const {
    if (!_parts.lastArrivalNs) return {};
    return ArrivalClock::time_point(std::chrono::nanoseconds(_parts.lastArrivalNs->load(std::memory_order_relaxed)));
}

bool VisionPipeline::isEndOfStream() const {
    return _parts.appsink && gst_app_sink_is_eos(GST_APP_SINK(_parts.appsink.get()));
}

std::string VisionPipeline::takeStreamError() {
    if (!_parts.pipeline) return "";
    BusRef bus(gst_element_get_bus(_parts.pipeline.get()));
    if (!bus) return "";
    std::string words;
    while (MessageRef message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
        if (words.empty()) words = wordsOf(message.get());
    }
    return words;
}

}  // namespace vision
