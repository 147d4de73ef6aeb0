// POSIX thread model: one acquisition thread per acquisition, created by
// startCapture and joined by stopCapture.
#include <pthread.h>

#include <chrono>
#include <memory>
#include <thread>

#include "VisionAdaptor.h"

bool VisionAdaptor::startThreadOnOpen() { return true; }

// Normally stopCapture has joined the thread already. One that still runs
// here (a close that no stop preceded, or a host whose stop request has not
// reached stopCapture before the adaptor goes) would pull from the appsink
// that the caller is about to free, so it is ended first.
void VisionAdaptor::endThreadOnClose() {
    if (!_send_thread_joinable) return;
    setAcquisitionActive(false);
    pthread_join(_send_thread, nullptr);
    _send_thread_joinable = false;
    _send_thread = pthread_t();
}

bool VisionAdaptor::startCapture() {
    if (!getAdaptorManager()->deviceIsOpen()) return false;
    // After a failed thread creation freed the pipeline the host may still
    // count the device as open; there is nothing to pull from then.
    if (!_pipeline.isOpen()) return false;
    // A thread that ended by itself (its frame buffer could not be had) and
    // that no stop joined is joined now, before its handle is reused.
    if (_send_thread_joinable) {
        pthread_join(_send_thread, nullptr);
        _send_thread_joinable = false;
    }
    setAcquisitionActive(true);
    if (pthread_create(&_send_thread, nullptr, &VisionAdaptor::sendThread, this) == 0) {
        _send_thread_joinable = true;
        return true;
    }
    stopAndFreePipeline();
    return false;
}

bool VisionAdaptor::stopCapture() {
    if (!getAdaptorManager()->deviceIsAcquiring()) return true;
    setAcquisitionActive(false);
    _stop_requested = true;
    if (_send_thread_joinable) {
        pthread_join(_send_thread, nullptr);
        _send_thread_joinable = false;
        _send_thread = pthread_t();
    }
    // Returns once the acquisition thread no longer works on a frame.
    HolderPtr holder(imaqkit::createAutoCriticalSection(_driver_section.get(), true));
    if (holder) holder->leave();
    return true;
}

namespace {

// Between two checks of the host while nothing is pending (a manual trigger
// not yet given, the host busy): short enough that a trigger is answered
// within about a millisecond, long enough that waiting costs next to nothing.
constexpr std::chrono::microseconds IDLE_WAIT{900};

}  // namespace

void* VisionAdaptor::sendThread(void* adaptor) {
    VisionAdaptor* self = static_cast<VisionAdaptor*>(adaptor);
    imaqkit::IAdaptorManager* manager = self->getAdaptorManager();
    sendFrame(self);
    while (self->isAcquisitionActive()) {
        // Only the two cheapest checks while waiting: a run takes the driver
        // section and reads the geometry, which nobody needs until a frame is.
        if (manager->acquisitionPending())
            sendFrame(self);
        else
            std::this_thread::sleep_for(IDLE_WAIT);
    }
    self->endAcquisition();
    return nullptr;
}
