// A mutex that the thread holding it may take again, as clang's
// thread-safety analysis knows it (taken through VisionMutexLocker). The
// analysis checks what it guards as for VisionMutex; it does not follow a
// thread that takes it again from a call it cannot see (a host's callback).
#pragma once

#include <mutex>

#include "VisionThreadSafety.h"

namespace vision {

template <typename Mutex>
class VisionMutexLocker;

class VISION_CAPABILITY("mutex") VisionRecursiveMutex {
public:
    VisionRecursiveMutex() = default;
    VisionRecursiveMutex(const VisionRecursiveMutex&) = delete;
    VisionRecursiveMutex& operator=(const VisionRecursiveMutex&) = delete;

    void lock() VISION_ACQUIRE();
    void unlock() VISION_RELEASE();

private:
    template <typename Mutex>
    friend class VisionMutexLocker;

    using Native = std::recursive_mutex;
    Native _mutex;
};

}  // namespace vision
