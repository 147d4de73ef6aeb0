// The call journal: host operations in the order the adaptor made them,
// with a small per-thread number so tests can tell threads apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "standin/Diagnostics.h"

namespace standin {

class Journal {
public:
    static Journal& instance();
    // Shorthand for instance().record(call).
    static void note(const std::string& call) { instance().record(call); }
    static std::uint64_t threadNumber();

    void record(const std::string& call);
    void enable(bool on);
    std::vector<JournalEntry> entries() const;
    void clear();

private:
    Journal() = default;

    std::atomic<bool> _enabled{false};
    mutable std::mutex _mutex;
    std::vector<JournalEntry> _entries;
};

}  // namespace standin
