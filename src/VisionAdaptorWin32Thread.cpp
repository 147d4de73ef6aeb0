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
const DWORD kThreadEndTimeoutMs = 10000;

DWORD WINAPI sendThreadEntry(LPVOID adaptor) {
    VisionAdaptor::sendThread(adaptor);
    return 0;
}

}  // namespace

bool VisionAdaptor::startCapture() {
    if (!getAdaptorManager()->deviceIsOpen()) return false;
    setAcquisitionActive(true);
    // openDevice made sure the queue exists, so the post cannot be lost.
    PostThreadMessageA(_send_thread_id, kStartMessage, 0, 0);
    return true;
}

bool VisionAdaptor::stopCapture() {
    if (!getAdaptorManager()->deviceIsAcquiring()) return true;
    setAcquisitionActive(false);
    _stop_requested = true;
    // The frame loop holds the driver section while it works a frame; taking
    // it once waits for that work to finish.
    HolderPtr holder(imaqkit::createAutoCriticalSection(_driver_section.get(), true));
    if (holder) holder->leave();
    return true;
}

void* VisionAdaptor::sendThread(void* adaptor) {
    auto* self = static_cast<VisionAdaptor*>(adaptor);
    imaqkit::IAdaptorManager* manager = self->getAdaptorManager();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message != kStartMessage) continue;
        // A run also ends while the host has nothing pending, e.g. before a
        // manual trigger; the acquisition itself lasts until stopCapture or a
        // close clears the flag, and frames must flow once the trigger comes.
        sendFrame(self);
        while (self->isAcquisitionActive()) {
            // Time-critical priority: never spin while the host has nothing
            // pending, and only the two cheapest checks while waiting.
            if (manager->acquisitionPending())
                sendFrame(self);
            else
                Sleep(1);
        }
        self->endAcquisition();
    }
    return nullptr;
}

bool VisionAdaptor::startThreadOnOpen() {
    _send_thread = CreateThread(nullptr, 0, sendThreadEntry, this, 0, &_send_thread_id);
    if (_send_thread == nullptr) return false;  // openDevice frees the pipeline
    // The thread has no queue until its first GetMessageA; once this post is
    // accepted, every later start message reaches it.
    while (!PostThreadMessageA(_send_thread_id, kQueueReadyMessage, 0, 0)) Sleep(1);
    return true;
}

void VisionAdaptor::endThreadOnClose() {
    if (_send_thread == nullptr) return;
    // A close while an acquisition runs: without this the frame loop would
    // go on for as long as the host has frames pending and never see WM_QUIT.
    setAcquisitionActive(false);
    PostThreadMessageA(_send_thread_id, WM_QUIT, 0, 0);
    if (WaitForSingleObject(_send_thread, kThreadEndTimeoutMs) == WAIT_TIMEOUT) {
        // The pipeline must outlive the thread. Its pull is bounded, so it
        // does end; until then nothing it uses may be freed.
        imaqkit::adaptorWarn(vision::CLOSE_DEVICE_ID,
                             "The acquisition thread of %s did not end within %d ms of the close; waiting for it "
                             "before the connection is released.",
                             deviceName(), static_cast<int>(kThreadEndTimeoutMs));
        WaitForSingleObject(_send_thread, INFINITE);
    }
    CloseHandle(_send_thread);
    _send_thread = nullptr;
}
