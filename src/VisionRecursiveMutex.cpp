#include "VisionRecursiveMutex.h"

namespace vision {

void VisionRecursiveMutex::lock() { _mutex.lock(); }

void VisionRecursiveMutex::unlock() { _mutex.unlock(); }

}  // namespace vision
