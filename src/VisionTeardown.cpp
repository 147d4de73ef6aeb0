// A teardown's thread, and the wait for it.
#include "VisionTeardown.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "VisionConditionVariable.h"
#include "VisionMutex.h"
#include "VisionMutexLocker.h"
#include "VisionThreadSafety.h"

namespace {

// Shared by the thread and the waiter; the last of the two to let go frees it.
struct Progress {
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

}  // namespace

bool VisionTeardown::finishesWithin(std::function<void()> work, std::chrono::milliseconds bound) {
    auto progress = std::make_shared<Progress>();
    auto run = [progress](std::function<void()>& task) {
        task();
        task = nullptr;  // what it owned goes here, on this thread, before the waiter hears
        Progress& shared = *progress;
        VisionMutexLocker lock(shared.mutex);
        shared.done = true;
        if (shared.abandoned) --backgroundCount();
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
    return false;
}

int VisionTeardown::inBackground() { return backgroundCount().load(); }
