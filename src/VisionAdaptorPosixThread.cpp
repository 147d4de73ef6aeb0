// POSIX thread model: one acquisition thread per acquisition, created by
// startCapture and joined by stopCapture.
#include <pthread.h>

#include "VisionAdaptor.h"

bool VisionAdaptor::startThreadOnOpen() { return true; }

void VisionAdaptor::joinSendThread() {
    if (!_send_thread_joinable) return;
    pthread_join(_send_thread, nullptr);
    _send_thread_joinable = false;
    _send_thread = pthread_t();
}

// Normally stopCapture has joined the thread already. One that still runs
// here (a close that no stop preceded, or a host whose stop request has not
// reached stopCapture before the adaptor goes) would pull from the appsink
// that the caller is about to free, so it is ended first.
bool VisionAdaptor::endThreadOnClose() {
    if (_send_thread_joinable) setAcquisitionActive(false);
    joinSendThread();
    return true;
}

bool VisionAdaptor::startCapture() {
    if (!getAdaptorManager()->deviceIsOpen()) return false;
    // After a failed thread creation freed the pipeline the host may still
    // count the device as open; there is nothing to pull from then.
    if (!pipelineIsOpen()) return false;
    // A thread that ended by itself (its frame buffer could not be had) and
    // that no stop joined is joined now, before its handle is reused.
    joinSendThread();
    setAcquisitionActive(true);
    if (pthread_create(&_send_thread, nullptr, &VisionAdaptor::sendThread, this) == 0) {
        _send_thread_joinable = true;
        return true;
    }
    stopAndFreePipeline();
    return false;
}

bool VisionAdaptor::stopCapture() {
    const bool acquiring = getAdaptorManager()->deviceIsAcquiring();
    // Whatever the host says, a thread of ours stops here: a host that counts
    // an acquisition that completed on its own as stopped must not leave the
    // thread running, to be joined by the next start for ever.
    setAcquisitionActive(false);
    joinSendThread();
    if (!acquiring) return true;
    _stop_requested = true;
    // Returns once the acquisition thread no longer works on a frame.
    VisionSectionLock wait(_driver_section);
    return true;
}

void* VisionAdaptor::sendThread(void* adaptor) {
    static_cast<VisionAdaptor*>(adaptor)->_frame_loop.acquire();
    return nullptr;
}
