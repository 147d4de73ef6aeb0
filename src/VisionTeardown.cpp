// A teardown's thread, and the wait for it.
#include "VisionTeardown.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "VisionConditionVariable.h"
#include "VisionMutex.h"
#include "VisionMutexLocker.h"
#include "VisionThreadSafety.h"

namespace vision {

namespace {

// Shared by the thread and the waiter; the last of the two to let go frees it.
struct Progress {
    explicit Progress(std::shared_ptr<std::atomic<int>> count) : groupCount(std::move(count)) {}
    const std::shared_ptr<std::atomic<int>> groupCount;
    VisionMutex mutex;
    VisionConditionVariable finished;
    bool done VISION_GUARDED_BY(mutex) = false;
    bool abandoned VISION_GUARDED_BY(mutex) = false;
};

// Never destroyed: a background teardown may end while the process exits,
// after the library's static objects are gone.
std::atomic<int>& backgroundCount() {
    static auto* count = new std::atomic<int>(0);
    return *count;
}

#if defined(__GLIBC__)
// Serialises the heap trims of teardowns that end together.
VisionMutex& trimMutex() {
    static auto* mutex = new VisionMutex;
    return *mutex;
}
#endif

}  // namespace

bool VisionTeardown::finishesWithin(std::function<void()> work, std::chrono::milliseconds bound,
                                    const Group& group) {
    auto progress = std::make_shared<Progress>(group._count);
    auto run = [progress](std::function<void()>& task) {
        task();
        task = nullptr;  // what it owned goes here, on this thread, before the waiter hears
        Progress& shared = *progress;
        VisionMutexLocker lock(shared.mutex);
        shared.done = true;
        if (shared.abandoned) {
            --backgroundCount();
            --*shared.groupCount;
        }
        shared.finished.notifyAll();
    };
    auto task = std::make_shared<std::function<void()>>(std::move(work));
    try {
        std::thread([run, task] { run(*task); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the teardown is done here, however long it takes.
        run(*task);
        return true;
    }
    Progress& shared = *progress;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    VisionMutexLocker lock(shared.mutex);
    while (!shared.done) {
        if (!shared.finished.waitUntil(lock, deadline)) break;
    }
    if (shared.done) return true;
    shared.abandoned = true;
    ++backgroundCount();
    ++*shared.groupCount;
    return false;
}

int VisionTeardown::inBackground() { return backgroundCount().load(); }

// glibc raises its mmap threshold each time a mapped block is freed, so after
// the first pipeline of a process the decoder's and the converter's frame
// buffers (megabytes each, made by GStreamer's streaming threads) come from
// those threads' heaps, and stay there once freed: every open and close left
// some behind, tens of megabytes over a few hundred cycles. Giving free heap
// memory back at teardown keeps that flat; while frames flow, buffers keep
// coming from the heap, where reusing them costs no page faults.
//
// In a host whose allocator is not glibc's (a sanitizer's, jemalloc, ...)
// glibc's heap is still uninitialised when the first trim comes, and glibc
// initialises it there without a lock: two teardowns that trim together, as
// background teardowns do when their module lets go of them, crash the
// process. One trim at a time.
void VisionTeardown::returnFreedMemory() {
#if defined(__GLIBC__)
    VisionMutexLocker lock(trimMutex());
    malloc_trim(0);
#endif
}

}  // namespace vision
