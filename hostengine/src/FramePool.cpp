/*
 * Recycles frame buffers under one mutex. take matches a spare by its exact capacity, and give
 * returns storage to the back of the queue, where the next search starts. A miss yields a vector
 * without capacity, so the caller does the reserving.
 */
#include "FramePool.h"

#include <iterator>
#include <utility>

namespace standin {

FrameBytes FramePool::take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Newest first: its memory is the likeliest still to be in cache.
    for (auto spare = _spares.rbegin(); spare != _spares.rend(); ++spare) {
        if (spare->capacity() != bytes) continue;
        FrameBytes storage = std::move(*spare);
        // base() of a reverse iterator points one element further on, so the iterator is advanced
        // once to make base() name the spare just emptied.
        _spares.erase(std::next(spare).base());
        storage.clear();
        ++_reused;
        return storage;
    }
    ++_allocated;
    return FrameBytes();
}

void FramePool::give(FrameBytes&& storage) {
    if (storage.capacity() == 0) return;
    FrameBytes evicted;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _spares.push_back(std::move(storage));
        // With eight spares held, a ninth makes the size 9 and the front one, the oldest, is moved
        // out.
        if (_spares.size() > kMaxSpares) {
            evicted = std::move(_spares.front());
            _spares.pop_front();
        }
    }
    // `evicted` is freed here, outside the lock.
}

VideoInput::FrameStorage FramePool::stats() const {
    std::lock_guard<std::mutex> lock(_mutex);
    VideoInput::FrameStorage storage;
    storage.spares = _spares.size();
    storage.reused = _reused;
    storage.allocated = _allocated;
    return storage;
}

}  // namespace standin
