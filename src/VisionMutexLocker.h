// The scoped hold on a VisionMutex or a VisionRecursiveMutex, as clang's
// thread-safety analysis knows it: the mutex is held from the locker's
// construction to its end (or between lock and unlock).
//
//     VisionMutexLocker lock(_mutex);
#pragma once

#include <mutex>

#include "VisionThreadSafety.h"

namespace vision {

class VisionConditionVariable;

template <typename Mutex>
class VISION_SCOPED_CAPABILITY VisionMutexLocker {
public:
    explicit VisionMutexLocker(Mutex& mutex) VISION_ACQUIRE(mutex) : _lock(mutex._mutex) {}
    ~VisionMutexLocker() VISION_RELEASE() = default;
    VisionMutexLocker(const VisionMutexLocker&) = delete;
    VisionMutexLocker& operator=(const VisionMutexLocker&) = delete;

    void lock() VISION_ACQUIRE() { _lock.lock(); }
    void unlock() VISION_RELEASE() { _lock.unlock(); }

private:
    friend class VisionConditionVariable;

    std::unique_lock<typename Mutex::Native> _lock;
};

}  // namespace vision
