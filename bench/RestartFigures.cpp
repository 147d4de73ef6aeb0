/*
 * Reads the driver's restart lines, keeps them for another thread and works out trends over many
 * restarts. hear stores each parsed record under the mutex and wakes waitFor, which blocks until
 * the wanted restart is there. trendOf and slopeFrom stand apart from the log and work on a plain
 * list of values.
 */
#include "RestartFigures.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace bench {

bool parseRestartLine(const std::string& line, RestartRecord& record) {
    std::istringstream words(line);
    std::string kind, of;
    int restarts = 0;
    if (!(words >> kind >> record.restart >> of >> restarts) || kind != "restart" || of != "of") return false;
    std::string name;
    double value = 0;
    while (words >> name >> value) {
        if (name == "rss-kb") {
            record.rssKb = long(value);
        } else if (name == "threads") {
            record.threads = long(value);
        } else if (name == "fds") {
            record.fds = long(value);
        } else {
            // A name that is none of the process figures is taken as a device.
            record.firstFrameAt[name] = value;
        }
    }
    // All three process figures must have come, devices need not; this relies on the caller
    // passing a fresh record, whose figures start at -1.
    return record.rssKb >= 0 && record.threads >= 0 && record.fds >= 0;
}

void RestartLog::hear(const std::string& line) {
    RestartRecord record;
    if (!parseRestartLine(line, record)) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _records[record.restart] = record;
    }
    _heard.notify_all();
}

bool RestartLog::waitFor(int restart, double limitSeconds, RestartRecord& record) const {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto reported = [&] { return _records.count(restart) > 0; };
    // The condition is tested before waiting, so a restart already reported returns at once.
    if (!_heard.wait_for(lock, std::chrono::duration<double>(limitSeconds), reported)) return false;
    record = _records.at(restart);
    return true;
}

std::vector<RestartRecord> RestartLog::records() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<RestartRecord> all;
    for (const auto& [restart, record] : _records) all.push_back(record);
    return all;
}

TrendParts trendParts(int restarts) {
    TrendParts parts{};
    // For 100 restarts the parts are 11 to 50 and 51 to 100; for a single one both are 1 to 1.
    parts.earlyTo = std::max(1, restarts / 2);
    parts.earlyFrom = std::min(parts.earlyTo, restarts / 10 + 1);
    parts.lateFrom = restarts / 2 + 1;
    parts.lateTo = restarts;
    return parts;
}

namespace {

// Lowest and highest of restarts `from` to `to` (1-based).
void rangeOf(const std::vector<double>& values, int from, int to, double& lowest, double& highest) {
    // The end is exclusive, so `to` itself is included; the range must hold at least one value, as
    // the extremes are dereferenced.
    const auto begin = values.begin() + (from - 1), end = values.begin() + to;
    lowest = *std::min_element(begin, end);
    highest = *std::max_element(begin, end);
}

}  // namespace

Trend trendOf(const std::vector<double>& values) {
    Trend trend;
    if (values.empty()) return trend;
    const TrendParts parts = trendParts(int(values.size()));
    trend.first = values.front();
    trend.last = values.back();
    rangeOf(values, parts.earlyFrom, parts.earlyTo, trend.earlyLowest, trend.earlyHighest);
    rangeOf(values, parts.lateFrom, parts.lateTo, trend.lateLowest, trend.lateHighest);
    return trend;
}

double slopeFrom(const std::vector<double>& values, int from) {
    double n = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (std::size_t i = std::size_t(std::max(0, from)); i < values.size(); ++i) {
        const double x = double(i);
        n += 1;
        sumX += x;
        sumY += values[i];
        sumXX += x * x;
        sumXY += x * values[i];
    }
    const double spread = n * sumXX - sumX * sumX;
    // For 10, 12, 14 from index 0 this is (3 * 40 - 3 * 36) / 6 = 2. With fewer than two values
    // the spread is 0, and so is the slope.
    return spread > 0 ? (n * sumXY - sumX * sumY) / spread : 0.0;
}

}  // namespace bench
