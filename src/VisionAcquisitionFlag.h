// Whether the adaptor's acquisition is active, shared by the host's threads
// (startCapture, stopCapture, closeDevice) and the acquisition thread, and
// which acquisition it is: every start begins a new one, so that a frame-loop
// run can tell that the acquisition it served has ended even when a stop and
// the next start both fell between two of its cycles.
#pragma once

#include <atomic>
#include <cstdint>

#include "VisionSection.h"
#include "VisionThreadSafety.h"

namespace vision {

class VisionAcquisitionFlag {
public:
    VisionAcquisitionFlag() = default;
    VisionAcquisitionFlag(const VisionAcquisitionFlag&) = delete;
    VisionAcquisitionFlag& operator=(const VisionAcquisitionFlag&) = delete;

    // The section that guards the flag; false when the host gives none.
    bool createSection() { return _active_section.create(); }
    void destroySection() { _active_section.destroy(); }

    bool isActive() const VISION_EXCLUDES(_active_section);
    // Setting it active starts a new acquisition.
    void setActive(bool active) VISION_EXCLUDES(_active_section);
    std::uint64_t serial() const VISION_EXCLUDES(_active_section);
    // Active, and still the acquisition `serial` names.
    bool isActive(std::uint64_t serial) const VISION_EXCLUDES(_active_section);
    // The same, without the section: for a thread that looks again and
    // again while it waits (a section held for each look costs the host a
    // holder each time). It sees a change no later than its next look.
    bool stillActive(std::uint64_t serial) const {
        return serial != 0 && _active_serial.load(std::memory_order_acquire) == serial;
    }

private:
    // This section protects _acquisition_active and _acquisition_serial, and
    // nothing else; it is held for one read or write.
    mutable VisionSection _active_section;
    bool _acquisition_active VISION_GUARDED_BY(_active_section) = false;
    std::uint64_t _acquisition_serial VISION_GUARDED_BY(_active_section) = 0;
    std::atomic<std::uint64_t> _active_serial{0};  // the serial while active, else 0; written under the section
};

}  // namespace vision
