#include "VisionSettings.h"

VisionSettings::Values VisionSettings::values() const {
    VisionMutexLocker lock(_mutex);
    return _values;
}
