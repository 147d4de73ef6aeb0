/*
 * Moves one acquisition through begin, trigger, counted samples, delivered frames, stopping and
 * end, with one mutex guarding each transition. A run is pending while it is acquiring, triggered,
 * not stopping and short of its frame limit; the frame loop's questions and deliver share that one
 * test. The frame that reaches the limit does not end the run: deliver records a completion and
 * wakes the host thread, which learns the run's generation from its wait. Methods ending in Locked
 * expect the mutex to be held already; it is not recursive, so they must not call the public
 * getters.
 */
#include "AcquisitionState.h"

#include <utility>

namespace standin {

using Lock = std::lock_guard<std::mutex>;

void AcquisitionState::setTriggerMode(TriggerMode mode) {
    Lock lock(_mutex);
    _triggerMode = mode;
}

TriggerMode AcquisitionState::triggerMode() const {
    Lock lock(_mutex);
    return _triggerMode;
}

void AcquisitionState::setFramesPerTrigger(int frames) {
    Lock lock(_mutex);
    _framesPerTrigger = frames;
}

int AcquisitionState::framesPerTrigger() const {
    Lock lock(_mutex);
    return _framesPerTrigger;
}

void AcquisitionState::setFrameGrabInterval(int interval) {
    Lock lock(_mutex);
    _grabInterval = interval;
}

int AcquisitionState::frameGrabInterval() const {
    Lock lock(_mutex);
    return _grabInterval;
}

void AcquisitionState::setRoi(const Roi& roi) {
    Lock lock(_mutex);
    _roi = roi;
}

AcquisitionState::Roi AcquisitionState::roi() const {
    Lock lock(_mutex);
    return _roi;
}

bool AcquisitionState::isOpen() const {
    Lock lock(_mutex);
    return _open;
}

void AcquisitionState::setOpen(bool open) {
    Lock lock(_mutex);
    _open = open;
}

bool AcquisitionState::isAcquiring() const {
    Lock lock(_mutex);
    return _acquiring;
}

bool AcquisitionState::isStopping() const {
    Lock lock(_mutex);
    return _stopping;
}

// The new generation number lets the holder of an older completion tell, by comparing it with
// generation(), that it belongs to an earlier run. Frames not yet taken are dropped.
void AcquisitionState::beginAcquisition() {
    Lock lock(_mutex);
    ++_generation;
    _acquiring = true;
    _stopping = false;
    _triggered = _triggerMode == TriggerMode::Immediate;
    _delivered = 0;
    _counted = 0;
    _discarded = 0;
    _frames.clear();
    // A completion of the previous run that has not been picked up yet must not reach the host
    // thread as work for this one.
    _completionPending = false;
}

// Trigger, kept frames and generation stay as well, so after 4 frames of 10 the run goes on for 6
// more without a second trigger.
void AcquisitionState::resumeAcquisition() {
    Lock lock(_mutex);
    _acquiring = true;
    _stopping = false;
}

void AcquisitionState::beginStopping() {
    Lock lock(_mutex);
    _stopping = true;
}

void AcquisitionState::endAcquisition() {
    {
        Lock lock(_mutex);
        _acquiring = false;
        _stopping = false;
    }
    _changed.notify_all();
}

bool AcquisitionState::trigger() {
    Lock lock(_mutex);
    // With an immediate trigger beginAcquisition has already set _triggered, so a call during such
    // a run returns false.
    if (!_acquiring || _stopping || _triggered) return false;
    _triggered = true;
    return true;
}

bool AcquisitionState::framesLeftLocked() const {
    // With a limit of 10, 9 delivered frames leave one to come and 10 leave none.
    return _framesPerTrigger == imaqkit::FRAMES_PER_TRIGGER_UNLIMITED ||
           _delivered < static_cast<std::uint64_t>(_framesPerTrigger);
}

bool AcquisitionState::hasFramesLeft() const {
    Lock lock(_mutex);
    return framesLeftLocked();
}

std::uint64_t AcquisitionState::generation() const {
    Lock lock(_mutex);
    return _generation;
}

bool AcquisitionState::pendingLocked() const { return _acquiring && !_stopping && _triggered && framesLeftLocked(); }

bool AcquisitionState::acquisitionPending() const {
    Lock lock(_mutex);
    return pendingLocked();
}

// With an interval of 3, samples 0, 3 and 6 are wanted, so countFrame has to be called for skipped
// samples too.
bool AcquisitionState::frameIsWanted() const {
    Lock lock(_mutex);
    // The sample being asked about is the one countFrame will count next.
    return pendingLocked() && _counted % static_cast<std::uint64_t>(_grabInterval) == 0;
}

void AcquisitionState::countFrame() {
    Lock lock(_mutex);
    ++_counted;
}

bool AcquisitionState::deliver(Frame& frame) {
    bool completed = false;
    {
        Lock lock(_mutex);
        // Tested again under the lock, because a stop may have begun since frameIsWanted gave its
        // answer.
        if (!pendingLocked()) {
            ++_discarded;
            return false;
        }
        _frames.push_back(std::move(frame));
        ++_delivered;
        if (!framesLeftLocked()) {
            _completionPending = true;
            _completionGeneration = _generation;
            completed = true;
        }
    }
    _changed.notify_all();
    if (completed) _work.notify_all();
    return true;
}

std::size_t AcquisitionState::framesAvailable() const {
    Lock lock(_mutex);
    return _frames.size();
}

std::uint64_t AcquisitionState::framesAcquired() const {
    Lock lock(_mutex);
    return _delivered;
}

std::uint64_t AcquisitionState::samplesCounted() const {
    Lock lock(_mutex);
    return _counted;
}

std::uint64_t AcquisitionState::framesDiscarded() const {
    Lock lock(_mutex);
    return _discarded;
}

std::vector<Frame> AcquisitionState::takeFrames() {
    Lock lock(_mutex);
    std::vector<Frame> taken;
    // _delivered is not lowered, so taking frames makes no room for more under the limit.
    taken.swap(_frames);
    return taken;
}

bool AcquisitionState::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _frames.size() >= count; });
}

bool AcquisitionState::waitUntilStopped(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return !_acquiring; });
}

bool AcquisitionState::waitForCompletion(std::uint64_t& generation) {
    std::unique_lock<std::mutex> lock(_mutex);
    _work.wait(lock, [&] { return _completionPending || _quit; });
    if (_quit) return false;
    _completionPending = false;
    generation = _completionGeneration;
    return true;
}

void AcquisitionState::postRequest(Request request) {
    {
        Lock lock(_mutex);
        _requests.push_back(request);
    }
    _work.notify_all();
}

bool AcquisitionState::waitForWork(HostWork& work) {
    std::unique_lock<std::mutex> lock(_mutex);
    _work.wait(lock, [&] { return _completionPending || !_requests.empty() || _quit; });
    // Quit wins over work still queued, which is then left unanswered.
    if (_quit) return false;
    work = HostWork{};
    work.completion = _completionPending;
    work.generation = _completionGeneration;
    _completionPending = false;
    work.requests.swap(_requests);
    return true;
}

void AcquisitionState::quit() {
    {
        Lock lock(_mutex);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        _quit = true;
    }
    _changed.notify_all();
    _work.notify_all();
}

}  // namespace standin
