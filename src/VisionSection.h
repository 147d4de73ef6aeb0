// One of the host's critical sections, as a lock that clang's thread-safety
// analysis knows, and the scoped hold on it (VisionSectionLock) through which
// the plug-in takes it: a host holder, as the host's kit wants its sections
// taken.
//
// A section comes from the host once (create) and goes back to it once
// (destroy, or with the object). The plug-in never runs without one: create
// fails when the host has none to give.
#pragma once

#include <memory>

#include "VisionThreadSafety.h"
#include "imaqkit.h"

namespace vision {

class VISION_CAPABILITY("host critical section") VisionSection {
public:
    VisionSection() = default;
    ~VisionSection() = default;
    VisionSection(const VisionSection&) = delete;
    VisionSection& operator=(const VisionSection&) = delete;

    // Asks the host for the section; false when it gives none.
    bool create();
    // Hands the section back to the host (nothing when there is none).
    void destroy();
    imaqkit::ICriticalSection* host() const { return _section.get(); }

private:
    std::unique_ptr<imaqkit::ICriticalSection> _section;
};

class VISION_SCOPED_CAPABILITY VisionSectionLock {
public:
    explicit VisionSectionLock(VisionSection& section) VISION_ACQUIRE(section);
    ~VisionSectionLock() VISION_RELEASE();
    VisionSectionLock(const VisionSectionLock&) = delete;
    VisionSectionLock& operator=(const VisionSectionLock&) = delete;

    // Leaves the section until the next enter, e.g. between two frame cycles,
    // so that a thread waiting for it gets it in between.
    void leave() VISION_RELEASE();
    void enter() VISION_ACQUIRE();

private:
    // The host's holder; when the host gives none, the section itself is
    // entered and left, so the lock holds either way.
    std::unique_ptr<imaqkit::IAutoCriticalSection> _holder;
    imaqkit::ICriticalSection* _section;
    bool _held = true;
};

}  // namespace vision
