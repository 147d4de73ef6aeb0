// The adaptor object: construction and destruction, identity and format
// queries, and the host's side of the stream pipeline (open and close).
#include "VisionAdaptor.h"

#include <cstdio>
#include <memory>
#include <string>

#include "VisionConstants.h"
#include "VisionDeviceFormat.h"
#include "VisionDevices.h"
#include "VisionNetwork.h"
#include "VisionPropListeners.h"
#include "VisionPropertyTable.h"

namespace vision {

namespace {

NetworkOptions networkOptionsOf(const VisionSettings::Values& settings) {
    NetworkOptions options;
    // The settings keep the ids as the host gave them; the pipeline gets only
    // values it knows.
    options.transport = transportFromId(static_cast<std::int64_t>(settings.transport));
    options.basicAuthentication =
        basicAuthenticationFromId(static_cast<std::int64_t>(settings.basicAuthentication));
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
      _settings(VisionPropertyTable::initialSettings()),
      _listened(*this, _settings, *deviceInfo, formatName),
      _listener_link(&_listened),
      _pipeline(deviceInfo->deviceName(), _state_timeout_s),
      _stop_requested(false),
      _format(*this, *deviceInfo, formatName),
      _frame_loop(*this, _format, *deviceInfo, _driver_section, _acquisition, _pipeline, _module_address),
      _send_thread(*this, _frame_loop, _acquisition, deviceInfo->deviceName()) {
    initDevice();
    if (!_driver_section.create() || !_acquisition.createSection()) {
        imaqkit::adaptorError(nullptr, CONSTRUCTION_ID,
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
    // acquisition thread must have ended before anything it uses goes; only
    // warnings are told from here, since an error call may not return.
    VisionAcquisitionThread::Notices notices;
    _send_thread.endForGood(notices);
    tell(notices, CLOSE_DEVICE_ID);
    stopAndFreePipeline();
    _driver_section.destroy();
    _acquisition.destroySection();
}

// Attaches the listeners: "SelectedSourceName" on the engine, and to every
// device-specific property what its row asks for. One the table does not
// know (the host's, or a look-alike of another case) still gets a post-set
// listener, which stores nothing.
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
        const VisionPropertyTable::Property* row = VisionPropertyTable::find(name);
        if (row == nullptr || row->takesSets())
            properties->attachListener(name, new VisionPropSetListener(listenerLink()));
        if (row != nullptr && row->readBackFunction() != nullptr)
            properties->attachGetFunction(name, new VisionPropGetListener(listenerLink()));
    }
}

// ---- identity, format queries

const char* VisionAdaptor::getDriverDescription() const { return DRIVER_DESCRIPTION; }

const char* VisionAdaptor::getDriverVersion() const { return DRIVER_VERSION; }

const VisionDeviceFormat* VisionAdaptor::getFormatInfo() const { return _format.record(); }

int VisionAdaptor::getMaxWidth() const { return _format.width(); }

int VisionAdaptor::getMaxHeight() const { return _format.height(); }

int VisionAdaptor::getNumberOfBands() const { return _format.bands(); }

imaqkit::frametypes::FRAMETYPE VisionAdaptor::getFrameType() const { return _format.frameType(); }

const char* VisionAdaptor::deviceName() const { return _device_info->deviceName(); }

const DeviceDescription* VisionAdaptor::device() const { return findDevice(_device_info->deviceId()); }

// ---- stream pipeline

void VisionAdaptor::tell(const VisionPipeline::Reports& reports) {
    for (const VisionPipeline::Report& report : reports) {
        if (report.kind == VisionPipeline::Report::Kind::Error)
            imaqkit::adaptorError(this, report.identifier, "%s", report.text.c_str());
        else
            imaqkit::adaptorWarn(report.identifier, "%s", report.text.c_str());
    }
}

void VisionAdaptor::tell(const VisionAcquisitionThread::Notices& notices, const char* id) {
    for (const VisionAcquisitionThread::Notice& notice : notices) {
        if (notice.error)
            imaqkit::adaptorError(this, id, "%s", notice.text.c_str());
        else
            imaqkit::adaptorWarn(id, "%s", notice.text.c_str());
    }
}

void VisionAdaptor::stopAndFreePipeline() {
    VisionPipeline::Reports reports;
    {
        VisionSectionLock lock(_driver_section);
        _pipeline.close(reports);
    }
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
    const DeviceDescription* stream = device();
    if (stream == nullptr) {
        imaqkit::adaptorError(this, OPEN_DEVICE_ID, "No stream is known for device %d (%s).",
                              _device_info->deviceId(), deviceName());
        return false;
    }
    if (!openPipeline(*stream)) return false;
    VisionAcquisitionThread::Notices notices;
    if (!_send_thread.startOnOpen(notices)) {
        stopAndFreePipeline();
        tell(notices, OPEN_DEVICE_ID);
        return false;
    }
    return true;
}

// Builds and plays the device's pipeline with the settings as they are now;
// they stay with the open device, whatever the listeners write later.
bool VisionAdaptor::openPipeline(const DeviceDescription& stream) {
    const VisionSettings::Values settings = _settings.values();
    char description[150];
    const int length =
        std::snprintf(description, sizeof description, stream.pipelineTemplate, settings.ipv4Address.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof description) {
        // A cut description would connect somewhere else, or not parse.
        imaqkit::adaptorError(this, OPEN_DEVICE_ID,
                              "The pipeline description for %s does not fit in %d bytes (address '%s').", deviceName(),
                              static_cast<int>(sizeof description), settings.ipv4Address.c_str());
        return false;
    }

    VisionPipeline::Reports reports;
    const bool opened = [&] {
        VisionSectionLock lock(_driver_section);
        useFrameTimestamps(settings);
        _pipeline.setNetwork(networkOptionsOf(settings));
        _pipeline.paceFramesByClock(settings.framePacing == FramePacing::PipelineClock);
        if (!_pipeline.open(description, stream.appsinkFormat, reports)) return false;
        int width = 0;
        int height = 0;
        _pipeline.negotiatedSize(width, height);
        // The stream may flow before its first picture has come: the size
        // then stays as it was until the frame loop takes it from that picture.
        if (!_format.recordOpened(width, height, _pipeline.sizeAwaited(), settings.resetRoiOnResolutionChange == ResetRoiOnResolutionChange::Enabled)) {
            // No record of ours for the format: nothing is told, the open fails.
            _pipeline.close(reports, OPEN_DEVICE_ID);
            return false;
        }
        _pipeline.limitQueue(_max_buffers);
        _module_address = settings.ipv4Address;
        return true;
    }();
    tell(reports);
    return opened;
}

// "FrameTimestamp" as the open takes it: with "Capture" the pipeline asks the
// module for capture times, and the frame loop stamps frames with them.
void VisionAdaptor::useFrameTimestamps(const VisionSettings::Values& settings) {
    const bool capture = settings.frameTimestamp == FrameTimestamp::Capture;
    _pipeline.askForCaptureTimes(capture);
    _frame_loop.stampFramesWith(capture ? VisionFrameStamps::Source::Capture : VisionFrameStamps::Source::Delivery);
}

bool VisionAdaptor::closeDevice() {
    if (!getAdaptorManager()->deviceIsOpen()) return true;
    if (_stop_requested) {
        _stop_requested = false;
        if (_settings.get(&VisionSettings::Values::closeConnectionOnStop) == CloseConnectionOnStop::Disabled) {
            imaqkit::adaptorWarn(CLOSE_DEVICE_ID, "Keeping the connection open because property '%s' is '%s'.",
                                 "CloseConnectionOnStop", "Disabled");
            return false;
        }
    }
    if (!endThreadOnClose()) return false;
    if (!pipelineIsOpen()) return true;
    stopAndFreePipeline();
    return true;
}

bool VisionAdaptor::endThreadOnClose() {
    VisionAcquisitionThread::Notices notices;
    const bool ended = _send_thread.endOnClose(notices);
    tell(notices, CLOSE_DEVICE_ID);
    return ended;
}

// ---- acquisition

bool VisionAdaptor::startCapture() {
    if (!getAdaptorManager()->deviceIsOpen()) return false;
    // A start while an earlier acquisition runs (no stop came between) ends
    // that one first; its frame loop leaves the driver section for good at
    // its next look at the flag instead of taking it again at once.
    _acquisition.setActive(false);
    // After a failed thread creation freed the pipeline the host may still
    // count the device as open; there is nothing to pull from then.
    if (!pipelineIsOpen()) return false;
    switch (_send_thread.start()) {
        case VisionAcquisitionThread::Start::Started:
            return true;
        case VisionAcquisitionThread::Start::EarlierRunning:
            // Its thread may still pull from the pipeline, which stays.
            imaqkit::adaptorWarn(START_CAPTURE_ID,
                                 "[%s]: The earlier acquisition did not end in time; this one is not started.",
                                 deviceName());
            return false;
        case VisionAcquisitionThread::Start::NotCreated:
            break;
    }
    stopAndFreePipeline();
    return false;
}

bool VisionAdaptor::stopCapture() {
    const bool acquiring = getAdaptorManager()->deviceIsAcquiring();
    // Whatever the host says, the acquisition stops here: a host that counts
    // an acquisition that completed on its own as stopped must not leave the
    // thread running.
    _send_thread.stop();
    if (!acquiring) return true;
    _stop_requested = true;
    // The frame loop holds the driver section while it works a frame; taking
    // it once waits for that work to finish. On the acquisition thread itself
    // (a host answering its request at once) it holds nothing then.
    VisionSectionLock wait(_driver_section);
    return true;
}

}  // namespace vision
