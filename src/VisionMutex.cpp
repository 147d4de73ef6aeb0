#include "VisionMutex.h"

namespace vision {

void VisionMutex::lock() { _mutex.lock(); }

void VisionMutex::unlock() { _mutex.unlock(); }

}  // namespace vision
