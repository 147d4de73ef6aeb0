// Teardowns that end together give the heap's free memory back together:
// background teardowns do when the module that held them lets go. Where
// glibc's heap is still uninitialised at that moment (a process whose own
// allocator is another, as in the sanitized build), an unserialised trim
// crashed the process, in glibc's initialisation or at the thread's exit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "AdaptorFixture.h"
#include "VisionTeardown.h"

namespace {

constexpr int kTeardowns = 16;
constexpr int kProcesses = 6;  // the crash came in most fresh processes on two cores

// Run by the test below, each time in a fresh process: a trim is the
// first use of glibc's heap only once per process.
TEST(TeardownTrimChild, DISABLED_TeardownsTrimAtOnce) {
    std::mutex mutex;
    std::condition_variable started;
    int waiting = 0;
    std::vector<std::thread> teardowns;
    for (int i = 0; i < kTeardowns; ++i) {
        teardowns.emplace_back([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                started.notify_all();
                started.wait(lock, [&] { return waiting == kTeardowns; });
            }
            vision::VisionTeardown::returnFreedMemory();
        });
    }
    for (std::thread& teardown : teardowns) teardown.join();
    std::printf("trimmed by %d teardowns\n", kTeardowns);
}

TEST(TeardownTrim, TeardownsThatEndTogetherTrimTheHeapWithoutHarm) {
    for (int process = 0; process < kProcesses; ++process) {
        const testsupport::ChildResult child =
            testsupport::runThisProgram("TeardownTrimChild.DISABLED_TeardownsTrimAtOnce", {});
        ASSERT_EQ(child.exitStatus, 0) << "process " << process << ":\n" << child.output;
        ASSERT_NE(child.output.find("trimmed by 16 teardowns"), std::string::npos) << child.output;
    }
}

}  // namespace
