/*
 * Passes the public calls on an acquisition object to the one VideoInputImpl it owns, and keeps no
 * state of its own. Controls and property access go to methods of the implementation that take its
 * control mutex. State queries, the region, the taking of frames and the waits go straight to its
 * AcquisitionState and leave that mutex alone. Results come back unchanged, so a refused or failed
 * control shows as false.
 */
#include "standin/Host.h"

#include <utility>

#include "VideoInputImpl.h"

namespace standin {

VideoInput::VideoInput(std::unique_ptr<VideoInputImpl> impl) : _impl(std::move(impl)) {}
// Defaulted here, where VideoInputImpl is a complete type: unique_ptr needs that to delete it.
VideoInput::~VideoInput() = default;

imaqkit::IAdaptor* VideoInput::adaptor() { return _impl->adaptor(); }
// Null until createAdaptor has succeeded, since there is no adaptor to ask before that.
imaqkit::IAdaptorManager* VideoInput::manager() {
    return _impl->adaptor() != nullptr ? _impl->adaptor()->getAdaptorManager() : nullptr;
}
int VideoInput::deviceId() const { return _impl->deviceId(); }
const std::string& VideoInput::formatName() const { return _impl->formatName(); }

bool VideoInput::setProperty(const std::string& name, const std::string& value) {
    return _impl->setProperty(name, value);
}
std::string VideoInput::getProperty(const std::string& name) { return _impl->getProperty(name); }
std::vector<std::string> VideoInput::propertyNames() const { return _impl->propertyNames(); }
int VideoInput::postSetListenerCount(const std::string& name) const { return _impl->postSetListenerCount(name); }
int VideoInput::getFunctionCount(const std::string& name) const { return _impl->getFunctionCount(name); }

bool VideoInput::open() { return _impl->open(); }
bool VideoInput::close() { return _impl->close(); }
bool VideoInput::isOpen() const { return _impl->state().isOpen(); }
bool VideoInput::start() { return _impl->start(); }
bool VideoInput::trigger() { return _impl->trigger(); }
bool VideoInput::stop() { return _impl->stop(); }
bool VideoInput::isRunning() const { return _impl->state().isAcquiring(); }

// These three return nothing, so a refused value, such as a frame count set during a run, shows
// only in the message log and in the unchanged property.
void VideoInput::setTriggerMode(TriggerMode mode) { _impl->setTriggerMode(mode); }
void VideoInput::setFramesPerTrigger(int frames) { _impl->setFramesPerTrigger(frames); }
void VideoInput::setFrameGrabInterval(int interval) { _impl->setFrameGrabInterval(interval); }
// The user's region is taken as given: the adaptor is the one to fit it
// into its image at the start of a run.
void VideoInput::setROI(int xOffset, int yOffset, int width, int height) {
    _impl->state().setRoi(AcquisitionState::Roi{xOffset, yOffset, width, height});
}
void VideoInput::getROI(int& xOffset, int& yOffset, int& width, int& height) const {
    // Read with one roi() call, so the four numbers come from a single result.
    AcquisitionState::Roi roi = _impl->state().roi();
    xOffset = roi.x;
    yOffset = roi.y;
    width = roi.width;
    height = roi.height;
}

std::size_t VideoInput::framesAvailable() const { return _impl->state().framesAvailable(); }
std::uint64_t VideoInput::framesAcquired() const { return _impl->state().framesAcquired(); }
std::uint64_t VideoInput::samplesCounted() const { return _impl->state().samplesCounted(); }
std::vector<Frame> VideoInput::takeFrames() { return _impl->state().takeFrames(); }
void VideoInput::recycleFrames(std::vector<Frame>&& frames) { _impl->recycleFrames(std::move(frames)); }
VideoInput::FrameStorage VideoInput::frameStorage() const { return _impl->frameStorage(); }
std::uint64_t VideoInput::framesDiscarded() const { return _impl->state().framesDiscarded(); }
// The wait does not hold the control mutex, so another thread, the automatic stop included, can
// still stop the acquisition meanwhile.
bool VideoInput::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    return _impl->state().waitForFrames(count, timeout);
}
bool VideoInput::waitUntilStopped(std::chrono::milliseconds timeout) const {
    return _impl->state().waitUntilStopped(timeout);
}

}  // namespace standin
