// A teardown's thread, and the wait for it.
#include "VisionTeardown.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Shared by the thread and the waiter; the last of the two to let go frees it.
struct Progress {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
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
        std::lock_guard<std::mutex> lock(progress->mutex);
        progress->done = true;
        if (progress->abandoned) --backgroundCount();
        progress->finished.notify_all();
    };
    auto task = std::make_shared<std::function<void()>>(std::move(work));
    try {
        std::thread([run, task] { run(*task); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the teardown is done here, however long it takes.
        run(*task);
        return true;
    }
    std::unique_lock<std::mutex> lock(progress->mutex);
    if (progress->finished.wait_for(lock, bound, [&] { return progress->done; })) return true;
    progress->abandoned = true;
    ++backgroundCount();
    return false;
}

int VisionTeardown::inBackground() { return backgroundCount().load(); }
