// What the acquisition thread does, the same on both thread models.
#include "VisionAcquisitionThread.h"

#include "VisionMutexLocker.h"

namespace vision {

constexpr std::chrono::milliseconds VisionAcquisitionThread::END_WAIT;
constexpr std::chrono::milliseconds VisionAcquisitionThread::END_GRACE;

void VisionAcquisitionThread::runAcquisition(std::uint64_t serial) {
    try {
        while (_loop.acquire(serial) == VisionFrameLoop::Ending::RestartWanted) {
            if (!requestRestart(serial)) break;
            // A host answering from a thread of its own: until it stops this
            // acquisition, frames of the new size keep coming.
        }
    } catch (...) {
        // An error call of the host's that does not return unwinds to here,
        // the boundary of a thread the host does not know: the acquisition
        // ends, as after any failure of the frame loop.
        if (_acquisition.isActive(serial)) _acquisition.setActive(false);
    }
    _loop.endAcquisition();
}

bool VisionAcquisitionThread::requestRestart(std::uint64_t serial) {
    {
        VisionMutexLocker lock(_requests_mutex);
        if (!_acquisition.isActive(serial)) return false;
        _in_requests = true;
    }
    // Nothing is held here, so a host may answer on this thread: its stop and
    // start then end this acquisition, and the loop with it.
    imaqkit::IAdaptorManager* manager = _host.getAdaptorManager();
    try {
        manager->requestStop();
        manager->requestStart();
    } catch (...) {
        VisionMutexLocker lock(_requests_mutex);
        _in_requests = false;
        throw;
    }
    VisionMutexLocker lock(_requests_mutex);
    _in_requests = false;
    return _acquisition.isActive(serial);
}

bool VisionAcquisitionThread::inRequests() {
    VisionMutexLocker lock(_requests_mutex);
    return _in_requests;
}

}  // namespace vision
