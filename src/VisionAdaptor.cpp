// The adaptor object: settings and format queries, the stream pipeline to
// the module, and the frame loop that turns samples into host frames.
#include "VisionAdaptor.h"

#include <gst/app/gstappsink.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VisionConstants.h"
#include "VisionDeviceFormat.h"
#include "VisionFrameGeometry.h"

namespace {

constexpr const char* OPEN_DEVICE_ID = "VisionAdaptor:openDevice";
constexpr const char* CLOSE_DEVICE_ID = "VisionAdaptor:closeDevice";
constexpr const char* CHANGE_STATE_ID = "VisionAdaptor:changePipelineState";
constexpr const char* SEND_FRAME_ID = "VisionAdaptor:sendFrame";

// A pull waits at most this long, so that a stalled or vanished module never
// keeps a stop waiting for more than about one such wait.
constexpr GstClockTime PULL_TIMEOUT_NS = 100 * GST_MSECOND;

// How long a failed open waits for GStreamer's reason to reach the bus.
constexpr GstClockTime BUS_ERROR_WAIT_NS = 500 * GST_MSECOND;

// Mapped sample sizes are printed as unsigned 64-bit numbers with the
// length modifier of the C library that formats the message.
#if defined(_WIN32)
#define VISION_U64_FORMAT "%I64u"
using PrintedU64 = unsigned long long;
#else
#define VISION_U64_FORMAT "%lu"
using PrintedU64 = unsigned long;
#endif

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

using HolderPtr = std::unique_ptr<imaqkit::IAutoCriticalSection>;

class SampleRef {
public:
    explicit SampleRef(GstSample* sample) : _sample(sample) {}
    ~SampleRef() { gst_mini_object_unref(GST_MINI_OBJECT_CAST(_sample)); }
    SampleRef(const SampleRef&) = delete;
    SampleRef& operator=(const SampleRef&) = delete;

private:
    GstSample* _sample;
};

class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer)
        : _buffer(buffer), _mapped(gst_buffer_map(buffer, &_info, GST_MAP_READ) != FALSE) {}
    ~MappedBuffer() {
        if (_mapped) gst_buffer_unmap(_buffer, &_info);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool mapped() const { return _mapped; }
    const guint8* data() const { return _info.data; }
    std::uint64_t size() const { return _info.size; }

private:
    GstBuffer* _buffer;
    GstMapInfo _info{};
    bool _mapped;
};

// Width and height fixed on the appsink's input; 0 where there are none.
void readNegotiatedSize(GstElement* appsink, int& width, int& height) {
    width = 0;
    height = 0;
    GstPad* pad = gst_element_get_static_pad(appsink, "sink");
    if (pad == nullptr) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps != nullptr) {
        if (gst_caps_get_size(caps) > 0) {
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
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

const char* const VisionAdaptor::_pipelines_description[2] = {
    "rtspsrc location=rtsp://%s/color latency=30 ! rtph264depay ! avdec_h264 ! videoconvert",
    "rtspsrc location=rtsp://%s/depth latency=30 ! rtpgstdepay",
};

VisionAdaptor::VisionAdaptor(imaqkit::IEngine* engine, const imaqkit::IDeviceInfo* deviceInfo, const char* formatName)
    : imaqkit::IAdaptor(engine),
      _state_timeout_s(5),
      _max_buffers(5),
      _device_info(deviceInfo),
      _send_thread(),
      _format_name(formatName),
      _acquisition_active(false),
      _ipv4_address(vision::FACTORY_DEFAULT_IPV4_ADDRESS),
      _close_connection_on_stop(0),
      _reset_roi_on_resolution_change(1),
      _stop_requested(false) {
    initDevice();
    _driver_section = imaqkit::createCriticalSection();
    try {
        _active_section = imaqkit::createCriticalSection();
    } catch (...) {
        if (_driver_section != nullptr) delete _driver_section;
        throw;
    }
    _gst_pipeline = nullptr;
    _appsink = nullptr;
    _last_width = 0;
    _last_height = 0;
}

VisionAdaptor::~VisionAdaptor() {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (manager != nullptr) {
        manager->requestStop();
        manager->requestClose();
    }
    // A close after a stop keeps the connection while "CloseConnectionOnStop"
    // is "Disabled"; with the object gone nothing else could release it.
    endThreadOnClose();
    stopAndFreePipeline();
    if (_driver_section != nullptr) delete _driver_section;
    if (_active_section != nullptr) delete _active_section;
}

// ---- identity, format queries, acquisition-active flag

const char* VisionAdaptor::getDriverDescription() const { return vision::DRIVER_DESCRIPTION; }

const char* VisionAdaptor::getDriverVersion() const { return vision::DRIVER_VERSION; }

VisionDeviceFormat* VisionAdaptor::findFormat() const {
    imaqkit::IFormatRecord* record = _device_info->formatByName(_format_name);
    if (record == nullptr) return nullptr;
    imaqkit::IMAQInterface* data = record->adaptorData();
    if (data == nullptr) return nullptr;
    return dynamic_cast<VisionDeviceFormat*>(data);
}

const VisionDeviceFormat* VisionAdaptor::getFormatInfo() const { return findFormat(); }

int VisionAdaptor::getMaxWidth() const {
    const VisionDeviceFormat* format = findFormat();
    return format != nullptr ? format->getFormatWidth() : 640;
}

int VisionAdaptor::getMaxHeight() const {
    const VisionDeviceFormat* format = findFormat();
    return format != nullptr ? format->getFormatHeight() : 480;
}

int VisionAdaptor::getNumberOfBands() const {
    const VisionDeviceFormat* format = findFormat();
    return format != nullptr ? format->getFormatNumBands() : 3;
}

imaqkit::frametypes::FRAMETYPE VisionAdaptor::getFrameType() const {
    const VisionDeviceFormat* format = findFormat();
    return format != nullptr ? format->getFormatFrameType() : imaqkit::frametypes::RGB24_PACKED;
}

const char* VisionAdaptor::deviceName() const { return _device_info->deviceName(); }

bool VisionAdaptor::isAcquisitionActive() const {
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section, true));
    return _acquisition_active;
}

void VisionAdaptor::setAcquisitionActive(bool active) {
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section, true));
    _acquisition_active = active;
}

// ---- stream pipeline

GstClockTime VisionAdaptor::stateTimeoutNs() const {
    return static_cast<GstClockTime>(_state_timeout_s) * static_cast<GstClockTime>(1000000000);
}

bool VisionAdaptor::changePipelineState(GstElement* element, GstState state) {
    GstStateChangeReturn result = gst_element_set_state(element, state);
    if (result == GST_STATE_CHANGE_ASYNC) result = gst_element_get_state(element, nullptr, nullptr, stateTimeoutNs());
    const char* stateName = gst_element_state_get_name(state);
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
        case GST_STATE_CHANGE_NO_PREROLL:
            return true;
        case GST_STATE_CHANGE_FAILURE:
            imaqkit::adaptorWarn(CHANGE_STATE_ID, "Failed to change pipeline state to %s for %s", stateName,
                                 deviceName());
            break;
        case GST_STATE_CHANGE_ASYNC:
            imaqkit::adaptorWarn(CHANGE_STATE_ID, "Failed to change pipeline state to %s (timeout) for %s", stateName,
                                 deviceName());
            break;
        default:
            imaqkit::adaptorWarn(CHANGE_STATE_ID,
                                 "Unknown state change return value when trying to change pipeline state to %s for %s",
                                 stateName, deviceName());
            break;
    }
    return false;
}

void VisionAdaptor::stopAndFreePipeline() {
    if (_gst_pipeline == nullptr) return;
    changePipelineState(_gst_pipeline, GST_STATE_PAUSED);
    changePipelineState(_gst_pipeline, GST_STATE_READY);
    changePipelineState(_gst_pipeline, GST_STATE_NULL);
    gst_object_unref(_gst_pipeline);
    _gst_pipeline = nullptr;
}

// Failure path of the open: no element may be disposed of outside NULL.
void VisionAdaptor::releaseFailedPipeline() {
    gst_element_set_state(_gst_pipeline, GST_STATE_NULL);
    gst_object_unref(_gst_pipeline);
    _gst_pipeline = nullptr;
}

bool VisionAdaptor::openDevice() {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (manager->deviceIsOpen()) return true;
    // A connection that an earlier close kept open, while the host no longer
    // counts the device as open, is replaced rather than leaked.
    endThreadOnClose();
    stopAndFreePipeline();

    manager->engine()->adaptorPropertySet()->preOpenHook();
    const int deviceId = _device_info->deviceId();
    if (deviceId != 1 && deviceId != 2) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "No stream is known for device %d (%s).", deviceId, deviceName());
        return false;
    }
    char description[150];
    std::snprintf(description, sizeof description, _pipelines_description[deviceId - 1], _ipv4_address.c_str());

    if (!buildPipeline(description, deviceId)) return false;
    if (!bringPipelineToPlaying()) return false;
    if (!recordNegotiatedSize()) return false;

    gst_app_sink_set_max_buffers(GST_APP_SINK(_appsink), _max_buffers);
    gst_app_sink_set_drop(GST_APP_SINK(_appsink), TRUE);
    if (!startThreadOnOpen()) {
        stopAndFreePipeline();
        return false;
    }
    return true;
}

// Parses the description and ends it in an appsink that accepts only the
// device's pixel format.
bool VisionAdaptor::buildPipeline(const char* description, int deviceId) {
    GError* error = nullptr;
    _gst_pipeline = gst_parse_launch(description, &error);
    if (_gst_pipeline == nullptr) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "%s",
                              error != nullptr ? error->message : "gstreamer: cannot parse the pipeline description");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);
    gst_object_ref_sink(_gst_pipeline);  // the parser's reference is floating; ours is the one reference

    _appsink = gst_element_factory_make("appsink", nullptr);
    if (_appsink == nullptr) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "gstreamer: cannot create the appsink element");
        releaseFailedPipeline();
        return false;
    }
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, deviceId == 1 ? "RGB" : "GRAY16_LE", nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(_appsink), caps);
    gst_caps_unref(caps);

    if (GST_IS_PIPELINE(_gst_pipeline)) return linkAppsinkToParsedPipeline();
    return wrapParsedElementWithAppsink();
}

bool VisionAdaptor::linkAppsinkToParsedPipeline() {
    GstPad* outpad = gst_bin_find_unlinked_pad(GST_BIN(_gst_pipeline), GST_PAD_SRC);
    VISION_OPEN_DEVICE_ASSERT(outpad);
    GstElement* outelement = gst_pad_get_parent_element(outpad);
    VISION_OPEN_DEVICE_ASSERT(outelement);
    gst_object_unref(outpad);

    // Older GStreamer leaves a floating element that it refused as it was;
    // newer ones drop it. Holding a reference across the add frees the
    // refused appsink either way, and leaves the pipeline's alone.
    gst_object_ref_sink(_appsink);
    const bool added = gst_bin_add(GST_BIN(_gst_pipeline), _appsink) != FALSE;
    gst_object_unref(_appsink);
    if (!added) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "gstreamer: gst_bin_add() failed");
        gst_object_unref(outelement);
        releaseFailedPipeline();
        return false;
    }
    if (!gst_element_link(outelement, _appsink)) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "gstreamer: cannot link outelement(\"%s\") -> sink",
                              GST_ELEMENT_NAME(outelement));
        gst_object_unref(outelement);
        releaseFailedPipeline();
        return false;
    }
    gst_object_unref(outelement);
    return true;
}

bool VisionAdaptor::wrapParsedElementWithAppsink() {
    GstElement* launchpipe = _gst_pipeline;
    _gst_pipeline = gst_pipeline_new(nullptr);
    VISION_OPEN_DEVICE_ASSERT(_gst_pipeline);
    gst_object_ref_sink(_gst_pipeline);
    gst_object_unparent(GST_OBJECT(launchpipe));
    // The new pipeline takes over our reference to launchpipe.
    gst_bin_add_many(GST_BIN(_gst_pipeline), launchpipe, _appsink, nullptr);
    gst_object_unref(launchpipe);
    if (!gst_element_link(launchpipe, _appsink)) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "gstreamer: cannot link launchpipe -> sink");
        releaseFailedPipeline();
        return false;
    }
    return true;
}

bool VisionAdaptor::bringPipelineToPlaying() {
    gst_element_set_state(_gst_pipeline, GST_STATE_PAUSED);
    if (gst_element_get_state(_gst_pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID,
                              "gstreamer: failed to PAUSE stream, check the gstreamer configuration");
        warnAboutBusError();
        releaseFailedPipeline();
        return false;
    }
    GstStateChangeReturn result = gst_element_set_state(_gst_pipeline, GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(_gst_pipeline, nullptr, nullptr, stateTimeoutNs());
    switch (result) {
        case GST_STATE_CHANGE_SUCCESS:
            return true;
        case GST_STATE_CHANGE_FAILURE:
        case GST_STATE_CHANGE_NO_PREROLL:
            imaqkit::adaptorWarn(OPEN_DEVICE_ID, "gstreamer: failed to start stream for %s", deviceName());
            break;
        case GST_STATE_CHANGE_ASYNC:
            imaqkit::adaptorWarn(OPEN_DEVICE_ID, "gstreamer: failed to start stream (timeout) for %s", deviceName());
            break;
        default:
            imaqkit::adaptorWarn(OPEN_DEVICE_ID, "gstreamer: unknown state change return code for %s", deviceName());
            break;
    }
    warnAboutBusError();
    releaseFailedPipeline();
    return false;
}

// Tells the user why GStreamer gave up (module unreachable, refused, ...).
void VisionAdaptor::warnAboutBusError() {
    GstBus* bus = gst_element_get_bus(_gst_pipeline);
    if (bus == nullptr) return;
    // The element that failed may post its error just after the state change
    // reported the failure, so wait for it a little.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, BUS_ERROR_WAIT_NS, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) return;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string detail = GST_MESSAGE_SRC_NAME(message) != nullptr ? GST_MESSAGE_SRC_NAME(message) : "pipeline";
    const std::string reason = lastLine(debug);
    if (!reason.empty()) detail += ": " + reason;
    imaqkit::adaptorWarn(OPEN_DEVICE_ID, "gstreamer: %s (%s)", error != nullptr ? error->message : "unknown error",
                         detail.c_str());
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
}

// Writes the size the stream negotiated into the format record, and resets
// the region of interest when the size changed and the user wants that.
bool VisionAdaptor::recordNegotiatedSize() {
    int width = 0;
    int height = 0;
    readNegotiatedSize(_appsink, width, height);
    VisionDeviceFormat* format = findFormat();
    if (format == nullptr) {
        stopAndFreePipeline();
        return false;
    }
    format->setFormatWidth(width);
    format->setFormatHeight(height);
    if (width != _last_width || height != _last_height) {
        _last_width = width;
        _last_height = height;
        if (_reset_roi_on_resolution_change == 1) setROI(0, 0, width, height);
    }
    return true;
}

bool VisionAdaptor::closeDevice() {
    if (!getAdaptorManager()->deviceIsOpen()) return true;
    if (_stop_requested) {
        _stop_requested = false;
        if (_close_connection_on_stop == 0) {
            imaqkit::adaptorWarn(CLOSE_DEVICE_ID, "Keeping the connection open because property '%s' is '%s'.",
                                 "CloseConnectionOnStop", "Disabled");
            return false;
        }
    }
    endThreadOnClose();
    if (_gst_pipeline == nullptr) return true;
    stopAndFreePipeline();
    return true;
}

// ---- frame loop

void VisionAdaptor::sendFrame(VisionAdaptor* adaptor) {
    HolderPtr run(imaqkit::createAutoCriticalSection(adaptor->_driver_section, true));
    const int width = adaptor->getMaxWidth();
    const int height = adaptor->getMaxHeight();
    const int bands = adaptor->getNumberOfBands();
    std::uint64_t frameBytes = 0;
    if (!vision::frameSizeBytes(bands, width, height, adaptor->_device_info->deviceId() == 2, frameBytes)) {
        adaptor->setAcquisitionActive(false);
        imaqkit::adaptorError(adaptor, "imaq:vision:badFrameSize",
                              "[%s]: Cannot acquire frames of width %d, height %d and %d band(s): each must be "
                              "positive and one frame at most %u bytes.",
                              adaptor->deviceName(), width, height, bands,
                              static_cast<unsigned>(vision::MAX_FRAME_BYTES));
        return;
    }
    std::unique_ptr<std::uint8_t[]> frame;
    try {
        frame.reset(new std::uint8_t[frameBytes]);
    } catch (const std::bad_alloc&) {
        adaptor->setAcquisitionActive(false);
        imaqkit::adaptorError(adaptor, "imaq:vision:badFrameAlloc", "Unable to allocate memory for frame.");
        return;
    }

    vision::Roi roi{0, 0, 0, 0};
    adaptor->getROI(roi.x, roi.y, roi.width, roi.height);
    roi = vision::clampRoi(roi, width, height);
    adaptor->setROI(roi.x, roi.y, roi.width, roi.height);

    imaqkit::IAdaptorManager* manager = adaptor->getAdaptorManager();
    while (manager->acquisitionPending() && adaptor->isAcquisitionActive()) {
        if (run) run->enter();
        manager->frameCycleHook();
        if (adaptor->copyNextSample(frame.get(), frameBytes)) {
            adaptor->deliverFrame(frame.get(), width, height);
            manager->countFrame();
        }
        if (run) run->leave();
    }
}

// The Windows host's C library formats both "%zu" and "%I64u"; MinGW's
// format checker knows only the second.
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif

// One sample into the frame buffer; false when none was copied.
bool VisionAdaptor::copyNextSample(std::uint8_t* frame, std::uint64_t frameBytes) {
    // Bounded: a null result is "no sample" for this cycle, whatever the cause.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_appsink), PULL_TIMEOUT_NS);
    if (sample == nullptr) return false;
    SampleRef held(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return false;
    MappedBuffer mapped(buffer);
    if (!mapped.mapped()) return false;

    const std::uint64_t mappedBytes = mapped.size();
    if (frameBytes > mappedBytes) {
        imaqkit::adaptorWarn(
            SEND_FRAME_ID,
            "[%s]: Image buffer underflow: expected frame to be %zu bytes but got only " VISION_U64_FORMAT
            " bytes. Make sure frames are correctly encoded.",
            deviceName(), static_cast<std::size_t>(frameBytes), static_cast<PrintedU64>(mappedBytes));
    } else if (frameBytes < mappedBytes) {
        imaqkit::adaptorWarn(SEND_FRAME_ID,
                             "[%s]: Image buffer overflow: expected frame to be %zu bytes but got " VISION_U64_FORMAT
                             " bytes. Make sure frames are correctly encoded.",
                             deviceName(), static_cast<std::size_t>(frameBytes), static_cast<PrintedU64>(mappedBytes));
        return false;
    }
    std::memcpy(frame, mapped.data(), mappedBytes);
    return true;
}

#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

void VisionAdaptor::deliverFrame(const std::uint8_t* frame, int imageWidth, int imageHeight) {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (!manager->frameIsWanted()) return;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    getROI(x, y, width, height);
    const imaqkit::frametypes::FRAMETYPE frameType = getFrameType();
    imaqkit::IHostFrame* hostFrame = manager->engine()->newFrame(frameType, width, height);
    if (hostFrame == nullptr) return;
    hostFrame->fillImage(frame, imageWidth, imageHeight, x, y);
    hostFrame->stampTime(imaqkit::getCurrentTime());
    manager->engine()->deliverFrame(hostFrame);
}
