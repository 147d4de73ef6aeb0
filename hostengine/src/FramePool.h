// Storage of frames the user or the engine is done with, kept for the next
// frames of the same byte size: a steady acquisition then reuses a handful
// of buffers instead of allocating (and the system zeroing) megabytes per
// frame. Bounded: past the bound the oldest spare is freed, so spares of a
// size no longer asked for (a changed region) age out. Thread-safe: frames
// are made on the adaptor's thread and handed back on the user's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>

#include "standin/Host.h"

namespace standin {

class FramePool {
public:
    static constexpr std::size_t kMaxSpares = 8;

    // Storage for a frame of `bytes` bytes: a spare whose capacity is that
    // size when there is one, else a fresh empty vector. Either way empty.
    FrameBytes take(std::size_t bytes);
    // Keeps the storage as a spare; storage that holds nothing is dropped.
    void give(FrameBytes&& storage);
    VideoInput::FrameStorage stats() const;

private:
    mutable std::mutex _mutex;
    std::deque<FrameBytes> _spares;  // oldest first
    std::uint64_t _reused = 0;
    std::uint64_t _allocated = 0;
};

}  // namespace standin
