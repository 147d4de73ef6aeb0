#include "Allocator.h"

#include <cstdlib>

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
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    if (_allocationsBeforeFailure > 0) --_allocationsBeforeFailure;
    _live.insert(block);
    ++_stats.allocations;
    ++_stats.liveBlocks;
    return block;
}

void Allocator::release(void* block) {
    if (block == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _live.find(block);
        if (it == _live.end()) {
            ++_stats.badFrees;
            return;
        }
        _live.erase(it);
        ++_stats.frees;
        --_stats.liveBlocks;
    }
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
