#include "VideoInputImpl.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "KnobRegistry.h"
#include "MessageLog.h"

namespace standin {

namespace {

// The constructor registers these names with the EnginePropertySet. A further name also needs a
// branch in setEngineProperty, or its values are refused, and one in engineProperty, which
// otherwise answers with the frames per trigger.
const char* const kSelectedSource = "SelectedSourceName";
const char* const kFramesPerTrigger = "FramesPerTrigger";
const char* const kTriggerMode = "TriggerMode";
const char* const kGrabInterval = "FrameGrabInterval";

// A whole decimal number in int range, nothing around it.
bool parseInt(const std::string& text, int& value) {
    // Ten digits are enough for INT_MAX and keep the sum far inside long long. "2147483647"
    // passes, while "2147483648" gets through the loop and fails the range check. Signs are
    // refused, and value is left untouched on failure.
    if (text.empty() || text.size() > 10) return false;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

// Depth of the host's control calls on this thread.
thread_local int tlsHostCalls = 0;

// A call boundary of the host: an error call of the adaptor's that does not
// return (HostUnwind) ends here, and the host's operation answers `unwound`.
template <typename Call>
auto atBoundary(Call call, decltype(call()) unwound) -> decltype(call()) {
    try {
        return call();
    } catch (const HostUnwind&) {
        return unwound;
    }
}

template <typename Call>
void atBoundary(Call call) {
    try {
        call();
    } catch (const HostUnwind&) {}
}

bool answersAtOnce() { return KnobRegistry::instance().hostKind().answersOnCallingThread; }

}  // namespace

// A count and not a flag, because Locks nest: a property set holds one while a listener's request
// takes a second, and the end of the inner one must not clear the mark of the outer.
VideoInputImpl::Lock::Lock(std::recursive_mutex& control) : _lock(control) { ++tlsHostCalls; }

VideoInputImpl::Lock::~Lock() { --tlsHostCalls; }

bool VideoInputImpl::inHostCall() { return tlsHostCalls > 0; }

VideoInputImpl::VideoInputImpl(const AdaptorLibrary& library, std::shared_ptr<HardwareCatalog> catalog,
                               DeviceInfo* device, std::string formatName,
                               const std::vector<PropertyDescription>& properties,
                               std::vector<SourceDescription> sources)
    : _catalog(std::move(catalog)),
      _createInstance(library.createInstance),
      _device(device),
      _formatName(std::move(formatName)),
      _sources(std::move(sources)),
      _state(std::make_shared<AcquisitionState>()) {
    // With no sources the selected name stays empty, and selectSource refuses any name.
    if (!_sources.empty()) _selectedSource = _sources.front().name;
    _adaptorProperties = std::make_unique<AdaptorPropertySet>(properties, KnobRegistry::instance().get());
    _engineProperties = std::make_unique<EnginePropertySet>(
        std::vector<std::string>{kSelectedSource, kFramesPerTrigger, kTriggerMode, kGrabInterval});
    _engine = std::make_unique<Engine>(_state, this, _adaptorProperties.get(), _engineProperties.get());
    // Started last, because the thread uses the members set up above. The adaptor does not exist
    // yet, so the loop checks _adaptor for null.
    _autoStop = std::thread(&VideoInputImpl::stopCompletedAcquisitions, this);
}

VideoInputImpl::~VideoInputImpl() {
    _state->quit();
    if (_autoStop.joinable()) _autoStop.join();
    {
        // The adaptor's destructor asks for a stop and a close while it is
        // still whole; those requests re-enter the control mutex.
        Lock lock(_control);
        atBoundary([&] { delete _adaptor; });
        _adaptor = nullptr;
    }
    _adaptorProperties.reset();
    _engineProperties.reset();
    _engine.reset();
}

void VideoInputImpl::createAdaptor() {
    Lock lock(_control);
    imaqkit::IAdaptor* adaptor =
        atBoundary([&] { return _createInstance(_engine.get(), _device, _formatName.c_str()); }, nullptr);
    if (adaptor == nullptr) {
        throw std::runtime_error("createInstance gave no adaptor for device " + std::to_string(_device->deviceId()) +
                                 ", format '" + _formatName + "'");
    }
    _adaptor = adaptor;
    // The region of interest starts as the whole frame of the format.
    _state->setRoi(AcquisitionState::Roi{0, 0, adaptor->getMaxWidth(), adaptor->getMaxHeight()});
}

void VideoInputImpl::stopCompletedAcquisitions() {
    AcquisitionState::HostWork work;
    while (_state->waitForWork(work)) {
        Lock lock(_control);
        // The user may have stopped (or restarted) in the meantime.
        if (work.completion && _adaptor != nullptr && _state->isAcquiring() &&
            _state->generation() == work.generation && !_state->hasFramesLeft()) {
            atBoundary([&] { return stopLocked(_adaptor); }, false);
        }
        for (AcquisitionState::Request request : work.requests) answer(request);
    }
}

void VideoInputImpl::answer(AcquisitionState::Request request) {
    if (_adaptor == nullptr) return;
    switch (request) {
        case AcquisitionState::Request::Stop:
            answerStop(_adaptor);
            break;
        case AcquisitionState::Request::Start:
            answerStart(_adaptor);
            break;
        case AcquisitionState::Request::Close:
            answerClose(_adaptor);
            break;
    }
}

bool VideoInputImpl::openLocked(imaqkit::IAdaptor* adaptor) {
    if (_state->isOpen()) return true;
    bool opened = atBoundary([&] { return adaptor->openDevice(); }, false);
    if (opened) _state->setOpen(true);
    return opened;
}

bool VideoInputImpl::stopLocked(imaqkit::IAdaptor* adaptor) {
    if (!_state->isAcquiring()) return true;
    _state->beginStopping();
    bool stopped = atBoundary([&] { return adaptor->stopCapture(); }, false);
    _state->endAcquisition();
    return stopped;
}

bool VideoInputImpl::closeLocked(imaqkit::IAdaptor* adaptor) {
    if (!_state->isOpen()) return true;
    stopLocked(adaptor);
    bool closed = atBoundary([&] { return adaptor->closeDevice(); }, false);
    // A false answer means the adaptor kept its connection: still open.
    if (closed) _state->setOpen(false);
    return closed;
}

bool VideoInputImpl::open() {
    Lock lock(_control);
    return openLocked(_adaptor);
}

bool VideoInputImpl::close() {
    Lock lock(_control);
    return closeLocked(_adaptor);
}

bool VideoInputImpl::start() {
    Lock lock(_control);
    if (_state->isAcquiring()) {
        MessageLog::hostError("standin:acquisition:running", "start: the acquisition is already running.");
        return false;
    }
    if (!openLocked(_adaptor)) return false;
    _state->beginAcquisition();
    if (!atBoundary([&] { return _adaptor->startCapture(); }, false)) {
        _state->endAcquisition();
        return false;
    }
    return true;
}

bool VideoInputImpl::trigger() {
    Lock lock(_control);
    // The mode is tested first, so in immediate mode the state is not asked to trigger at all.
    if (_state->triggerMode() != TriggerMode::Manual || !_state->trigger()) {
        MessageLog::hostError("standin:acquisition:cannotTrigger",
                              "trigger: no running acquisition is waiting for a manual trigger.");
        return false;
    }
    return true;
}

bool VideoInputImpl::stop() {
    Lock lock(_control);
    return stopLocked(_adaptor);
}

void VideoInputImpl::recycleFrames(std::vector<Frame>&& frames) {
    // Moved into a local, so the frames are destroyed on return and the caller's vector does not
    // keep husks whose data went to the pool. The control mutex is not needed for this.
    std::vector<Frame> handedBack = std::move(frames);
    for (Frame& frame : handedBack) _engine->framePool().give(std::move(frame.data));
}

void VideoInputImpl::answerStop(imaqkit::IAdaptor* adaptor) {
    if (!inHostCall() && !answersAtOnce()) return _state->postRequest(AcquisitionState::Request::Stop);
    Lock lock(_control);
    stopLocked(adaptor);
}

void VideoInputImpl::answerClose(imaqkit::IAdaptor* adaptor) {
    if (!inHostCall() && !answersAtOnce()) return _state->postRequest(AcquisitionState::Request::Close);
    Lock lock(_control);
    closeLocked(adaptor);
}

void VideoInputImpl::answerStart(imaqkit::IAdaptor* adaptor) {
    if (!inHostCall() && !answersAtOnce()) return _state->postRequest(AcquisitionState::Request::Start);
    Lock lock(_control);
    if (!_state->isOpen() || _state->isAcquiring()) return;
    // A restart (say after a change of source) goes on with the acquisition
    // it interrupted; one that never ran begins afresh.
    if (_state->generation() == 0) {
        _state->beginAcquisition();
    } else {
        if (!_state->hasFramesLeft()) return;
        _state->resumeAcquisition();
    }
    if (!atBoundary([&] { return adaptor->startCapture(); }, false)) _state->endAcquisition();
}

// Logs the refusal itself, so callers just return false. It is asked before the value is checked,
// so a bad value during a run is reported as a running acquisition.
bool VideoInputImpl::settableNow(const char* name) const {
    if (!_state->isAcquiring()) return true;
    MessageLog::hostError("standin:property:readOnlyWhileRunning",
                          "Property '%s' cannot be set while the acquisition is running.", name);
    return false;
}

bool VideoInputImpl::applyFramesPerTrigger(int frames) {
    if (!settableNow(kFramesPerTrigger)) return false;
    if (frames <= 0 && frames != imaqkit::FRAMES_PER_TRIGGER_UNLIMITED) {
        MessageLog::hostError("standin:property:invalidValue",
                              "FramesPerTrigger must be a positive number of frames or unlimited, not %d.", frames);
        return false;
    }
    // Stored before the listeners are told, so one that reads the property back gets the new
    // number. They receive the address of a local, which is valid only during notify.
    _state->setFramesPerTrigger(frames);
    std::int32_t value = frames;
    _engineProperties->notify(kFramesPerTrigger, &value);
    return true;
}

bool VideoInputImpl::applyGrabInterval(int interval) {
    if (!settableNow(kGrabInterval)) return false;
    if (interval <= 0) {
        MessageLog::hostError("standin:property:invalidValue", "FrameGrabInterval must be positive, not %d.", interval);
        return false;
    }
    _state->setFrameGrabInterval(interval);
    std::int32_t value = interval;
    _engineProperties->notify(kGrabInterval, &value);
    return true;
}

void VideoInputImpl::setTriggerMode(TriggerMode mode) {
    // Goes through setProperty and so shares its lock, its check for a running acquisition and its
    // notification.
    setProperty(kTriggerMode, mode == TriggerMode::Manual ? "manual" : "immediate");
}

void VideoInputImpl::setFramesPerTrigger(int frames) {
    Lock lock(_control);
    applyFramesPerTrigger(frames);
}

void VideoInputImpl::setFrameGrabInterval(int interval) {
    Lock lock(_control);
    applyGrabInterval(interval);
}

// Unlike the other engine properties, the source may change during a run. The selection is stored
// first, then listeners get the id, not the name. A stop or restart they request on this thread is
// answered inside notify, as setProperty holds the Lock.
bool VideoInputImpl::selectSource(const std::string& name) {
    for (const auto& source : _sources) {
        if (source.name != name) continue;
        _selectedSource = name;
        std::int32_t id = source.id;
        _engineProperties->notify(kSelectedSource, &id);
        return true;
    }
    std::string names;
    for (const auto& source : _sources) names += (names.empty() ? "'" : ", '") + source.name + "'";
    MessageLog::hostError("standin:property:invalidValue", "'%s' is not a source of this device. Sources are: %s.",
                          name.c_str(), names.empty() ? "none" : names.c_str());
    return false;
}

// Text that does not parse falls through to the message at the end. The apply functions return
// directly, because they log their own refusals. "Inf" must match exactly, so "inf" is refused.
bool VideoInputImpl::setEngineProperty(const std::string& name, const std::string& value) {
    if (name == kSelectedSource) return selectSource(value);
    int number = 0;
    if (name == kFramesPerTrigger) {
        if (value == "Inf") return applyFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        if (parseInt(value, number)) return applyFramesPerTrigger(number);
    } else if (name == kGrabInterval) {
        if (parseInt(value, number)) return applyGrabInterval(number);
    } else if (name == kTriggerMode) {
        if (!settableNow(kTriggerMode)) return false;
        if (value == "immediate" || value == "manual") {
            _state->setTriggerMode(value == "manual" ? TriggerMode::Manual : TriggerMode::Immediate);
            // Listeners get a writable, null-terminated copy of the text, which lives until this
            // block ends.
            std::vector<char> text(value.begin(), value.end());
            text.push_back('\0');
            _engineProperties->notify(kTriggerMode, text.data());
            return true;
        }
    }
    MessageLog::hostError("standin:property:invalidValue", "'%s' is not a valid value for property '%s'.",
                          value.c_str(), name.c_str());
    return false;
}

bool VideoInputImpl::setProperty(const std::string& name, const std::string& value) {
    Lock lock(_control);
    if (_adaptorProperties->has(name))
        return atBoundary([&] { return _adaptorProperties->set(name, value, _state->isAcquiring()); }, false);
    if (_engineProperties->has(name)) return atBoundary([&] { return setEngineProperty(name, value); }, false);
    MessageLog::hostError("standin:property:unknownProperty", "There is no property named '%s'.", name.c_str());
    return false;
}

std::string VideoInputImpl::engineProperty(const std::string& name) const {
    if (name == kSelectedSource) return _selectedSource;
    if (name == kTriggerMode) return _state->triggerMode() == TriggerMode::Manual ? "manual" : "immediate";
    if (name == kGrabInterval) return std::to_string(_state->frameGrabInterval());
    // Reached for FramesPerTrigger, and for any name not handled above, so callers check has()
    // first.
    int frames = _state->framesPerTrigger();
    return frames == imaqkit::FRAMES_PER_TRIGGER_UNLIMITED ? "Inf" : std::to_string(frames);
}

std::string VideoInputImpl::getProperty(const std::string& name) {
    Lock lock(_control);
    if (_adaptorProperties->has(name)) return atBoundary([&] { return _adaptorProperties->get(name); }, std::string());
    if (_engineProperties->has(name)) return engineProperty(name);
    MessageLog::hostError("standin:property:unknownProperty", "There is no property named '%s'.", name.c_str());
    return std::string();
}

std::vector<std::string> VideoInputImpl::propertyNames() const {
    Lock lock(_control);
    std::vector<std::string> names = _adaptorProperties->names();
    for (const auto& name : _engineProperties->names()) names.push_back(name);
    return names;
}

int VideoInputImpl::postSetListenerCount(const std::string& name) const {
    Lock lock(_control);
    if (_adaptorProperties->has(name)) return _adaptorProperties->listenerCount(name);
    return _engineProperties->listenerCount(name);
}

int VideoInputImpl::getFunctionCount(const std::string& name) const {
    Lock lock(_control);
    // Asks the adaptor's properties alone; the engine's own are not looked up.
    return _adaptorProperties->getFunctionCount(name);
}

}  // namespace standin
