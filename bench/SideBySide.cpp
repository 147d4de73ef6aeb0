#include "SideBySide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

namespace bench {

namespace {

// A frame with its number made monotonic: numbers come modulo 65536, and a
// run is far shorter than 65536 frames, so the nearest value wins.
struct NumberedFrame {
    long number;
    double arrival;
    double cpu;
};

long unwrap(long previous, long number16) {
    return previous + std::int16_t(std::uint16_t(number16) - std::uint16_t(previous));
}

std::vector<NumberedFrame> numbered(const ConsumerReport& report, long reference) {
    std::vector<NumberedFrame> frames;
    long previous = reference;
    for (const FrameLine& frame : report.frames) {
        if (frame.number < 0) continue;
        previous = unwrap(previous, frame.number);
        frames.push_back(NumberedFrame{previous, frame.arrival, frame.cpu});
    }
    return frames;
}

long firstReadable(const ConsumerReport& report) {
    for (const FrameLine& frame : report.frames)
        if (frame.number >= 0) return frame.number;
    throw std::runtime_error(report.label + " delivered no readable frame");
}

std::vector<NumberedFrame> inWindow(const std::vector<NumberedFrame>& frames, long first, long last) {
    std::vector<NumberedFrame> kept;
    for (const NumberedFrame& frame : frames)
        if (frame.number >= first && frame.number <= last) kept.push_back(frame);
    return kept;
}

long distinctNumbers(const std::vector<NumberedFrame>& frames) {
    std::vector<long> numbers;
    for (const NumberedFrame& frame : frames) numbers.push_back(frame.number);
    std::sort(numbers.begin(), numbers.end());
    return long(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
}

double cpuPerFrameMs(const std::vector<NumberedFrame>& window) {
    if (window.size() < 2) return std::numeric_limits<double>::quiet_NaN();
    return 1000.0 * (window.back().cpu - window.front().cpu) / double(window.size() - 1);
}

void addLatency(const std::vector<NumberedFrame>& window, const std::map<long, double>& floorArrivals,
                ConsumerFigures& figures) {
    std::vector<double> added;
    for (const NumberedFrame& frame : window) {
        const auto floorFrame = floorArrivals.find(frame.number);
        if (floorFrame != floorArrivals.end()) added.push_back(1000.0 * (frame.arrival - floorFrame->second));
    }
    figures.latencyPairs = long(added.size());
    if (added.empty()) return;
    figures.hasLatency = true;
    figures.latencyMedianMs = quantile(added, 0.5);
    figures.latencyP99Ms = quantile(added, 0.99);
}

void addRunFigures(const ConsumerReport& report, ConsumerFigures& figures) {
    if (!report.frames.empty() && report.openAt >= 0.0)
        figures.firstFrameS = report.frames.front().arrival - report.openAt;
    figures.rssFirstKb = report.rss("first");
    figures.rssEndKb = report.rss("end");
    for (const FrameLine& frame : report.frames)
        if (frame.number < 0) ++figures.unreadable;
}

}  // namespace

double quantile(std::vector<double> values, double share) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(share * double(values.size())) - 1.0;
    return values[std::size_t(std::clamp(rank, 0.0, double(values.size() - 1)))];
}

Comparison compareConsumers(const std::vector<ConsumerReport>& reports, int fps, double seconds, double warmupSeconds) {
    if (reports.empty()) throw std::runtime_error("no consumer to compare");
    const long reference = firstReadable(reports.front());
    std::vector<std::vector<NumberedFrame>> frames;
    long first = std::numeric_limits<long>::min(), last = std::numeric_limits<long>::max();
    for (const ConsumerReport& report : reports) {
        frames.push_back(numbered(report, reference));
        if (frames.back().empty()) throw std::runtime_error(report.label + " delivered no readable frame");
        first = std::max(first, frames.back().front().number);
        last = std::min(last, frames.back().back().number);
    }
    Comparison comparison;
    comparison.firstNumber = first + long(std::lround(warmupSeconds * fps));
    comparison.lastNumber = std::min(last, comparison.firstNumber + long(std::lround(seconds * fps)) - 1);
    if (comparison.lastNumber <= comparison.firstNumber)
        throw std::runtime_error("the consumers did not run together long enough to compare them");

    const auto floorWindow = inWindow(frames.front(), comparison.firstNumber, comparison.lastNumber);
    std::map<long, double> floorArrivals;
    for (const NumberedFrame& frame : floorWindow) floorArrivals.emplace(frame.number, frame.arrival);
    const double floorCpu = cpuPerFrameMs(floorWindow);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto window = inWindow(frames[i], comparison.firstNumber, comparison.lastNumber);
        ConsumerFigures figures;
        figures.label = reports[i].label;
        figures.delivered = distinctNumbers(window);
        figures.sent = comparison.lastNumber - comparison.firstNumber + 1;
        figures.cpuPerFrameMs = cpuPerFrameMs(window);
        figures.cpuRatio = figures.cpuPerFrameMs / floorCpu;
        if (i > 0) addLatency(window, floorArrivals, figures);
        addRunFigures(reports[i], figures);
        comparison.consumers.push_back(figures);
    }
    return comparison;
}

}  // namespace bench
