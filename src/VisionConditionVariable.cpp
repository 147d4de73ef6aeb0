#include "VisionConditionVariable.h"

namespace vision {

void VisionConditionVariable::notifyAll() { _condition.notify_all(); }

bool VisionConditionVariable::waitUntil(VisionMutexLocker<VisionMutex>& locker,
                                        std::chrono::steady_clock::time_point deadline) {
    return _condition.wait_until(locker._lock, deadline) == std::cv_status::no_timeout;
}

}  // namespace vision
