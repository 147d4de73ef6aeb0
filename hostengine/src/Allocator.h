// The host allocator behind imaqkit::imaqmalloc / imaqfree. It knows every
// live block, so a double or foreign free is counted instead of corrupting
// the heap, and a leak shows as a live-block count that does not return.
// A released block is overwritten before it goes back to the heap, so that
// an object used after the host freed it fails loudly instead of reading
// what it left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "standin/Diagnostics.h"

namespace standin {

class Allocator {
public:
    // What a released block is filled with.
    static constexpr unsigned char RELEASED_BYTE = 0xDB;

    static Allocator& instance();

    // Null when the failure knob says so.
    void* allocate(std::size_t size);
    // Null is ignored; a block that is not live is counted and left alone.
    void release(void* block);
    bool isLive(const void* block) const;

    AllocatorStats stats() const;
    void setAllocationsBeforeFailure(std::int64_t count);
    std::int64_t allocationsBeforeFailure() const;

private:
    Allocator() = default;

    mutable std::mutex _mutex;
    std::unordered_map<const void*, std::size_t> _live;  // block -> size
    AllocatorStats _stats;
    std::int64_t _allocationsBeforeFailure = -1;
};

}  // namespace standin
