// Scoped holder on a critical section. It remembers whether it holds the
// section, so a second enter returns at once and a stray leave is a no-op.
#pragma once

#include <atomic>
#include <cstdint>

#include "imaqkit/CriticalSection.h"

namespace standin {

class AutoCriticalSection : public imaqkit::IAutoCriticalSection {
public:
    AutoCriticalSection(imaqkit::ICriticalSection* section, bool enterNow);
    ~AutoCriticalSection() override;

    void enter() override;
    void leave() override;

    // Serial of the section, 0 for a section that is not the host's.
    static std::uint64_t serialOf(imaqkit::ICriticalSection* section);

private:
    void acquire();
    void release();

    imaqkit::ICriticalSection* const _section;
    std::atomic<bool> _held{false};
};

}  // namespace standin
