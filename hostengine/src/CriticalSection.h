// A plain (non-recursive) lock, as the host hands it to adaptors. Misuse that
// would deadlock or corrupt a real mutex (entering a section one already
// holds, leaving one held by another thread) is reported and refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "imaqkit/CriticalSection.h"

namespace standin {

class CriticalSection : public imaqkit::ICriticalSection {
public:
    explicit CriticalSection(std::uint64_t serial);
    ~CriticalSection() override;

    void enter() override;
    void leave() override;

    // The same, for holders: not journalled as the adaptor's own calls.
    // lock() answers false when the calling thread already holds the section.
    bool lock();
    void unlock();

    std::uint64_t serial() const { return _serial; }
    // A fresh serial number: 1, 2, ... in creation order.
    static std::uint64_t nextSerial();

private:
    const std::uint64_t _serial;
    std::mutex _mutex;
    std::condition_variable _released;
    std::thread::id _owner;  // default id: nobody
};

}  // namespace standin
