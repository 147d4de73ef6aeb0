#include "CriticalSection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Journal.h"
#include "KnobRegistry.h"
#include "MessageLog.h"

namespace standin {

CriticalSection::CriticalSection(std::uint64_t serial) : _serial(serial) {}

CriticalSection::~CriticalSection() {
    bool held;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        held = _owner != std::thread::id();
    }
    if (held) {
        MessageLog::hostError("standin:criticalSection:deletedWhileHeld",
                              "Critical section %llu was deleted while a thread held it.",
                              static_cast<unsigned long long>(_serial));
    }
    Journal::note("deleteCriticalSection " + std::to_string(_serial));
}

std::uint64_t CriticalSection::nextSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

void CriticalSection::enter() {
    Journal::note("enter");
    lock();
}

void CriticalSection::leave() {
    Journal::note("leave");
    unlock();
}

bool CriticalSection::lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(_mutex);
    if (_owner == self) {
        guard.unlock();
        if (KnobRegistry::instance().hostKind().nonRecursiveSections) {
            // A real section would hang here for ever; a test must fail, not hang.
            std::fprintf(stderr,
                         "stand-in host: a thread entered critical section %llu, which it already holds; a "
                         "non-recursive section deadlocks here.\n",
                         static_cast<unsigned long long>(_serial));
            std::fflush(stderr);
            std::abort();
        }
        MessageLog::hostError("standin:criticalSection:reentered",
                              "A thread entered critical section %llu, which it already holds; "
                              "the section is not recursive.",
                              static_cast<unsigned long long>(_serial));
        return false;
    }
    _released.wait(guard, [this] { return _owner == std::thread::id(); });
    _owner = self;
    return true;
}

void CriticalSection::unlock() {
    std::unique_lock<std::mutex> guard(_mutex);
    if (_owner != std::this_thread::get_id()) {
        guard.unlock();
        MessageLog::hostError("standin:criticalSection:notHeld",
                              "A thread left critical section %llu, which it does not hold.",
                              static_cast<unsigned long long>(_serial));
        return;
    }
    _owner = std::thread::id();
    guard.unlock();
    // One wake-up is enough, since only one waiter can become the owner.
    _released.notify_one();
}

}  // namespace standin
