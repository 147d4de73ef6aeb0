#include "VisionSection.h"

namespace vision {

bool VisionSection::create() {
    _section.reset(imaqkit::createCriticalSection());
    return _section != nullptr;
}

void VisionSection::destroy() { _section.reset(); }

VisionSectionLock::VisionSectionLock(VisionSection& section)
    : _holder(imaqkit::createAutoCriticalSection(section.host(), true)), _section(section.host()) {
    if (!_holder && _section != nullptr) _section->enter();
}

VisionSectionLock::~VisionSectionLock() {
    if (_holder) {
        _holder.reset();  // the host's holder leaves the section if it holds it
        return;
    }
    // Without a holder, `_held` keeps a section already given up by leave() from being left a
    // second time.
    if (_section != nullptr && _held) _section->leave();
}

void VisionSectionLock::enter() {
    if (_holder)
        _holder->enter();
    else if (_section != nullptr)
        _section->enter();
    _held = true;
}

void VisionSectionLock::leave() {
    if (_holder)
        _holder->leave();
    else if (_section != nullptr)
        _section->leave();
    _held = false;
}

}  // namespace vision
