#include "VisionAcquisitionFlag.h"

namespace vision {

bool VisionAcquisitionFlag::isActive() const {
    VisionSectionLock lock(_active_section);
    return _acquisition_active;
}

void VisionAcquisitionFlag::setActive(bool active) {
    VisionSectionLock lock(_active_section);
    _acquisition_active = active;
    if (active) ++_acquisition_serial;
    _active_serial.store(active ? _acquisition_serial : 0, std::memory_order_release);
}

std::uint64_t VisionAcquisitionFlag::serial() const {
    VisionSectionLock lock(_active_section);
    return _acquisition_serial;
}

bool VisionAcquisitionFlag::isActive(std::uint64_t serial) const {
    VisionSectionLock lock(_active_section);
    return _acquisition_active && _acquisition_serial == serial;
}

}  // namespace vision
