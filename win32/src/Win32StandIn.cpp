// Threads, thread message queues, waits and handles of the Win32 stand-in.
// One process-wide registry under one mutex: the stand-in serves a handful
// of threads and messages, so simplicity beats lock granularity, and one
// condition variable tells every waiter about every change.
#include <windows.h>

#include "win32_standin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// State of one thread, shared by the registry's lists, the handle table and the thread's own
// thread-local slot. Apart from the setup in newRecord, fields are read and written under the
// registry mutex.
struct ThreadRecord {
    DWORD id = 0;
    bool created = false;
    bool alive = true;
    // Set by the first GetMessageA call that passes its argument checks and cleared by finish.
    // Posts are refused while it is false.
    bool hasQueue = false;
    // Stays true from the moment GetMessageA blocks until it has found a message, so it can still
    // be true just after a post. That is why idle also looks at the queue.
    bool waiting = false;
    bool prioritySet = false;
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD exitCode = STILL_ACTIVE;
    std::uint64_t retrieved = 0;
    std::deque<MSG> queue;
};
using RecordPtr = std::shared_ptr<ThreadRecord>;

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordPtr> threads;  // creation order
    // Entries stay here and in threads after a thread ends, so its final state can still be
    // queried by id. Only the handle table shrinks.
    std::map<DWORD, RecordPtr> byId;
    std::map<std::uintptr_t, RecordPtr> handles;
    win32standin::Stats stats;
    win32standin::Knobs knobs;
    DWORD nextId = 0x1000;
    std::uintptr_t nextHandle = 0x100;
    Clock::time_point start = Clock::now();
};

// Never destroyed: detached threads may still use it while the process exits.
Registry& registry() {
    // The function-local static makes creation thread-safe on first use, which is also when the
    // start time for message stamps is taken.
    static Registry* instance = new Registry;
    return *instance;
}

// Real handle keys start at 0x100 and grow in steps of 4, so they are multiples of 4 and cannot
// collide with this value.
const std::uintptr_t kCurrentThreadPseudoHandle = static_cast<std::uintptr_t>(-2);

// One value per thread, so it is used without the mutex. Successful calls leave the previous error
// in place.
thread_local DWORD tlsLastError = ERROR_SUCCESS;

// Takes the mutex itself, so it must not be called with the lock held.
void finish(const RecordPtr& record, DWORD exitCode) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The first call wins. A created thread comes through here twice, from runThread and again
    // from the thread-local destructor, and this check keeps its real exit code from being
    // replaced by 0 and the counters from moving twice.
    if (!record->alive) return;
    record->alive = false;
    record->exitCode = exitCode;
    record->hasQueue = false;
    record->waiting = false;
    r.stats.messagesDiscarded += record->queue.size();
    record->queue.clear();
    // Threads that were merely adopted by currentLocked were never added to this counter, so they
    // must not be subtracted.
    if (record->created) --r.stats.threadsAlive;
    r.changed.notify_all();
}

// Ends the record of a thread that the stand-in did not create when that
// thread exits; created threads have ended theirs already.
struct CurrentThread {
    RecordPtr record;
    ~CurrentThread() {
        if (record) finish(record, 0);
    }
};
thread_local CurrentThread tlsCurrent;

// Caller holds the mutex. Ids run 0x1000, 0x1004, 0x1008 and so on; an id is used up even if the
// thread then fails to start.
RecordPtr newRecord(Registry& r, bool created) {
    auto record = std::make_shared<ThreadRecord>();
    record->id = r.nextId;
    r.nextId += 4;
    record->created = created;
    return record;
}

void enroll(Registry& r, const RecordPtr& record) {
    r.threads.push_back(record);
    r.byId[record->id] = record;
}

// Caller holds the mutex. A thread not started through CreateThread gets its record on its first
// call that needs one, which also makes it visible to threads() and to posts by id.
RecordPtr currentLocked(Registry& r) {
    if (!tlsCurrent.record) {
        tlsCurrent.record = newRecord(r, false);
        enroll(r, tlsCurrent.record);
    }
    return tlsCurrent.record;
}

// Caller holds the mutex. Returns null for an unknown or closed handle; the pseudo handle resolves
// to whichever thread is calling, and may enroll it.
RecordPtr resolveLocked(Registry& r, HANDLE handle) {
    auto key = reinterpret_cast<std::uintptr_t>(handle);
    if (key == kCurrentThreadPseudoHandle) return currentLocked(r);
    auto it = r.handles.find(key);
    return it == r.handles.end() ? nullptr : it->second;
}

void runThread(RecordPtr record, LPTHREAD_START_ROUTINE start, LPVOID parameter, bool endAtOnce, int startAfterMs) {
    tlsCurrent.record = record;
    if (startAfterMs > 0 && !endAtOnce) std::this_thread::sleep_for(std::chrono::milliseconds(startAfterMs));
    DWORD code = endAtOnce ? 0 : start(parameter);
    finish(record, code);
}

// A wait of `milliseconds` as the system timer lets it last: a whole number
// of its periods, at least one; a wait of 0 only looks.
std::chrono::microseconds timerRounded(DWORD milliseconds, double periodMs) {
    if (periodMs <= 0 || milliseconds == 0) return std::chrono::milliseconds(milliseconds);
    const double periods = std::ceil(static_cast<double>(milliseconds) / periodMs);
    return std::chrono::microseconds(static_cast<std::int64_t>(std::max(1.0, periods) * periodMs * 1000.0));
}

double timerPeriodMs() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.knobs.timerPeriodMs;
}

// The pair 0 and 0 accepts every message. Otherwise both bounds are inclusive: 0x400 to 0x402
// accepts 0x402 and rejects 0x403.
bool inFilter(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Only the named levels pass, not the numbers between them: 2 (highest) and 15 (time critical) are
// accepted, 3 is not.
bool validPriority(int priority) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE:
        case THREAD_PRIORITY_LOWEST:
        case THREAD_PRIORITY_BELOW_NORMAL:
        case THREAD_PRIORITY_NORMAL:
        case THREAD_PRIORITY_ABOVE_NORMAL:
        case THREAD_PRIORITY_HIGHEST:
        case THREAD_PRIORITY_TIME_CRITICAL:
            return true;
        default:
            return false;
    }
}

win32standin::ThreadInfo infoOf(const ThreadRecord& record) {
    win32standin::ThreadInfo info;
    info.id = record.id;
    info.created = record.created;
    info.alive = record.alive;
    info.hasQueue = record.hasQueue;
    info.waiting = record.waiting;
    info.prioritySet = record.prioritySet;
    info.priority = record.priority;
    info.messagesRetrieved = record.retrieved;
    info.queued = record.queue.size();
    return info;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr || creationFlags != 0) {
        tlsLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.knobs.createThreadFailures > 0) {
        --r.knobs.createThreadFailures;
        tlsLastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    RecordPtr record = newRecord(r, true);
    try {
        // The new thread needs the registry's lock for anything it does, so
        // it cannot get ahead of the bookkeeping below.
        std::thread(runThread, record, start, parameter, r.knobs.createdThreadsEndAtOnce,
                    r.knobs.createdThreadsStartAfterMs)
            .detach();
    } catch (const std::system_error&) {
        tlsLastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    enroll(r, record);
    ++r.stats.threadsCreated;
    ++r.stats.threadsAlive;
    std::uintptr_t key = r.nextHandle;
    r.nextHandle += 4;
    r.handles[key] = record;
    ++r.stats.handlesOpen;
    if (threadId != nullptr) *threadId = record->id;
    return reinterpret_cast<HANDLE>(key);
}

HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(kCurrentThreadPseudoHandle); }

DWORD WINAPI GetCurrentThreadId(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return currentLocked(r)->id;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RecordPtr record = resolveLocked(r, thread);
    if (!record) {
        tlsLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!validPriority(priority)) {
        tlsLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // The level is only recorded for later queries; the underlying thread's scheduling is not
    // touched.
    record->priority = priority;
    record->prioritySet = true;
    r.changed.notify_all();
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RecordPtr record = resolveLocked(r, thread);
    if (!record) {
        tlsLastError = ERROR_INVALID_HANDLE;
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return record->priority;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RecordPtr record = resolveLocked(r, thread);
    if (!record || exitCode == nullptr) {
        // A bad handle takes precedence when the output pointer is null as well.
        tlsLastError = record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *exitCode = record->alive ? STILL_ACTIVE : record->exitCode;
    return TRUE;
}

// Blocks until a matching message arrives. Despite the BOOL type there are three results: 1 for a
// message, 0 for WM_QUIT and -1 for bad arguments.
BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr || window != nullptr) {
        tlsLastError = message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    RecordPtr self = currentLocked(r);
    self->hasQueue = true;
    auto matches = [&](const MSG& m) { return inFilter(m.message, filterMin, filterMax); };
    // Takes the oldest match. With 0x401 and 0x400 queued and a filter of 0x400 to 0x400, the
    // second is taken and 0x401 stays at the front.
    auto found = std::find_if(self->queue.begin(), self->queue.end(), matches);
    while (found == self->queue.end()) {
        self->waiting = true;
        r.changed.notify_all();
        r.changed.wait(lock);
        // Searched afresh after each wake-up, because posts made while the lock was released
        // invalidate deque iterators.
        found = std::find_if(self->queue.begin(), self->queue.end(), matches);
    }
    self->waiting = false;
    *message = *found;
    // Comes after the copy, since erasing destroys the element that found refers to.
    self->queue.erase(found);
    ++self->retrieved;
    r.changed.notify_all();
    return message->message == WM_QUIT ? 0 : 1;
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.byId.find(threadId);
    // A thread that has not yet called GetMessageA, or has ended, is refused just like an unknown
    // id.
    if (it == r.byId.end() || !it->second->hasQueue) {
        ++r.stats.postsRefused;
        tlsLastError = ERROR_INVALID_THREAD_ID;
        return FALSE;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.start);
    MSG posted{};
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    // Milliseconds since the registry was created, cut to 32 bits, so the stamp wraps after about
    // 49.7 days.
    posted.time = static_cast<DWORD>(elapsed.count());
    it->second->queue.push_back(posted);
    ++r.stats.postsAccepted;
    r.changed.notify_all();
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(timerRounded(milliseconds, timerPeriodMs()));
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    RecordPtr record = resolveLocked(r, handle);
    if (!record) {
        tlsLastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    auto ended = [&] { return !record->alive; };
    if (milliseconds == INFINITE) {
        r.changed.wait(lock, ended);
        return WAIT_OBJECT_0;
    }
    if (r.knobs.finiteWaitsTimeOut ||
        !r.changed.wait_for(lock, timerRounded(milliseconds, r.knobs.timerPeriodMs), ended)) {
        ++r.stats.waitsTimedOut;
        return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto key = reinterpret_cast<std::uintptr_t>(handle);
    if (key == kCurrentThreadPseudoHandle) return TRUE;  // a pseudo handle needs no closing
    // Drops only the handle. The thread runs on and its record remains reachable by id; a second
    // close of the same handle fails and is counted.
    if (r.handles.erase(key) == 0) {
        ++r.stats.badHandleCloses;
        tlsLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    --r.stats.handlesOpen;
    return TRUE;
}

DWORD WINAPI GetLastError(void) { return tlsLastError; }

void WINAPI SetLastError(DWORD error) { tlsLastError = error; }

}  // extern "C"

namespace win32standin {

Stats stats() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.stats;
}

std::vector<ThreadInfo> threads() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<ThreadInfo> result;
    // Copies made under the lock, in creation order and including ended threads, so the caller
    // holds a snapshot that does not change.
    for (const RecordPtr& record : r.threads) result.push_back(infoOf(*record));
    return result;
}

std::optional<ThreadInfo> thread(DWORD id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.byId.find(id);
    if (it == r.byId.end()) return std::nullopt;
    return infoOf(*it->second);
}

namespace {
// Waits until `settled` holds for the thread's record, then answers `wanted`
// for it; false for an unknown thread or when the time-out passed.
template <typename Settled, typename Wanted>
bool waitOn(DWORD id, std::chrono::milliseconds timeout, Settled settled, Wanted wanted) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto it = r.byId.find(id);
    if (it == r.byId.end()) return false;
    RecordPtr record = it->second;
    // The settled test runs under the lock on each wake-up, and wanted is then judged in the same
    // locked stretch, so the record cannot change between the two.
    return r.changed.wait_for(lock, timeout, [&] { return settled(*record); }) && wanted(*record);
}

// After a post the target may still be marked waiting with one message queued until it wakes; the
// empty-queue test keeps that moment from counting as idle.
bool idle(const ThreadRecord& t) { return t.alive && t.waiting && t.queue.empty(); }

bool ended(const ThreadRecord& t) { return !t.alive; }
}  // namespace

// Ending also settles the wait, so a thread that exits gives false straight away instead of using
// up the whole time-out.
bool waitUntilIdle(DWORD id, std::chrono::milliseconds timeout) {
    return waitOn(
        id, timeout, [](const ThreadRecord& t) { return idle(t) || ended(t); }, idle);
}

bool waitUntilEnded(DWORD id, std::chrono::milliseconds timeout) { return waitOn(id, timeout, ended, ended); }

// Returns the live values, so createThreadFailures shows how many simulated failures are still
// left.
Knobs knobs() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.knobs;
}

void setKnobs(const Knobs& knobs) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Replaces the whole set, so to change one knob start from knobs(). Waits already in progress
    // are unaffected, as they read their knob on entry.
    r.knobs = knobs;
}

void resetKnobs() { setKnobs(Knobs{}); }

}  // namespace win32standin
