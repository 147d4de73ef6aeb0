// Memory that can be neither mapped nor copied, as some device memory is: for
// the tests and the fuzz target of the frame reader, which must turn a sample
// it cannot read into no image. Its allocator is a GObject type of its own;
// include this header in one source file of a program only.
#pragma once

#include <gst/gst.h>

namespace vision_test {
namespace {

struct UnmappableAllocator {
    GstAllocator parent;
};
struct UnmappableAllocatorClass {
    GstAllocatorClass parent_class;
};
G_DEFINE_TYPE(UnmappableAllocator, unmappable_allocator, GST_TYPE_ALLOCATOR)

gpointer refuseMap(GstMemory*, gsize, GstMapFlags) { return nullptr; }
void refuseUnmap(GstMemory*) {}
GstMemory* refuseCopy(GstMemory*, gssize, gssize) { return nullptr; }
GstMemory* refuseShare(GstMemory*, gssize, gssize) { return nullptr; }
gboolean refuseSpan(GstMemory*, GstMemory*, gsize*) { return FALSE; }
void freeUnmappable(GstAllocator*, GstMemory* memory) { g_free(memory); }

void unmappable_allocator_class_init(UnmappableAllocatorClass* klass) {
    GST_ALLOCATOR_CLASS(klass)->free = freeUnmappable;
}

void unmappable_allocator_init(UnmappableAllocator* self) {
    GstAllocator* allocator = GST_ALLOCATOR_CAST(self);
    allocator->mem_type = "UnmappableMemory";
    allocator->mem_map = refuseMap;
    allocator->mem_unmap = refuseUnmap;
    allocator->mem_copy = refuseCopy;
    allocator->mem_share = refuseShare;
    allocator->mem_is_span = refuseSpan;
    GST_OBJECT_FLAG_SET(allocator, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

}  // namespace

// A memory of `size` bytes that every map and copy refuses. GStreamer must be
// initialised; the allocator is made once and kept for the process.
inline GstMemory* newUnmappableMemory(gsize size) {
    static GstAllocator* const allocator =
        GST_ALLOCATOR_CAST(gst_object_ref_sink(g_object_new(unmappable_allocator_get_type(), nullptr)));
    GstMemory* memory = g_new0(GstMemory, 1);
    gst_memory_init(memory, GST_MEMORY_FLAG_READONLY, allocator, nullptr, size, 0, 0, size);
    return memory;
}

}  // namespace vision_test
