/*
 * Tracks in one atomic flag whether this holder has the section, and locks or unlocks only when
 * the flag calls for it. The host's own sections go through lock and unlock, which skip the
 * journal; others go through their virtual enter and leave.
 */
#include "AutoCriticalSection.h"

#include <string>

#include "CriticalSection.h"
#include "Journal.h"

namespace standin {

AutoCriticalSection::AutoCriticalSection(imaqkit::ICriticalSection* section, bool enterNow) : _section(section) {
    if (enterNow) acquire();
}

AutoCriticalSection::~AutoCriticalSection() {
    release();
    Journal::note("deleteAutoCriticalSection " + std::to_string(serialOf(_section)));
}

std::uint64_t AutoCriticalSection::serialOf(imaqkit::ICriticalSection* section) {
    auto* own = dynamic_cast<CriticalSection*>(section);
    return own != nullptr ? own->serial() : 0;
}

void AutoCriticalSection::enter() {
    Journal::note("enter");
    acquire();
}

void AutoCriticalSection::leave() {
    Journal::note("leave");
    release();
}

void AutoCriticalSection::acquire() {
    if (_held.load()) return;
    if (auto* own = dynamic_cast<CriticalSection*>(_section)) {
        // The flag stays false after a refusal, so the destructor will not unlock what this holder
        // never took.
        if (!own->lock()) return;  // reported by the section
    } else {
        _section->enter();
    }
    _held.store(true);
}

void AutoCriticalSection::release() {
    // Reads and clears in one step, so of two releases only one unlocks.
    if (!_held.exchange(false)) return;
    if (auto* own = dynamic_cast<CriticalSection*>(_section)) {
        own->unlock();
    } else {
        _section->leave();
    }
}

}  // namespace standin
