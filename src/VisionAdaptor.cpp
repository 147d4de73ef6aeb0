// The adaptor object: settings and format queries, the host side of the
// stream pipeline, and the frame loop that turns samples into host frames.
#include "VisionAdaptor.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VisionConstants.h"
#include "VisionDebug.h"
#include "VisionDeviceFormat.h"
#include "VisionDevices.h"
#include "VisionFrameGeometry.h"

#define GST_CAT_DEFAULT vision_debug

namespace {

// A pull waits at most this long, so that a stalled or vanished module never
// keeps a stop waiting for more than about one such wait.
constexpr GstClockTime PULL_TIMEOUT_NS = 100 * GST_MSECOND;

// Mapped sample sizes are printed as unsigned 64-bit numbers with the
// length modifier of the C library that formats the message.
#if defined(_WIN32)
#define VISION_U64_FORMAT "%I64u"
using PrintedU64 = unsigned long long;
#else
#define VISION_U64_FORMAT "%lu"
using PrintedU64 = unsigned long;
#endif

bool sameName(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

}  // namespace

VisionAdaptor::VisionAdaptor(imaqkit::IEngine* engine, const imaqkit::IDeviceInfo* deviceInfo, const char* formatName)
    : imaqkit::IAdaptor(engine),
      _state_timeout_s(5),
      _max_buffers(5),
      _device_info(deviceInfo),
      _send_thread(),
      _format_name(formatName),
      _acquisition_active(false),
      _pipeline(this, deviceInfo->deviceName(), _state_timeout_s),
      _ipv4_address(vision::FACTORY_DEFAULT_IPV4_ADDRESS),
      _close_connection_on_stop(0),
      _reset_roi_on_resolution_change(1),
      _stop_requested(false),
      _listener_link(this) {
    initDevice();
    _driver_section.reset(imaqkit::createCriticalSection());
    _active_section.reset(imaqkit::createCriticalSection());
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
    _driver_section.reset();
    _active_section.reset();
}

// Attaches the listeners: "SelectedSourceName" on the engine, and every
// device property the catalogue defined.
void VisionAdaptor::initDevice() {
    _engine_props = getAdaptorManager()->engine()->enginePropertySet();
    _engine_props->attachListener("SelectedSourceName", new VisionSourceListener(listenerLink()));

    imaqkit::IAdaptorPropertySet* properties = getAdaptorManager()->engine()->adaptorPropertySet();
    // A negative count from the host is taken as no property at all.
    const int reported = properties->propertyCount();
    const std::size_t count = reported > 0 ? static_cast<std::size_t>(reported) : 0u;
    std::unique_ptr<const char*[]> names(new const char*[count]());
    properties->propertyNames(names.get());

    for (std::size_t i = 0; i < count; ++i) {
        const char* name = names[i];
        if (name == nullptr) continue;
        const imaqkit::IPropInfo* info = properties->propertyInfo(name);
        if (info == nullptr || !info->isDeviceSpecific()) continue;
        if (sameName(name, "Resolution")) {
            properties->attachGetFunction(name, new VisionPropGetListener(listenerLink()));
            continue;
        }
        properties->attachListener(name, new VisionPropSetListener(listenerLink()));
        if (sameName(name, "Ipv4Address"))
            properties->attachGetFunction(name, new VisionPropGetListener(listenerLink()));
    }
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
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section.get(), true));
    return _acquisition_active;
}

void VisionAdaptor::setAcquisitionActive(bool active) {
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section.get(), true));
    _acquisition_active = active;
    if (active) ++_acquisition_serial;
}

std::uint64_t VisionAdaptor::acquisitionSerial() const {
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section.get(), true));
    return _acquisition_serial;
}

bool VisionAdaptor::isAcquisitionActive(std::uint64_t serial) const {
    HolderPtr holder(imaqkit::createAutoCriticalSection(_active_section.get(), true));
    return _acquisition_active && _acquisition_serial == serial;
}

// ---- stream pipeline

const vision::DeviceDescription* VisionAdaptor::device() const { return vision::findDevice(_device_info->deviceId()); }

void VisionAdaptor::stopAndFreePipeline() { _pipeline.stopAndFreePipeline(); }

bool VisionAdaptor::openDevice() {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (manager->deviceIsOpen()) return true;
    // A connection that an earlier close kept open, while the host no longer
    // counts the device as open, is replaced rather than leaked.
    endThreadOnClose();
    stopAndFreePipeline();

    manager->engine()->adaptorPropertySet()->preOpenHook();
    const vision::DeviceDescription* stream = device();
    if (stream == nullptr) {
        imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID, "No stream is known for device %d (%s).",
                              _device_info->deviceId(), deviceName());
        return false;
    }
    char description[150];
    const int length = std::snprintf(description, sizeof description, stream->pipelineTemplate, _ipv4_address.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof description) {
        // A cut description would connect somewhere else, or not parse.
        imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID,
                              "The pipeline description for %s does not fit in %d bytes (address '%s').", deviceName(),
                              static_cast<int>(sizeof description), _ipv4_address.c_str());
        return false;
    }

    if (!_pipeline.build(description, stream->appsinkFormat)) return false;
    if (!_pipeline.play()) return false;
    if (!recordNegotiatedSize()) return false;

    _pipeline.limitQueue(_max_buffers);
    if (!startThreadOnOpen()) {
        stopAndFreePipeline();
        return false;
    }
    return true;
}

// Writes the size the stream negotiated into the format record, and resets
// the region of interest when the size changed and the user wants that.
bool VisionAdaptor::recordNegotiatedSize() {
    int width = 0;
    int height = 0;
    _pipeline.negotiatedSize(width, height);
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
            imaqkit::adaptorWarn(vision::CLOSE_DEVICE_ID, "Keeping the connection open because property '%s' is '%s'.",
                                 "CloseConnectionOnStop", "Disabled");
            return false;
        }
    }
    endThreadOnClose();
    if (!_pipeline.isOpen()) return true;
    stopAndFreePipeline();
    return true;
}

// ---- frame loop

// The frame of the selected format; false when no frame of that size can be
// acquired.
bool VisionAdaptor::runGeometry(vision::FrameGeometry& geometry) {
    const int width = getMaxWidth();
    const int height = getMaxHeight();
    const int bands = getNumberOfBands();
    const vision::DeviceDescription* stream = device();
    const int bytesPerSample = stream != nullptr ? stream->bytesPerSample : 1;
    std::uint64_t frameBytes = 0;
    if (!vision::frameSizeBytes(bands, width, height, bytesPerSample == 2, frameBytes)) {
        imaqkit::adaptorError(this, "imaq:vision:badFrameSize",
                              "[%s]: Cannot acquire frames of width %d, height %d and %d band(s): each must be "
                              "positive and one frame at most %u bytes.",
                              deviceName(), width, height, bands, static_cast<unsigned>(vision::MAX_FRAME_BYTES));
        return false;
    }
    geometry.width = width;
    geometry.height = height;
    geometry.rowBytes = static_cast<std::size_t>(width) * bands * bytesPerSample;
    geometry.frameBytes = frameBytes;
    return true;
}

// One run of the frame loop: for as long as the host has frames pending and
// the acquisition is active, one sample after another becomes a host frame.
// A run that finds nothing pending returns at once and touches nothing; the
// acquisition thread then waits a moment and runs again.
void VisionAdaptor::sendFrame(VisionAdaptor* adaptor) {
    HolderPtr run(imaqkit::createAutoCriticalSection(adaptor->_driver_section.get(), true));
    vision::FrameGeometry geometry;
    if (!adaptor->runGeometry(geometry)) {
        adaptor->setAcquisitionActive(false);
        return;
    }
    try {
        // Once per acquisition: later runs find the buffer in place.
        adaptor->_frame_reader.reserve(geometry.frameBytes);
    } catch (const std::bad_alloc&) {
        adaptor->setAcquisitionActive(false);
        imaqkit::adaptorError(adaptor, "imaq:vision:badFrameAlloc", "Unable to allocate memory for frame.");
        return;
    }

    // A run belongs to one acquisition. On the Win32 model a stop and the
    // next start can both fall between two cycles of a run; the new
    // acquisition must begin with a run of its own (its region fitted anew).
    const std::uint64_t acquisition = adaptor->acquisitionSerial();
    imaqkit::IAdaptorManager* manager = adaptor->getAdaptorManager();
    if (!manager->acquisitionPending()) return;
    vision::Roi roi{0, 0, 0, 0};
    adaptor->getROI(roi.x, roi.y, roi.width, roi.height);
    roi = vision::clampRoi(roi, geometry.width, geometry.height);
    adaptor->setROI(roi.x, roi.y, roi.width, roi.height);

    RunNotices notices;
    adaptor->_stream_watch.startWaiting(VisionStreamWatch::Clock::now());
    while (manager->acquisitionPending() && adaptor->isAcquisitionActive(acquisition)) {
        if (run) run->enter();
        manager->frameCycleHook();
        if (adaptor->takeNextSample(geometry, notices)) manager->countFrame();
        if (run) run->leave();
    }
}

void VisionAdaptor::endAcquisition() {
    _frame_reader.releaseBuffer();
    _stream_watch.reset();
}

// The Windows host's C library formats both "%zu" and "%I64u"; MinGW's
// format checker knows only the second.
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif

// One sample to the host; false when none was taken (none came, or it could
// not be read as a frame).
bool VisionAdaptor::takeNextSample(const vision::FrameGeometry& geometry, RunNotices& notices) {
    // Bounded: a null result is "no sample" for this cycle, whatever the cause.
    vision::SampleRef sample = _pipeline.pullSample(PULL_TIMEOUT_NS);
    const VisionStreamWatch::Clock::time_point now = VisionStreamWatch::Clock::now();
    if (!sample) {
        if (_stream_watch.noSample(now) == VisionStreamWatch::Change::Lost) {
            imaqkit::adaptorWarn(vision::SEND_FRAME_ID,
                                 "[%s]: No frame has come from the module at %s for %d seconds. The acquisition goes "
                                 "on and takes frames again as soon as they come.",
                                 deviceName(), _ipv4_address.c_str(),
                                 static_cast<int>(VisionStreamWatch::LOSS_AFTER.count()));
        }
        return false;
    }
    if (_stream_watch.sampleArrived(now) == VisionStreamWatch::Change::Back)
        imaqkit::adaptorWarn(vision::SEND_FRAME_ID, "[%s]: Frames come from the module at %s again.", deviceName(),
                             _ipv4_address.c_str());

    const VisionFrameReader::Outcome outcome = _frame_reader.read(sample.get(), geometry);
    if (outcome != VisionFrameReader::Outcome::Ready) {
        reportUnreadSample(outcome, geometry);
        return false;
    }
    deliverFrame(_frame_reader.image(), geometry, notices);
    _frame_reader.done();
    return true;
}

void VisionAdaptor::reportUnreadSample(VisionFrameReader::Outcome outcome, const vision::FrameGeometry& geometry) {
    const auto expected = static_cast<std::size_t>(geometry.frameBytes);
    const auto got = static_cast<PrintedU64>(_frame_reader.sampleBytes());
    switch (outcome) {
        case VisionFrameReader::Outcome::TooShort:
            imaqkit::adaptorWarn(vision::SEND_FRAME_ID,
                                 "[%s]: Image buffer underflow: expected frame to be %zu bytes but got "
                                 "only " VISION_U64_FORMAT " bytes. Make sure frames are correctly encoded.",
                                 deviceName(), expected, got);
            break;
        case VisionFrameReader::Outcome::TooLong:
            imaqkit::adaptorWarn(
                vision::SEND_FRAME_ID,
                "[%s]: Image buffer overflow: expected frame to be %zu bytes but got " VISION_U64_FORMAT
                " bytes. Make sure frames are correctly encoded.",
                deviceName(), expected, got);
            break;
        case VisionFrameReader::Outcome::Corrupted:
            GST_DEBUG("%s: dropped a sample flagged corrupted", deviceName());
            break;
        default:
            GST_WARNING("%s: dropped a sample that cannot be read (no buffer, or not mappable as laid out)",
                        deviceName());
            break;
    }
}

#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Hands the host a frame of the region of interest, cut from `image` (a
// tight image of the run's size), when the host wants one.
void VisionAdaptor::deliverFrame(const std::uint8_t* image, const vision::FrameGeometry& geometry,
                                 RunNotices& notices) {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (!manager->frameIsWanted()) return;
    vision::Roi roi{0, 0, 0, 0};
    getROI(roi.x, roi.y, roi.width, roi.height);
    // The user may change the region at any time; the host must never read
    // outside the image.
    const vision::Roi asked = roi;
    roi = vision::clampRoi(roi, geometry.width, geometry.height);
    if (!vision::holdsPixels(roi)) {
        if (!notices.emptyRegionTold) {
            notices.emptyRegionTold = true;
            imaqkit::adaptorWarn(vision::SEND_FRAME_ID,
                                 "[%s]: The region of interest (x %d, y %d, width %d, height %d) holds no pixel of the "
                                 "%d x %d image; no frame is delivered until it does.",
                                 deviceName(), asked.x, asked.y, asked.width, asked.height, geometry.width,
                                 geometry.height);
        }
        return;
    }
    const imaqkit::frametypes::FRAMETYPE frameType = getFrameType();
    imaqkit::IHostFrame* hostFrame = manager->engine()->newFrame(frameType, roi.width, roi.height);
    if (hostFrame == nullptr) return;
    hostFrame->fillImage(image, geometry.width, geometry.height, roi.x, roi.y);
    hostFrame->stampTime(imaqkit::getCurrentTime());
    manager->engine()->deliverFrame(hostFrame);
}
