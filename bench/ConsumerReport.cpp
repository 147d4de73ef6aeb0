/*
 * Turns a consumer's text output into a ConsumerReport, line by line. The first word of a line
 * picks what it fills, and lines of other kinds are passed over. A "whole" line belongs to the
 * frame read before it, so the order of lines matters.
 */
#include "ConsumerReport.h"

#include <sstream>

namespace bench {

std::vector<double> ConsumerReport::figure(const std::string& name) const {
    std::vector<double> values;
    for (const auto& [figureName, value] : figures)
        if (figureName == name) values.push_back(value);
    return values;
}

long ConsumerReport::rss(const std::string& point) const {
    const auto found = rssKb.find(point);
    return found == rssKb.end() ? -1 : found->second;
}

namespace {

void readLine(const std::string& line, ConsumerReport& report) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "frame") {
        FrameLine frame{};
        if (!(words >> frame.number >> frame.arrival >> frame.cpu)) return;
        // The capture instant is optional; -1 is set explicitly because a failed parse can store
        // 0.
        if (!(words >> frame.captured)) frame.captured = -1.0;
        report.frames.push_back(frame);
    } else if (kind == "whole") {
        int whole = -1;
        // A verdict that comes before the first frame is ignored.
        if ((words >> whole) && !report.frames.empty()) report.frames.back().whole = whole;
    } else if (kind == "open") {
        words >> report.openAt;
    } else if (kind == "model") {
        words >> report.model;
    } else if (kind == "rss") {
        std::string point;
        long kb = -1;
        // A later line for the same point replaces the earlier one, whereas figures keep repeated
        // names.
        if (words >> point >> kb) report.rssKb[point] = kb;
    } else if (kind == "figure") {
        std::string name;
        double value = 0.0;
        if (words >> name >> value) report.figures.emplace_back(name, value);
    }
}

}  // namespace

ConsumerReport parseConsumerReport(const std::string& label, const std::string& output, bool exitedCleanly) {
    ConsumerReport report;
    report.label = label;
    report.exitedCleanly = exitedCleanly;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) readLine(line, report);
    return report;
}

}  // namespace bench
