#include "VisionMutex.h"

void VisionMutex::lock() { _mutex.lock(); }

void VisionMutex::unlock() { _mutex.unlock(); }
