// What a consumer reported (the lines of bench_report.h), read back by
// vision-bench.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct FrameLine {
    long number;             // as drawn by the module, modulo 65536; -1 when unreadable
    double arrival;          // CLOCK_MONOTONIC seconds
    double cpu;              // the consumer's CPU seconds so far
    double captured = -1.0;  // the module's capture instant, CLOCK_MONOTONIC seconds; -1 when unreadable
    int whole = -1;          // 1 content as drawn, 0 damaged; -1 when the consumer did not check
};

struct ConsumerReport {
    std::string label;
    bool isFloor = false;  // set by whoever started it
    bool exitedCleanly = false;
    std::string model;     // the plug-in's thread model, for the plug-in driver
    double openAt = -1.0;  // when the open began; -1 if never said
    std::vector<FrameLine> frames;
    std::map<std::string, long> rssKb;
    std::vector<std::pair<std::string, double>> figures;

    // Every value reported under this figure name, in order.
    std::vector<double> figure(const std::string& name) const;
    long rss(const std::string& label) const;  // -1 when not reported
};

ConsumerReport parseConsumerReport(const std::string& label, const std::string& output, bool exitedCleanly);

}  // namespace bench
