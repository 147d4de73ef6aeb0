// Win32 thread model: one message-driven acquisition thread per opened
// device. startOnOpen creates it, endOnClose ends it; start and stop only
// start and stop its acquisitions, so the thread outlives stop and start.
#include <algorithm>
#include <atomic>

#include "VisionAcquisitionThread.h"
#include "VisionThreadModel.h"

namespace vision {

namespace {

using Clock = std::chrono::steady_clock;

// Thread messages; there is no window.
const UINT kStartMessage = WM_USER;
const UINT kQueueReadyMessage = WM_USER + 1;
// How long an open waits for the new thread's queue.
constexpr std::chrono::milliseconds QUEUE_READY_WAIT{5000};

DWORD waitMs(std::chrono::milliseconds wait) { return static_cast<DWORD>(wait.count()); }

}  // namespace

struct VisionAcquisitionThread::Native {
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    // Set before the thread is told to quit: a thread whose queue did not
    // exist yet when WM_QUIT was posted ends before it makes one.
    std::atomic<bool> quit{false};

    // Asked without a wait: the thread's routine returns 0, never STILL_ACTIVE.
    bool ended() const {
        DWORD code = STILL_ACTIVE;
        return GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
    }
    // Posts WM_QUIT until its queue takes it or the thread has ended,
    // measured by the clock against `bound`; then waits out what is left.
    bool quitWithin(std::chrono::milliseconds bound);
    void closeHandle() {
        CloseHandle(thread);
        thread = nullptr;
        threadId = 0;
    }
    static DWORD WINAPI entry(LPVOID owner);
};

bool VisionAcquisitionThread::Native::quitWithin(std::chrono::milliseconds bound) {
    quit = true;
    const Clock::time_point deadline = Clock::now() + bound;
    while (!PostThreadMessageA(threadId, WM_QUIT, 0, 0)) {
        if (ended()) return true;
        if (Clock::now() >= deadline) return false;
        WaitForSingleObject(thread, 1);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return WaitForSingleObject(thread, waitMs(std::max(left, std::chrono::milliseconds(0)))) == WAIT_OBJECT_0;
}

DWORD WINAPI VisionAcquisitionThread::Native::entry(LPVOID argument) {
    auto* owner = static_cast<VisionAcquisitionThread*>(argument);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    MSG message;
    while (!owner->_native->quit && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message != kStartMessage) continue;
        // The newest acquisition: a stop and a start that both came before
        // this message leave it. One run at least, active or not.
        owner->runAcquisition(owner->_acquisition.serial());
    }
    return 0;
}

VisionAcquisitionThread::VisionAcquisitionThread(imaqkit::IAdaptor& host, VisionFrameLoop& loop,
                                                 VisionAcquisitionFlag& acquisition, const char* deviceName)
    : _host(host), _loop(loop), _acquisition(acquisition), _device_name(deviceName), _native(new Native) {}

VisionAcquisitionThread::~VisionAcquisitionThread() = default;

bool VisionAcquisitionThread::isCurrent() const {
    return _native->thread != nullptr && GetCurrentThreadId() == _native->threadId;
}

bool VisionAcquisitionThread::startOnOpen(Notices& notices) {
    _native->quit = false;
    _native->thread = CreateThread(nullptr, 0, &Native::entry, this, 0, &_native->threadId);
    if (_native->thread == nullptr) return false;  // the open fails silently
    // The thread has no queue until its first GetMessageA; once this post is
    // accepted, every later start message reaches it. The wait is measured
    // by the clock: a Sleep(1) lasts a whole timer period (15.6 ms by default).
    const Clock::time_point deadline = Clock::now() + QUEUE_READY_WAIT;
    while (!PostThreadMessageA(_native->threadId, kQueueReadyMessage, 0, 0)) {
        if (_native->ended()) {
            _native->closeHandle();
            notices.push_back({true, std::string("[") + _device_name +
                                         "]: The acquisition thread ended before it could take messages; the "
                                         "device is not opened."});
            return false;
        }
        if (Clock::now() >= deadline) {
            // Left to the next close or the adaptor's end: the thread never
            // touches the pipeline before a start message, and it ends once
            // told to quit, queue or not.
            _native->quit = true;
            notices.push_back({true, std::string("[") + _device_name +
                                         "]: The acquisition thread took no message within " +
                                         std::to_string(QUEUE_READY_WAIT.count()) + " ms; the device is not opened."});
            return false;
        }
        Sleep(1);
    }
    return true;
}

VisionAcquisitionThread::Start VisionAcquisitionThread::start() {
    _acquisition.setActive(true);
    // The open made sure the queue exists, so the post cannot be lost. On the
    // thread itself (a host answering a restart at once) it waits in the
    // queue until the acquisition in progress has returned.
    PostThreadMessageA(_native->threadId, kStartMessage, 0, 0);
    return Start::Started;
}

void VisionAcquisitionThread::stop() {
    // The thread leaves its acquisition at its next look at the flag.
    _acquisition.setActive(false);
}

bool VisionAcquisitionThread::endOnClose(Notices& notices) {
    if (_native->thread == nullptr) return true;
    // A close while an acquisition runs: without this the frame loop would
    // go on for as long as the host has frames pending and never see WM_QUIT.
    _acquisition.setActive(false);
    if (isCurrent()) {
        notices.push_back({true, std::string("[") + _device_name +
                                     "]: The device cannot be closed from its own acquisition thread; the "
                                     "connection stays open."});
        return false;
    }
    if (!_native->quitWithin(END_WAIT)) {
        notices.push_back({false, std::string("The acquisition thread of ") + _device_name + " did not end within " +
                                      std::to_string(END_WAIT.count()) +
                                      " ms of the close; waiting for it before the connection is released."});
        if (WaitForSingleObject(_native->thread, waitMs(END_GRACE)) != WAIT_OBJECT_0) {
            // The pipeline must outlive the thread, so nothing is released.
            notices.push_back({true, std::string("[") + _device_name + "]: The acquisition thread has not ended " +
                                         std::to_string((END_WAIT + END_GRACE).count()) +
                                         " ms after the close; the connection stays open and the device is not "
                                         "closed."});
            return false;
        }
    }
    _native->closeHandle();
    return true;
}

void VisionAcquisitionThread::endForGood(Notices& notices) {
    if (_native->thread == nullptr || isCurrent()) return;
    _acquisition.setActive(false);
    if (!_native->quitWithin(END_WAIT)) {
        notices.push_back({false, std::string("The acquisition thread of ") + _device_name + " did not end within " +
                                      std::to_string(END_WAIT.count()) +
                                      " ms; waiting for it before the adaptor goes."});
        // Once its queue has taken WM_QUIT the thread ends as soon as its
        // bounded work allows; a thread that has no queue yet sees the quit
        // mark before it makes one, or takes a later post.
        while (!_native->ended()) {
            if (PostThreadMessageA(_native->threadId, WM_QUIT, 0, 0)) {
                WaitForSingleObject(_native->thread, INFINITE);
                break;
            }
            Sleep(1);
        }
    }
    _native->closeHandle();
}

}  // namespace vision
