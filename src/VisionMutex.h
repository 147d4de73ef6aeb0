// A mutex that clang's thread-safety analysis knows (-Wthread-safety), so
// that the compiler checks every field marked VISION_GUARDED_BY it is used
// only while it is held. It is taken through VisionMutexLocker; a thread
// waits for a change under it with VisionConditionVariable.
#pragma once

#include <mutex>

#include "VisionThreadSafety.h"

namespace vision {

template <typename Mutex>
class VisionMutexLocker;

class VISION_CAPABILITY("mutex") VisionMutex {
public:
    VisionMutex() = default;
    VisionMutex(const VisionMutex&) = delete;
    VisionMutex& operator=(const VisionMutex&) = delete;

    void lock() VISION_ACQUIRE();
    void unlock() VISION_RELEASE();

private:
    template <typename Mutex>
    friend class VisionMutexLocker;  // the waits of a condition variable need the native lock

    using Native = std::mutex;
    Native _mutex;
};

}  // namespace vision
