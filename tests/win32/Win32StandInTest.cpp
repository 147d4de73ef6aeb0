// The Win32 stand-in's thread, queue, wait and handle semantics, which the
// Win32 thread model relies on when it runs on Linux.
#include <gtest/gtest.h>

#include <windows.h>

#include "win32_standin.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread whose routine is a std::function; the caller keeps it alive until
// the thread has ended.
struct Routine {
    std::function<DWORD()> body;
};

// CreateThread takes a plain function and one pointer, so the Routine travels as that pointer.
// What the body returns becomes the thread's exit code.
DWORD WINAPI runRoutine(LPVOID parameter) { return static_cast<Routine*>(parameter)->body(); }

// Returns the handle, which the caller closes, and writes the id that posting needs. The handle is
// null when creation fails.
HANDLE start(Routine& routine, DWORD& id) { return CreateThread(nullptr, 0, runRoutine, &routine, 0, &id); }

// Messages a thread took until GetMessageA returned 0 or less.
struct MessageLoop {
    // Holds the thread back from its first GetMessageA, and so from having a queue. It can be set
    // once, and setting it before the thread starts simply lets the loop run straight through.
    std::promise<void> go;
    std::vector<UINT> taken;
    // Starts above zero, so a later 0 must have come from GetMessageA. Like taken, it has no lock,
    // so tests read it only after the thread has ended.
    int lastResult = 1;
    // The lambda captures this, so the MessageLoop must stay at its address until the thread is
    // done with it.
    Routine routine{[this] {
        go.get_future().wait();
        MSG message;
        while ((lastResult = GetMessageA(&message, nullptr, 0, 0)) > 0) taken.push_back(message.message);
        return DWORD{42};
    }};
};

// Posts `message` once the thread waits in GetMessageA, and so has the queue
// that its first GetMessageA makes.
bool postOnceWaiting(DWORD id, UINT message) {
    // A post made too early would be refused for want of a queue. If the thread is not idle within
    // ten seconds, nothing is posted and the result is false.
    return win32standin::waitUntilIdle(id, 10s) && PostThreadMessageA(id, message, 0, 0);
}

// Starts `routine` on a thread and posts `first` to it as soon as the thread
// has a queue to take it.
void startWithQueue(Routine& routine, DWORD& id, HANDLE& thread, UINT first) {
    thread = start(routine, id);
    // A fatal assertion leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(postOnceWaiting(id, first));
}

// The knobs outlive a single test, so they are reset after each one, even when an assertion ended
// it early.
class Win32StandIn : public ::testing::Test {
protected:
    void TearDown() override { win32standin::resetKnobs(); }
};

TEST_F(Win32StandIn, ThreadHasNoQueueBeforeItsFirstGetMessage) {
    MessageLoop loop;
    DWORD id = 0;
    HANDLE thread = start(loop.routine, id);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(id, 0u);

    // The counters are shared by the tests in this process, so each check compares against a
    // snapshot and not against a fixed number.
    auto before = win32standin::stats();
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_EQ(win32standin::stats().postsRefused, before.postsRefused + 1);
    ASSERT_TRUE(win32standin::thread(id).has_value());
    EXPECT_FALSE(win32standin::thread(id)->hasQueue);

    loop.go.set_value();
    ASSERT_TRUE(postOnceWaiting(id, WM_USER + 1));
    // The queue exists by now, so no further wait is needed. The lower message number is posted
    // second, so the expected order proves that messages come out as posted, not sorted.
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 7, 8));
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);

    EXPECT_EQ(loop.taken, (std::vector<UINT>{WM_USER + 1, WM_USER}));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, QuitEndsTheLoopWithZeroAndTheRoutineItsThread) {
    MessageLoop loop;
    loop.go.set_value();
    DWORD id = 0;
    HANDLE thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithQueue(loop.routine, id, thread, WM_USER));
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);

    EXPECT_EQ(loop.lastResult, 0);
    EXPECT_EQ(loop.taken, std::vector<UINT>{WM_USER});
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(win32standin::thread(id)->alive);
    // An ended thread has no queue any more.
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, MessagesLeftBehindAtQuitAreDiscarded) {
    std::vector<UINT> taken;
    std::promise<void> posted;
    Routine routine{[&] {
        MSG message;
        GetMessageA(&message, nullptr, 0, 0);  // makes the queue
        taken.push_back(message.message);
        // Keeps the thread alive until WM_QUIT and both later messages are queued. Otherwise it
        // could end first, and those posts would be refused instead of discarded.
        posted.get_future().wait();
        while (GetMessageA(&message, nullptr, 0, 0) > 0) taken.push_back(message.message);
        return DWORD{0};
    }};
    DWORD id = 0;
    HANDLE thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithQueue(routine, id, thread, WM_NULL));
    auto before = win32standin::stats();
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 0, 0));
    posted.set_value();
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // The loop ends at WM_QUIT and never takes what was queued behind it.
    EXPECT_EQ(taken, std::vector<UINT>{WM_NULL});
    // Only the two WM_USER messages count; the WM_QUIT ahead of them was consumed by the loop.
    EXPECT_EQ(win32standin::stats().messagesDiscarded, before.messagesDiscarded + 2);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, WaitHonoursItsTimeOut) {
    MessageLoop loop;
    loop.go.set_value();
    DWORD id = 0;
    HANDLE thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithQueue(loop.routine, id, thread, WM_NULL));

    // Nothing ends the loop yet, so a bounded wait must give up.
    auto before = win32standin::stats();
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    // A timeout of zero is a poll, and it counts as timed out just like the 20 ms wait, hence the
    // two.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(win32standin::stats().waitsTimedOut, before.waitsTimedOut + 2);
    EXPECT_TRUE(win32standin::thread(id)->alive);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(CloseHandle(thread));
}

// With Windows' default timer, Sleep and finite waits last whole periods of
// 15.625 ms: a Sleep(1) takes a period, a 20 ms wait two; a wait of 0 only
// looks. Only lower bounds are checked: a busy machine may add to any wait.
TEST_F(Win32StandIn, ACoarseTimerRoundsSleepsAndWaitsUpToWholePeriods) {
    MessageLoop loop;
    loop.go.set_value();
    DWORD id = 0;
    HANDLE thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithQueue(loop.routine, id, thread, WM_NULL));
    win32standin::Knobs knobs;
    knobs.timerPeriodMs = win32standin::kDefaultWindowsTimerPeriodMs;
    win32standin::setKnobs(knobs);
    using Clock = std::chrono::steady_clock;
    auto took = [](const std::function<void()>& call) {
        const Clock::time_point began = Clock::now();
        call();
        return Clock::now() - began;
    };
    EXPECT_GE(took([] { Sleep(1); }), 15ms);
    EXPECT_GE(took([] { Sleep(16); }), 31ms);
    DWORD result = 0;
    EXPECT_GE(took([&] { result = WaitForSingleObject(thread, 20); }), 31ms);
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    win32standin::resetKnobs();
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, HandleIsClosedOnceAndThenUnusable) {
    MessageLoop loop;
    loop.go.set_value();
    DWORD id = 0;
    HANDLE thread = start(loop.routine, id);
    ASSERT_NE(thread, nullptr);
    auto before = win32standin::stats();
    // From here the id is the only way to reach the thread, which is still running.
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen - 1);

    // Closing the handle does not end the thread.
    ASSERT_TRUE(postOnceWaiting(id, WM_USER));
    EXPECT_TRUE(win32standin::waitUntilIdle(id, 10s));

    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(win32standin::stats().badHandleCloses, before.badHandleCloses + 1);

    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    // With the handle gone, the end is awaited by id. This must happen before loop is read or
    // leaves scope, since the thread uses it.
    EXPECT_TRUE(win32standin::waitUntilEnded(id, 60s));
    EXPECT_EQ(loop.taken, std::vector<UINT>{WM_USER});
}

TEST_F(Win32StandIn, PriorityIsRecordedPerThread) {
    std::atomic<DWORD> seenId{0};
    // Each failing step returns its own code, so the exit code tells which one went wrong. The
    // last step also checks that the refused level left the earlier priority in place.
    Routine routine{[&] {
        seenId = GetCurrentThreadId();
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return DWORD{1};
        if (SetThreadPriority(GetCurrentThread(), 3)) return DWORD{2};  // not a priority level
        return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL ? DWORD{0} : DWORD{3};
    }};
    DWORD id = 0;
    HANDLE thread = start(routine, id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Starts at a value the routine never returns, so an unwritten code cannot pass for success.
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(seenId.load(), id);

    auto info = win32standin::thread(id);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->created);
    EXPECT_TRUE(info->prioritySet);
    EXPECT_EQ(info->priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    // The test's own thread keeps its priority.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, FilterRangeLeavesOtherMessagesQueued) {
    std::vector<UINT> taken;
    std::promise<void> go;
    Routine routine{[&] {
        MSG message;
        GetMessageA(&message, nullptr, 0, 0);  // makes the queue
        // Waits until all three messages are queued, so the filtered call has to pass over WM_USER
        // to reach WM_USER + 6. The unfiltered loop then finds WM_USER still there and stops at
        // WM_QUIT.
        go.get_future().wait();
        GetMessageA(&message, nullptr, WM_USER + 5, WM_USER + 9);
        taken.push_back(message.message);
        while (GetMessageA(&message, nullptr, 0, 0) > 0) taken.push_back(message.message);
        return DWORD{0};
    }};
    DWORD id = 0;
    HANDLE thread = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithQueue(routine, id, thread, WM_NULL));
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 6, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
    go.set_value();
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(taken, (std::vector<UINT>{WM_USER + 6, WM_USER}));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Win32StandIn, BadArgumentsAreRefused) {
    MSG message;
    // The result is -1 and not 0, which is why the loops here test for greater than zero: a plain
    // nonzero test would keep running on an error.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetMessageA(&message, reinterpret_cast<HWND>(0x10), 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DWORD id = 0;
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, &id), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(0x4242), THREAD_PRIORITY_NORMAL));
}

TEST_F(Win32StandIn, KnobsFailCreationAndShortenFiniteWaits) {
    auto before = win32standin::stats();
    win32standin::Knobs knobs;
    // A budget of one: the first start uses it up, leaving 0, so the second start below succeeds
    // with the same loop, whose routine never ran.
    knobs.createThreadFailures = 1;
    knobs.finiteWaitsTimeOut = true;
    win32standin::setKnobs(knobs);

    MessageLoop loop;
    loop.go.set_value();
    DWORD id = 0;
    EXPECT_EQ(start(loop.routine, id), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(win32standin::stats().threadsCreated, before.threadsCreated);
    EXPECT_EQ(win32standin::knobs().createThreadFailures, 0);

    HANDLE thread = nullptr;
    // WM_QUIT is the very first message, so the loop ends without taking anything.
    ASSERT_NO_FATAL_FAILURE(startWithQueue(loop.routine, id, thread, WM_QUIT));
    ASSERT_TRUE(win32standin::waitUntilEnded(id, 60s));
    // The thread is known to have ended, so only the knob can cause this timeout. The infinite
    // wait that follows is not affected and sees the real state.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_TIMEOUT);  // as if the thread had overrun
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(win32standin::stats().threadsCreated, before.threadsCreated + 1);
    EXPECT_TRUE(CloseHandle(thread));
}

}  // namespace
