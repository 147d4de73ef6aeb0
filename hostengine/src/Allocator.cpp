/*
 * Wraps malloc and free with a table from block address to size, which is how release tells a live
 * block from one it must not free. One mutex guards the table, the counters and the failure
 * countdown, so they change in step.
 */
#include "Allocator.h"

#include <cstdlib>
#include <cstring>

namespace standin {

Allocator& Allocator::instance() {
    // Never destroyed: adaptor objects may be released during process exit,
    // after static destructors have run.
    static Allocator* allocator = new Allocator();
    return *allocator;
}

void* Allocator::allocate(std::size_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_allocationsBeforeFailure == 0) return nullptr;
    // A request for zero bytes still gets one, so null is left to mean failure.
    const std::size_t bytes = size == 0 ? 1 : size;
    void* block = std::malloc(bytes);
    if (block == nullptr) return nullptr;
    // Counts down only on success: from 2, two calls succeed and the third finds 0 and returns
    // null. At -1 it never moves.
    if (_allocationsBeforeFailure > 0) --_allocationsBeforeFailure;
    _live.emplace(block, bytes);
    ++_stats.allocations;
    ++_stats.liveBlocks;
    return block;
}

void Allocator::release(void* block) {
    if (block == nullptr) return;
    std::size_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _live.find(block);
        if (it == _live.end()) {
            ++_stats.badFrees;
            return;
        }
        bytes = it->second;
        _live.erase(it);
        ++_stats.frees;
        --_stats.liveBlocks;
    }
    // Done outside the lock: the entry is already gone, and the address cannot be handed out again
    // before free.
    std::memset(block, RELEASED_BYTE, bytes);
    std::free(block);
}

bool Allocator::isLive(const void* block) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _live.count(block) != 0;
}

AllocatorStats Allocator::stats() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stats;
}

void Allocator::setAllocationsBeforeFailure(std::int64_t count) {
    std::lock_guard<std::mutex> lock(_mutex);
    _allocationsBeforeFailure = count < 0 ? -1 : count;
}

std::int64_t Allocator::allocationsBeforeFailure() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _allocationsBeforeFailure;
}

}  // namespace standin
