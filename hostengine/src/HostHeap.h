// Objects that the host makes for itself (catalogue entries, property sets,
// frames) come from the general heap, not from imaqmalloc: the allocator's
// counts and its failure knob then describe what adaptors allocate and what
// they are handed to delete, and a failing-allocation test cannot break the
// host's own bookkeeping. The class-level operators replace those inherited
// from imaqkit::IMAQInterface; the deleting destructor picks them up.
#pragma once

#include <cstddef>
#include <new>

#define STANDIN_HOST_HEAP_OBJECT                                                 \
    static void* operator new(std::size_t size) { return ::operator new(size); } \
    static void operator delete(void* block) { ::operator delete(block); }
