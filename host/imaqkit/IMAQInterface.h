// Root of every object that crosses between the host engine and an adaptor.
#pragma once

#include <cstddef>
#include <new>

#include "Export.h"

namespace imaqkit {

// Host allocator. Everything handed to the host (adaptors, format records,
// listeners, texts returned by custom get functions) comes from here.
IMAQKIT_API void* imaqmalloc(std::size_t size);
IMAQKIT_API void imaqfree(void* block);

// Objects of this hierarchy live in host-allocated memory: a plain `new`
// draws from imaqmalloc, and `delete` (through the virtual destructor)
// returns the block with imaqfree. Construct in a block obtained by hand
// with `::new (block) T(...)`.
class IMAQInterface {
public:
    virtual ~IMAQInterface() {}

    static void* operator new(std::size_t size) {
        void* block = imaqmalloc(size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    static void operator delete(void* block) { imaqfree(block); }
};

}  // namespace imaqkit
