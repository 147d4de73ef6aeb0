// The figures of many module restarts during one acquisition: what the
// plug-in driver reports after each restart (its "restart K of N ..."
// lines), read back, and how vision-bench judges them. A recovery that leaks
// shows as RSS, threads or open file descriptors that rise from restart to
// restart; one that is slow, as a long time from the module serving again to
// the first frame.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

// The driver's process once frames flow again after a restart.
struct RestartRecord {
    int restart = -1;  // 0: before the first restart
    long rssKb = -1;
    long threads = -1;
    long fds = -1;
    std::map<std::string, double> firstFrameAt;  // by device ("color", "depth"): CLOCK_MONOTONIC stamp
};

// A "restart K of N rss-kb KB threads T fds F color S depth S" line; false
// for any other line.
bool parseRestartLine(const std::string& line, RestartRecord& record);

// The driver's restart lines as they come (from the thread that reads its
// output), for the one that waits for them.
class RestartLog {
public:
    void hear(const std::string& line);
    // Waits until this restart is reported; false when `limitSeconds` pass first.
    bool waitFor(int restart, double limitSeconds, RestartRecord& record) const;
    std::vector<RestartRecord> records() const;  // in the order of the restarts

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _heard;
    std::map<int, RestartRecord> _records;
};

// One figure over the restarts: after the first, the lowest and highest
// over an early part (the first tenth left out as warm-up) and over the
// second half, after the last. The figure is flat when the value after the
// last restart is no higher than the highest of the early part.
struct Trend {
    double first = 0, last = 0;
    double earlyLowest = 0, earlyHighest = 0, lateLowest = 0, lateHighest = 0;
    bool flat() const { return last <= earlyHighest; }
};

// The restarts the two parts span, for `restarts` restarts.
struct TrendParts {
    int earlyFrom, earlyTo, lateFrom, lateTo;
};
TrendParts trendParts(int restarts);

// `values[i]` is the figure after restart i + 1.
Trend trendOf(const std::vector<double>& values);

// Least-squares slope of `values[i]` over i, from `from` on: per restart.
double slopeFrom(const std::vector<double>& values, int from);

}  // namespace bench
