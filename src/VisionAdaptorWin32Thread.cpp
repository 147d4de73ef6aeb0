// Win32 thread model: one message-driven acquisition thread per opened
// device. openDevice starts it, closeDevice ends it; startCapture and
// stopCapture only start and stop its frame loop, so the thread outlives
// stop and start.
#include "VisionAdaptor.h"
#include "VisionConstants.h"

namespace {

// Thread messages; there is no window.
const UINT kStartMessage = WM_USER;
const UINT kQueueReadyMessage = WM_USER + 1;
// How long an open waits for the new thread's queue.
const DWORD kQueueReadyTimeoutMs = 5000;
// How long a close waits for the thread before it says so, and then before it
// gives up on this close.
const DWORD kThreadEndTimeoutMs = 10000;
const DWORD kThreadEndGraceMs = 20000;

DWORD WINAPI sendThreadEntry(LPVOID adaptor) {
    VisionAdaptor::sendThread(adaptor);
    return 0;
}

bool hasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

}  // namespace

bool VisionAdaptor::startCapture() {
    if (!getAdaptorManager()->deviceIsOpen()) return false;
    setAcquisitionActive(true);
    // openDevice made sure the queue exists, so the post cannot be lost.
    PostThreadMessageA(_send_thread_id, kStartMessage, 0, 0);
    return true;
}

bool VisionAdaptor::stopCapture() {
    const bool acquiring = getAdaptorManager()->deviceIsAcquiring();
    // Whatever the host says, the frame loop stops here.
    setAcquisitionActive(false);
    if (!acquiring) return true;
    _stop_requested = true;
    // The frame loop holds the driver section while it works a frame; taking
    // it once waits for that work to finish.
    VisionSectionLock wait(_driver_section);
    return true;
}

void* VisionAdaptor::sendThread(void* adaptor) {
    auto* self = static_cast<VisionAdaptor*>(adaptor);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == kStartMessage) self->_frame_loop.acquire();
    }
    return nullptr;
}

bool VisionAdaptor::startThreadOnOpen() {
    _send_thread = CreateThread(nullptr, 0, sendThreadEntry, this, 0, &_send_thread_id);
    if (_send_thread == nullptr) return false;  // openDevice frees the pipeline
    // The thread has no queue until its first GetMessageA; once this post is
    // accepted, every later start message reaches it.
    DWORD waited = 0;
    while (!PostThreadMessageA(_send_thread_id, kQueueReadyMessage, 0, 0)) {
        if (hasEnded(_send_thread)) {
            imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID,
                                  "[%s]: The acquisition thread ended before it could take messages; the device is "
                                  "not opened.",
                                  deviceName());
            CloseHandle(_send_thread);
            _send_thread = nullptr;
            return false;
        }
        if (waited >= kQueueReadyTimeoutMs) {
            // Left to the close: the thread never touches the pipeline before a
            // start message, and ends with the WM_QUIT that the close posts.
            imaqkit::adaptorError(this, vision::OPEN_DEVICE_ID,
                                  "[%s]: The acquisition thread took no message within %d ms; the device is not "
                                  "opened.",
                                  deviceName(), static_cast<int>(kQueueReadyTimeoutMs));
            return false;
        }
        Sleep(1);
        ++waited;
    }
    return true;
}

bool VisionAdaptor::endThreadOnClose() {
    if (_send_thread == nullptr) return true;
    // A close while an acquisition runs: without this the frame loop would
    // go on for as long as the host has frames pending and never see WM_QUIT.
    setAcquisitionActive(false);
    PostThreadMessageA(_send_thread_id, WM_QUIT, 0, 0);
    if (WaitForSingleObject(_send_thread, kThreadEndTimeoutMs) == WAIT_TIMEOUT) {
        imaqkit::adaptorWarn(vision::CLOSE_DEVICE_ID,
                             "The acquisition thread of %s did not end within %d ms of the close; waiting for it "
                             "before the connection is released.",
                             deviceName(), static_cast<int>(kThreadEndTimeoutMs));
        if (WaitForSingleObject(_send_thread, kThreadEndGraceMs) == WAIT_TIMEOUT) {
            // The pipeline must outlive the thread, so nothing is released.
            imaqkit::adaptorError(this, vision::CLOSE_DEVICE_ID,
                                  "[%s]: The acquisition thread has not ended %d ms after the close; the connection "
                                  "stays open and the device is not closed.",
                                  deviceName(), static_cast<int>(kThreadEndTimeoutMs + kThreadEndGraceMs));
            return false;
        }
    }
    CloseHandle(_send_thread);
    _send_thread = nullptr;
    return true;
}
