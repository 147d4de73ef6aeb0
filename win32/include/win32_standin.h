// What a test can see of the Win32 stand-in and set in it: the threads it
// created, their queues and recorded priorities, post and wait counts, and
// fault knobs. Everything here is process-wide and thread-safe; it has no
// counterpart on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <windows.h>

namespace win32standin {

struct ThreadInfo {
    DWORD id = 0;
    bool created = false;                   // by CreateThread (else a thread that merely used a queue)
    bool alive = false;                     // its routine has not returned
    bool hasQueue = false;                  // made by its first GetMessageA, gone when it ended
    bool waiting = false;                   // blocked in GetMessageA
    bool prioritySet = false;               // SetThreadPriority was called for it
    int priority = THREAD_PRIORITY_NORMAL;  // the last priority set
    std::uint64_t messagesRetrieved = 0;    // messages GetMessageA returned, WM_QUIT included
    std::uint64_t queued = 0;               // messages waiting in its queue now
};

struct Stats {
    std::uint64_t threadsCreated = 0;
    std::uint64_t threadsAlive = 0;  // created threads whose routine has not returned
    std::uint64_t postsAccepted = 0;
    std::uint64_t postsRefused = 0;       // no such thread, or it has no queue (yet or any more)
    std::uint64_t messagesDiscarded = 0;  // still queued when their thread ended
    std::uint64_t waitsTimedOut = 0;
    std::uint64_t handlesOpen = 0;
    std::uint64_t badHandleCloses = 0;  // CloseHandle of a handle that is not open
};

Stats stats();

// Threads in the order they were created (or first used a queue).
std::vector<ThreadInfo> threads();
std::optional<ThreadInfo> thread(DWORD id);

// Waits until the thread is blocked in GetMessageA with nothing queued,
// i.e. it has taken every message posted so far and acted on it. False
// when the time-out passed or the thread is unknown or has ended.
bool waitUntilIdle(DWORD id, std::chrono::milliseconds timeout);

// Waits until the thread's routine has returned; false on time-out or for
// an unknown thread.
bool waitUntilEnded(DWORD id, std::chrono::milliseconds timeout);

struct Knobs {
    int createThreadFailures = 0;     // this many next CreateThread calls fail (null, ERROR_NOT_ENOUGH_MEMORY)
    bool finiteWaitsTimeOut = false;  // a WaitForSingleObject with a finite time-out reports WAIT_TIMEOUT at once
    // Threads that CreateThread starts end at once, before their routine runs
    // (so they never make a queue), as a thread that dies early would.
    bool createdThreadsEndAtOnce = false;
    // Threads that CreateThread starts wait this long before their routine
    // runs (so their queue comes that late), as on a machine too busy to
    // schedule them; 0: they run at once.
    int createdThreadsStartAfterMs = 0;
    // The system timer's period: Sleep and the finite waits of
    // WaitForSingleObject last a whole number of periods, rounded up, as on
    // Windows, whose default period is 15.625 ms. 0: exact, as today's tests
    // assume nothing else.
    double timerPeriodMs = 0;
};

// Windows' default timer period.
constexpr double kDefaultWindowsTimerPeriodMs = 15.625;
Knobs knobs();
void setKnobs(const Knobs& knobs);
void resetKnobs();

}  // namespace win32standin
