// A condition variable whose waits take a VisionMutexLocker, so that what
// the waiter reads before and after its wait stays under the mutex the
// analysis knows. A wait may end without a notification: the waiter checks
// its condition again, under the lock.
#pragma once

#include <chrono>
#include <condition_variable>

#include "VisionMutex.h"
#include "VisionMutexLocker.h"

namespace vision {

class VisionConditionVariable {
public:
    VisionConditionVariable() = default;
    VisionConditionVariable(const VisionConditionVariable&) = delete;
    VisionConditionVariable& operator=(const VisionConditionVariable&) = delete;

    void notifyAll();
    // Leaves the mutex while it waits and holds it again on return; false
    // once `deadline` has passed.
    bool waitUntil(VisionMutexLocker<VisionMutex>& locker, std::chrono::steady_clock::time_point deadline);

private:
    std::condition_variable _condition;
};

}  // namespace vision
