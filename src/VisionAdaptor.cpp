// The adaptor object: construction and destruction, identity and format
// queries, and the host's side of the stream pipeline (open and close).
#include "VisionAdaptor.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "VisionConstants.h"
#include "VisionDeviceFormat.h"
#include "VisionDevices.h"
#include "VisionNetwork.h"
#include "VisionPropListeners.h"

namespace {

bool sameName(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

vision::NetworkOptions networkOptionsOf(const VisionSettings::Values& settings) {
    vision::NetworkOptions options;
    options.transport = vision::transportFromId(settings.transport);
    options.basicAuthentication = vision::basicAuthenticationFromId(settings.basicAuthentication);
    options.userName = settings.userName;
    options.password = settings.password;
    return options;
}

}  // namespace

VisionAdaptor::VisionAdaptor(imaqkit::IEngine* engine, const imaqkit::IDeviceInfo* deviceInfo, const char* formatName)
    : imaqkit::IAdaptor(engine),
      _state_timeout_s(5),
      _max_buffers(5),
      _device_info(deviceInfo),
      _format_name(formatName),
      _settings(vision::FACTORY_DEFAULT_IPV4_ADDRESS),
      _listened(*this, _settings, *deviceInfo, formatName),
      _listener_link(&_listened),
      _pipeline(deviceInfo->deviceName(), _state_timeout_s),
      _send_thread(),
      _stop_requested(false),
      _frame_loop(*this, *deviceInfo, _driver_section, _acquisition, _pipeline, _module_address) {
    _frame_loop.onSizeChange([this](int fromWidth, int fromHeight, int toWidth, int toHeight) {
        streamSizeChanged(fromWidth, fromHeight, toWidth, toHeight);
    });
    _frame_loop.onFirstPictureSize([this](int fromWidth, int fromHeight, int toWidth, int toHeight) {
        return firstPictureSized(fromWidth, fromHeight, toWidth, toHeight);
    });
    initDevice();
    if (!_driver_section.create() || !_acquisition.createSection()) {
        imaqkit::adaptorError(nullptr, "imaq:vision:noCriticalSection",
                              "[%s]: The host gave no critical section, without which frames cannot be acquired "
                              "safely; the device cannot be used.",
                              deviceName());
        throw NoCriticalSection();
    }
}

VisionAdaptor::~VisionAdaptor() {
    // First, so that no listener works on what goes from here on.
    _listener_link.sever();
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (manager != nullptr) {
        manager->requestStop();
        manager->requestClose();
    }
    // A close after a stop keeps the connection while "CloseConnectionOnStop"
    // is "Disabled"; with the object gone nothing else could release it. The
    // acquisition thread must have ended before anything it uses goes.
    while (!endThreadOnClose()) {}
    stopAndFreePipeline();
    _driver_section.destroy();
    _acquisition.destroySection();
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
        // "Password": a read gives nothing away, whatever the host keeps.
        if (sameName(name, "Ipv4Address") || sameName(name, "Password"))
            properties->attachGetFunction(name, new VisionPropGetListener(listenerLink()));
    }
}

// ---- identity, format queries

const char* VisionAdaptor::getDriverDescription() const { return vision::DRIVER_DESCRIPTION; }

const char* VisionAdaptor::getDriverVersion() const { return vision::DRIVER_VERSION; }

VisionDeviceFormat* VisionAdaptor::findFormat() const { return VisionDeviceFormat::of(*_device_info, _format_name); }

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

const vision::DeviceDescription* VisionAdaptor::device() const { return vision::findDevice(_device_info->deviceId()); }

// ---- stream pipeline

void VisionAdaptor::tell(const VisionPipeline::Reports& reports) {
    for (const VisionPipeline::Report& report : reports) {
        if (report.kind == VisionPipeline::Report::Kind::Error)
            imaqkit::adaptorError(this, report.identifier, "%s", report.text.c_str());
        else
            imaqkit::adaptorWarn(report.identifier, "%s", report.text.c_str());
    }
}

void VisionAdaptor::stopAndFreePipeline() {
    VisionSectionLock lock(_driver_section);
    VisionPipeline::Reports reports;
    _pipeline.close(reports);
    tell(reports);
}

bool VisionAdaptor::pipelineIsOpen() {
    VisionSectionLock lock(_driver_section);
    return _pipeline.isOpen();
}

bool VisionAdaptor::openDevice() {
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    if (manager->deviceIsOpen()) return true;
    // A connection that an earlier close kept open, while the host no longer
    // counts the device as open, is replaced rather than leaked.
    if (!endThreadOnClose()) return false;
    stopAndFreePipeline();

    manager->engine()->adaptorPropertySet()->preOpenHook();
    const vision::DeviceDescription* stream = device();
    if (stream == nullptr) {
        imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID, "No stream is known for device %d (%s).",
                              _device_info->deviceId(), deviceName());
        return false;
    }
    if (!openPipeline(*stream)) return false;
    if (!startThreadOnOpen()) {
        stopAndFreePipeline();
        return false;
    }
    return true;
}

// Builds and plays the device's pipeline with the settings as they are now;
// they stay with the open device, whatever the listeners write later.
bool VisionAdaptor::openPipeline(const vision::DeviceDescription& stream) {
    const VisionSettings::Values settings = _settings.values();
    char description[150];
    const int length =
        std::snprintf(description, sizeof description, stream.pipelineTemplate, settings.ipv4Address.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof description) {
        // A cut description would connect somewhere else, or not parse.
        imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID,
                              "The pipeline description for %s does not fit in %d bytes (address '%s').", deviceName(),
                              static_cast<int>(sizeof description), settings.ipv4Address.c_str());
        return false;
    }

    VisionSectionLock lock(_driver_section);
    useFrameTimestamps(settings);
    VisionPipeline::Reports reports;
    _pipeline.setNetwork(networkOptionsOf(settings));
    const bool playing = _pipeline.open(description, stream.appsinkFormat, reports);
    tell(reports);
    if (!playing) return false;
    if (!recordNegotiatedSize(settings.resetRoiOnResolutionChange == 1)) {
        reports.clear();
        _pipeline.close(reports);
        tell(reports);
        return false;
    }
    _pipeline.limitQueue(_max_buffers);
    _module_address = settings.ipv4Address;
    _open_resets_roi = settings.resetRoiOnResolutionChange == 1;
    return true;
}

// "FrameTimestamp" as the open takes it: with "Capture" the pipeline asks the
// module for capture times, and the frame loop stamps frames with them.
void VisionAdaptor::useFrameTimestamps(const VisionSettings::Values& settings) {
    const bool capture = settings.frameTimestamp == 1;
    _pipeline.askForCaptureTimes(capture);
    _frame_loop.stampFramesWith(capture ? VisionFrameStamps::Source::Capture : VisionFrameStamps::Source::Delivery);
}

// The acquisition thread's news that the stream's frames changed size: the
// format record takes the new size and the region follows the user's
// setting, as at an open, and the host is asked to restart the acquisition
// so that it takes frames of the new size. Until it does, the frame loop
// already delivers them.
void VisionAdaptor::streamSizeChanged(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    imaqkit::adaptorWarn(vision::SEND_FRAME_ID,
                         "[%s]: The module changed the frame size from %d x %d to %d x %d; the acquisition restarts "
                         "with frames of the new size.",
                         deviceName(), fromWidth, fromHeight, toWidth, toHeight);
    VisionDeviceFormat* format = findFormat();
    if (format != nullptr) {
        format->setFormatWidth(toWidth);
        format->setFormatHeight(toHeight);
    }
    _last_width = toWidth;
    _last_height = toHeight;
    if (_open_resets_roi) setROI(0, 0, toWidth, toHeight);
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    manager->requestStop();
    manager->requestStart();
}

// The acquisition thread's news of the first picture of a stream that an
// open left without one: its size is recorded as an open records it. When it
// is not the size the acquisition runs with, the host is asked to restart the
// acquisition, as for a change of size, but nothing is told: nothing changed
// that the user has seen. True when the acquisition restarts.
bool VisionAdaptor::firstPictureSized(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    VisionDeviceFormat* format = findFormat();
    if (format != nullptr) {
        format->setFormatWidth(toWidth);
        format->setFormatHeight(toHeight);
    }
    if (toWidth != _last_width || toHeight != _last_height) {
        _last_width = toWidth;
        _last_height = toHeight;
        if (_open_resets_roi) setROI(0, 0, toWidth, toHeight);
    }
    if (toWidth == fromWidth && toHeight == fromHeight) return false;
    imaqkit::IAdaptorManager* manager = getAdaptorManager();
    manager->requestStop();
    manager->requestStart();
    return true;
}

// Writes the size the stream negotiated into the format record, and resets
// the region of interest when the size changed and the user wants that.
bool VisionAdaptor::recordNegotiatedSize(bool resetRoiOnChange) {
    int width = 0;
    int height = 0;
    _pipeline.negotiatedSize(width, height);
    VisionDeviceFormat* format = findFormat();
    if (format == nullptr) {
        imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID,
                              "[%s]: The format '%s' carries no format record of this adaptor, so the size of its "
                              "frames is unknown; the device is not opened.",
                              deviceName(), _format_name);
        return false;
    }
    // The stream flows, but its first picture has not come: the size stays
    // as it was until the frame loop takes it from that picture.
    if (_pipeline.sizeAwaited()) return true;
    format->setFormatWidth(width);
    format->setFormatHeight(height);
    if (width != _last_width || height != _last_height) {
        _last_width = width;
        _last_height = height;
        if (resetRoiOnChange) setROI(0, 0, width, height);
    }
    return true;
}

bool VisionAdaptor::closeDevice() {
    if (!getAdaptorManager()->deviceIsOpen()) return true;
    if (_stop_requested) {
        _stop_requested = false;
        if (!_settings.closesConnectionOnStop()) {
            imaqkit::adaptorWarn(vision::CLOSE_DEVICE_ID, "Keeping the connection open because property '%s' is '%s'.",
                                 "CloseConnectionOnStop", "Disabled");
            return false;
        }
    }
    if (!endThreadOnClose()) return false;
    if (!pipelineIsOpen()) return true;
    stopAndFreePipeline();
    return true;
}
