/*
 * Records named calls with the number of the calling thread while enabled, and returns snapshots
 * of them. One mutex guards the entries and orders them across threads.
 */
#include "Journal.h"

namespace standin {

Journal& Journal::instance() {
    // Allocated once and never deleted, so calls made during static destruction still find it.
    static Journal* journal = new Journal();
    return *journal;
}

std::uint64_t Journal::threadNumber() {
    static std::atomic<std::uint64_t> next{1};
    // Assigned on a thread's first use of this function: the first thread to get here is 1, the
    // next 2, whatever order they were started in.
    thread_local std::uint64_t number = next.fetch_add(1);
    return number;
}

void Journal::record(const std::string& call) {
    // Lets a disabled journal return without taking the lock.
    if (!_enabled.load()) return;
    std::lock_guard<std::mutex> lock(_mutex);
    // Checked again under the lock, so nothing lands after a disable returned.
    if (!_enabled.load()) return;
    _entries.push_back(JournalEntry{call, threadNumber()});
}

void Journal::enable(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled.store(on);
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.clear();
}

}  // namespace standin
