#include "VisionRecursiveMutex.h"

void VisionRecursiveMutex::lock() { _mutex.lock(); }

void VisionRecursiveMutex::unlock() { _mutex.unlock(); }
