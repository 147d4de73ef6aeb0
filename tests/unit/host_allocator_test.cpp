// The host allocator: live-block counts, double and foreign frees counted
// rather than crashing, the allocation-failure knob, and exact counts when
// many threads allocate at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_test_helpers.h"
#include "imaqkit.h"
#include "standin/Diagnostics.h"

namespace {

// Every test here snapshots the allocator's totals, acts, and checks how far they moved, so blocks
// left by earlier code do not matter. Both the plain allocation calls and new and delete on
// interface objects are measured this way. The expected changes always come in the order live
// blocks, allocations, frees, bad frees.
standin::AllocatorStats delta(const standin::AllocatorStats& before) {
    standin::AllocatorStats now = standin::allocatorStats();
    return {now.liveBlocks - before.liveBlocks, now.allocations - before.allocations, now.frees - before.frees,
            now.badFrees - before.badFrees};
}

// The checks are non-fatal, so a mismatch shows all four differences at once.
void expectDelta(const standin::AllocatorStats& before, std::int64_t live, std::int64_t allocations, std::int64_t frees,
                 std::int64_t badFrees) {
    standin::AllocatorStats d = delta(before);
    EXPECT_EQ(d.liveBlocks, live);
    EXPECT_EQ(d.allocations, allocations);
    EXPECT_EQ(d.frees, frees);
    EXPECT_EQ(d.badFrees, badFrees);
}

// Declares no allocation operators of its own, so a counted `new Probe()` comes from what the
// interface class provides.
struct Probe : imaqkit::IMAQInterface {
    int payload[4] = {};
};

TEST(HostAllocator, CountsLiveBlocksAndEveryKindOfBadFree) {
    const standin::AllocatorStats before = standin::allocatorStats();
    void* a = imaqkit::imaqmalloc(16);
    void* b = imaqkit::imaqmalloc(0);  // a zero-byte request still gives a distinct block
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    expectDelta(before, 2, 2, 0, 0);

    imaqkit::imaqfree(a);
    expectDelta(before, 1, 2, 1, 0);
    // b is still held, so the live count stays at 1; a bad free moves only the last total.
    imaqkit::imaqfree(a);  // double free
    expectDelta(before, 1, 2, 1, 1);
    int onTheStack = 0;
    imaqkit::imaqfree(&onTheStack);  // foreign block
    expectDelta(before, 1, 2, 1, 2);
    imaqkit::imaqfree(nullptr);  // like free(): nothing at all
    expectDelta(before, 1, 2, 1, 2);

    imaqkit::imaqfree(b);
    expectDelta(before, 0, 2, 2, 2);
}

TEST(HostAllocator, FailureKnobAllowsExactlyTheGivenNumberOfAllocations) {
    QuietMessages quiet;
    for (int allowed : {0, 1, 3}) {
        SCOPED_TRACE("allowed " + std::to_string(allowed));
        standin::Knobs knobs;
        knobs.allocationsBeforeFailure = allowed;
        standin::setKnobs(knobs);
        const standin::AllocatorStats before = standin::allocatorStats();
        std::vector<void*> blocks;
        for (int i = 0; i < allowed; ++i) blocks.push_back(imaqkit::imaqmalloc(8));
        for (void* block : blocks) EXPECT_NE(block, nullptr);
        EXPECT_EQ(imaqkit::imaqmalloc(8), nullptr);
        EXPECT_EQ(imaqkit::imaqmalloc(8), nullptr);
        // The knob counts down and stops at zero: with 3 allowed, three requests succeed, the
        // fourth and fifth return null, and it still reads 0.
        EXPECT_EQ(standin::knobs().allocationsBeforeFailure, 0);
        expectDelta(before, allowed, allowed, 0, 0);  // refusals are not allocations
        for (void* block : blocks) imaqkit::imaqfree(block);
        // A knob at zero keeps refusing, so it has to be reset before the next request can
        // succeed.
        standin::resetKnobs();
        void* again = imaqkit::imaqmalloc(8);
        EXPECT_NE(again, nullptr);
        imaqkit::imaqfree(again);
    }
}

TEST(HostAllocator, InterfaceObjectsLiveInHostMemory) {
    QuietMessages quiet;
    const standin::AllocatorStats before = standin::allocatorStats();
    imaqkit::IMAQInterface* probe = new Probe();
    expectDelta(before, 1, 1, 0, 0);
    delete probe;
    expectDelta(before, 0, 1, 1, 0);

    standin::Knobs knobs;
    knobs.allocationsBeforeFailure = 0;
    standin::setKnobs(knobs);
    // Where imaqmalloc returns null, a failed new throws, so no constructor runs on a null
    // pointer.
    EXPECT_THROW(new Probe(), std::bad_alloc);
}

TEST(HostAllocator, CountsStayExactWhenThreadsAllocateAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    const standin::AllocatorStats before = standin::allocatorStats();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                void* block = imaqkit::imaqmalloc(32);
                imaqkit::imaqfree(block);
                // True for i = 0, 100, ... 1900, which is 20 double frees in each thread.
                if (i % 100 == 0) imaqkit::imaqfree(block);  // a double free now and then
            }
        });
    }
    // Joining first means no thread is still counting when the totals are read.
    for (auto& thread : threads) thread.join();
    // 8 threads of 2000 rounds give 16000 allocations and as many frees, with 8 * 20 = 160 bad
    // frees.
    expectDelta(before, 0, kThreads * kRounds, kThreads * kRounds, kThreads * (kRounds / 100));
}

}  // namespace
