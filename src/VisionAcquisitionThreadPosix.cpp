// POSIX thread model: one acquisition thread per acquisition, created by
// start and joined by stop.
#include <pthread.h>

#include <ctime>

#include "VisionAcquisitionThread.h"

namespace vision {

namespace {

// What a new thread is given: the acquisition it runs, and the thread it
// succeeds when a start ran on that thread (it joins it first).
struct Launch {
    VisionAcquisitionThread* owner;
    std::uint64_t serial;
    bool hasPredecessor;
    pthread_t predecessor;
};

// Joins within `bound`; false, with the thread still joinable, when it did
// not end in time.
bool joinWithin(pthread_t thread, std::chrono::milliseconds bound) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto total = std::chrono::nanoseconds(bound).count() + deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    return pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
}

// How long a start waits for an acquisition that no stop ended.
constexpr std::chrono::milliseconds EARLIER_END_WAIT{10000};

}  // namespace

struct VisionAcquisitionThread::Native {
    pthread_t thread{};
    bool joinable = false;  // a pthread_t has no "none" value of its own

    bool runsHere() const { return joinable && pthread_equal(pthread_self(), thread); }
    static void* entry(void* launch);
};

void* VisionAcquisitionThread::Native::entry(void* argument) {
    const Launch launch = *static_cast<Launch*>(argument);
    delete static_cast<Launch*>(argument);
    // A start made on the earlier thread (a host answering a restart at
    // once) left it to this one: it ends as soon as it has returned.
    if (launch.hasPredecessor) pthread_join(launch.predecessor, nullptr);
    launch.owner->runAcquisition(launch.serial);
    return nullptr;
}

VisionAcquisitionThread::VisionAcquisitionThread(imaqkit::IAdaptor& host, VisionFrameLoop& loop,
                                                 VisionAcquisitionFlag& acquisition, const char* deviceName)
    : _host(host), _loop(loop), _acquisition(acquisition), _device_name(deviceName), _native(new Native) {}

VisionAcquisitionThread::~VisionAcquisitionThread() = default;

bool VisionAcquisitionThread::isCurrent() const { return _native->runsHere(); }

bool VisionAcquisitionThread::startOnOpen(Notices&) { return true; }

VisionAcquisitionThread::Start VisionAcquisitionThread::start() {
    Launch* launch = new Launch{this, 0, false, pthread_t()};
    if (_native->runsHere()) {
        launch->hasPredecessor = true;
        launch->predecessor = _native->thread;
    } else if (_native->joinable) {
        // A start without a stop, or after a thread ended by itself: the
        // earlier acquisition ends first, so that two frame loops never run
        // at once. One that does not end in time keeps its thread, and this
        // start is refused.
        _acquisition.setActive(false);
        if (!joinWithin(_native->thread, EARLIER_END_WAIT)) {
            delete launch;
            return Start::EarlierRunning;
        }
        _native->joinable = false;
    }
    _acquisition.setActive(true);
    launch->serial = _acquisition.serial();
    pthread_t created;
    if (pthread_create(&created, nullptr, &Native::entry, launch) != 0) {
        if (launch->hasPredecessor) pthread_detach(launch->predecessor);  // it ends by itself; nobody joins it
        delete launch;
        _native->joinable = false;
        return Start::NotCreated;
    }
    _native->thread = created;
    _native->joinable = true;
    return Start::Started;
}

void VisionAcquisitionThread::stop() {
    _acquisition.setActive(false);
    // On the thread itself (a host answering a request at once), or while the
    // thread waits for the host to take its requests, it ends when they
    // return; the next start or close joins it, within a bound.
    if (!_native->joinable || _native->runsHere() || inRequests()) return;
    pthread_join(_native->thread, nullptr);
    _native->joinable = false;
}

bool VisionAcquisitionThread::endOnClose(Notices& notices) {
    if (!_native->joinable) return true;
    // Normally a stop has joined it already. One that still runs (a close
    // that no stop preceded, or a stop request that has not reached the
    // adaptor) would pull from the appsink that the caller is about to free.
    _acquisition.setActive(false);
    if (_native->runsHere()) {
        notices.push_back({true, std::string("[") + _device_name +
                                     "]: The device cannot be closed from its own acquisition thread; the "
                                     "connection stays open."});
        return false;
    }
    if (!joinWithin(_native->thread, END_WAIT + END_GRACE)) {
        notices.push_back({true, std::string("[") + _device_name + "]: The acquisition thread has not ended " +
                                     std::to_string((END_WAIT + END_GRACE).count()) +
                                     " ms after the close; the connection stays open and the device is not "
                                     "closed."});
        return false;
    }
    _native->joinable = false;
    return true;
}

void VisionAcquisitionThread::endForGood(Notices& notices) {
    if (!_native->joinable || _native->runsHere()) return;
    _acquisition.setActive(false);
    if (!joinWithin(_native->thread, END_WAIT)) {
        notices.push_back({false, std::string("The acquisition thread of ") + _device_name + " did not end within " +
                                      std::to_string(END_WAIT.count()) +
                                      " ms; waiting for it before the adaptor goes."});
        pthread_join(_native->thread, nullptr);
    }
    _native->joinable = false;
}

}  // namespace vision
