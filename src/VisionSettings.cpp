#include "VisionSettings.h"

namespace vision {

VisionSettings::Values VisionSettings::values() const {
    VisionMutexLocker lock(_mutex);
    return _values;
}

}  // namespace vision
