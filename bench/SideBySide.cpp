/*
 * Compares consumers of one stream by matching their frames on the module's number.
 * compareConsumers puts the numbers of all reports on one unwrapped line, then picks a window of
 * numbers they have in common. Within it come the delivered frames, the CPU per frame and the
 * arrivals, which are set against those of neighbouring floors to give the added latency. The
 * first report must be a floor: it anchors the numbering and is the reference for the other
 * floors.
 */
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
    double captured;  // -1: not read
};

long unwrap(long previous, long number16) {
    // The signed 16-bit difference is the shorter way round: from 65535 to 2 it is 3, giving
    // 65538, and from 65538 back to 65535 it is -3, so a late frame keeps its place.
    return previous + std::int16_t(std::uint16_t(number16) - std::uint16_t(previous));
}

// Every consumer is unwrapped from the same reference, so that equal numbers mean the same frame
// in all lists. With a reference of 65530, a consumer whose first number is 3 starts at 65539
// rather than 65536 below the others.
std::vector<NumberedFrame> numbered(const ConsumerReport& report, long reference) {
    std::vector<NumberedFrame> frames;
    long previous = reference;
    for (const FrameLine& frame : report.frames) {
        if (frame.number < 0) continue;
        previous = unwrap(previous, frame.number);
        frames.push_back(NumberedFrame{previous, frame.arrival, frame.cpu, frame.captured});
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

// A number delivered twice counts once, so the result cannot exceed the numbers in the window.
long distinctNumbers(const std::vector<NumberedFrame>& frames) {
    std::vector<long> numbers;
    for (const NumberedFrame& frame : frames) numbers.push_back(frame.number);
    std::sort(numbers.begin(), numbers.end());
    return long(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
}

double cpuPerFrameMs(const std::vector<NumberedFrame>& window) {
    if (window.size() < 2) return std::numeric_limits<double>::quiet_NaN();
    // The CPU readings are running totals, so n frames bracket n - 1 intervals: a rise from 2.0 s
    // to 2.3 s over 101 frames gives 3 ms per frame.
    return 1000.0 * (window.back().cpu - window.front().cpu) / double(window.size() - 1);
}

using Arrivals = std::map<long, double>;  // frame number to arrival

Arrivals arrivalsOf(const std::vector<NumberedFrame>& window) {
    Arrivals arrivals;
    // emplace keeps the first arrival when a number repeats.
    for (const NumberedFrame& frame : window) arrivals.emplace(frame.number, frame.arrival);
    return arrivals;
}

// The mean arrival of each frame that every reference got.
Arrivals meanArrivals(const std::vector<const Arrivals*>& references) {
    Arrivals mean;
    // Starting from the first reference alone is enough, since a frame missing there could not be
    // in the result. The list of references must not be empty.
    for (const auto& [number, arrival] : *references.front()) {
        double sum = arrival;
        bool everywhere = true;
        for (std::size_t i = 1; i < references.size() && everywhere; ++i) {
            const auto found = references[i]->find(number);
            everywhere = found != references[i]->end();
            if (everywhere) sum += found->second;
        }
        if (everywhere) mean.emplace(number, sum / double(references.size()));
    }
    return mean;
}

void addLatency(const std::vector<NumberedFrame>& window, const Arrivals& reference, ConsumerFigures& figures) {
    std::vector<double> added;
    for (const NumberedFrame& frame : window) {
        const auto referenceFrame = reference.find(frame.number);
        // Positive when this consumer got the frame later than the reference did, negative when
        // earlier.
        if (referenceFrame != reference.end()) added.push_back(1000.0 * (frame.arrival - referenceFrame->second));
    }
    figures.latencyPairs = long(added.size());
    if (added.empty()) return;
    figures.hasLatency = true;
    figures.latencyMedianMs = quantile(added, 0.5);
    figures.latencyP99Ms = quantile(added, 0.99);
}

// Every consumer's own latency, from the module's capture instant, which
// needs no reference: both ends are this machine's clocks.
void addGlassToHost(const std::vector<NumberedFrame>& window, ConsumerFigures& figures) {
    std::vector<double> latencies;
    // Frames whose capture instant could not be read are left out; if none remains, both quantiles
    // are NaN and the count is 0.
    for (const NumberedFrame& frame : window)
        if (frame.captured >= 0.0) latencies.push_back(1000.0 * (frame.arrival - frame.captured));
    figures.glassToHostFrames = long(latencies.size());
    figures.glassToHostMedianMs = quantile(latencies, 0.5);
    figures.glassToHostP99Ms = quantile(latencies, 0.99);
}

// The floors consumer i is compared with: the first floor for a floor, the
// floors that joined next before and next after it for any other.
std::vector<std::size_t> referencesOf(const std::vector<ConsumerReport>& reports, std::size_t i) {
    // With floors at 0 and 3, consumers 1 and 2 are compared with both, and consumer 4 with 3
    // alone if no floor follows. As the first report is a floor, a later consumer has at least one
    // reference.
    if (reports[i].isFloor) return {0};
    std::vector<std::size_t> references;
    for (std::size_t before = i; before-- > 0;) {
        if (!reports[before].isFloor) continue;
        references.push_back(before);
        break;
    }
    for (std::size_t after = i + 1; after < reports.size(); ++after) {
        if (!reports[after].isFloor) continue;
        references.push_back(after);
        break;
    }
    return references;
}

void addRunFigures(const ConsumerReport& report, ConsumerFigures& figures) {
    // Counts to the first frame delivered, even one whose number is unreadable.
    if (!report.frames.empty() && report.openAt >= 0.0)
        figures.firstFrameS = report.frames.front().arrival - report.openAt;
    figures.rssFirstKb = report.rss("first");
    figures.rssSettledKb = report.rss("after-10s");
    figures.rssEndKb = report.rss("end");
    for (const FrameLine& frame : report.frames)
        if (frame.number < 0) ++figures.unreadable;
}

}  // namespace

double quantile(std::vector<double> values, double share) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: of ten values, 0.5 gives index 4 and 0.99 gives index
    // 9, the largest. The clamp keeps a share of 0 from giving index -1.
    const double rank = std::ceil(share * double(values.size())) - 1.0;
    return values[std::size_t(std::clamp(rank, 0.0, double(values.size() - 1)))];
}

namespace {

// The window every consumer covers, in unwrapped frame numbers.
void chooseWindow(const std::vector<std::vector<NumberedFrame>>& frames, int fps, double seconds, double warmupSeconds,
                  Comparison& comparison) {
    // The latest start and the earliest end over all consumers bound what they share; each list
    // must hold a frame, which the caller checks.
    long first = std::numeric_limits<long>::min(), last = std::numeric_limits<long>::max();
    for (const auto& consumerFrames : frames) {
        first = std::max(first, consumerFrames.front().number);
        last = std::min(last, consumerFrames.back().number);
    }
    // With numbers 1000 to 1500 shared, 30 fps, 2 s of warm-up and 10 s to compare, the window is
    // 1060 to 1359. If the shared range ends sooner, the window is cut short there.
    comparison.firstNumber = first + long(std::lround(warmupSeconds * fps));
    comparison.lastNumber = std::min(last, comparison.firstNumber + long(std::lround(seconds * fps)) - 1);
    // At least two numbers are needed, as CPU per frame is taken between frames.
    if (comparison.lastNumber <= comparison.firstNumber)
        throw std::runtime_error("the consumers did not run together long enough to compare them");
}

// CPU per frame of the floors together: no place in the queue shows in it,
// so every floor counts.
double floorsCpuPerFrameMs(const std::vector<ConsumerReport>& reports,
                           const std::vector<std::vector<NumberedFrame>>& windows) {
    double sum = 0.0;
    int floors = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (!reports[i].isFloor) continue;
        sum += cpuPerFrameMs(windows[i]);
        ++floors;
    }
    // The caller has made sure of one floor, so this does not divide by zero. A floor with fewer
    // than two frames in the window makes the mean NaN, and with it every CPU ratio.
    return sum / floors;
}

}  // namespace

Comparison compareConsumers(const std::vector<ConsumerReport>& reports, int fps, double seconds, double warmupSeconds) {
    if (reports.empty() || !reports.front().isFloor) throw std::runtime_error("the first consumer must be a floor");
    const long reference = firstReadable(reports.front());
    std::vector<std::vector<NumberedFrame>> frames;
    for (const ConsumerReport& report : reports) {
        frames.push_back(numbered(report, reference));
        if (frames.back().empty()) throw std::runtime_error(report.label + " delivered no readable frame");
    }
    Comparison comparison;
    chooseWindow(frames, fps, seconds, warmupSeconds, comparison);

    // Both lists are filled completely before any figure is worked out, because a consumer may be
    // compared with a floor that comes after it.
    std::vector<std::vector<NumberedFrame>> windows;
    std::vector<Arrivals> arrivals;
    for (const auto& consumerFrames : frames) {
        windows.push_back(inWindow(consumerFrames, comparison.firstNumber, comparison.lastNumber));
        arrivals.push_back(arrivalsOf(windows.back()));
    }
    const double floorsCpu = floorsCpuPerFrameMs(reports, windows);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ConsumerFigures figures;
        figures.label = reports[i].label;
        figures.delivered = distinctNumbers(windows[i]);
        figures.sent = comparison.lastNumber - comparison.firstNumber + 1;
        figures.cpuPerFrameMs = cpuPerFrameMs(windows[i]);
        figures.cpuRatio = figures.cpuPerFrameMs / floorsCpu;
        // The first floor has nothing to be compared with, so its latency fields keep their
        // defaults.
        if (i > 0) {
            std::vector<const Arrivals*> referenceArrivals;
            for (std::size_t r : referencesOf(reports, i)) {
                // The pointers stay valid because arrivals no longer grows.
                referenceArrivals.push_back(&arrivals[r]);
                figures.comparedWith += (figures.comparedWith.empty() ? "" : " + ") + reports[r].label;
            }
            addLatency(windows[i], meanArrivals(referenceArrivals), figures);
        }
        addGlassToHost(windows[i], figures);
        addRunFigures(reports[i], figures);
        comparison.consumers.push_back(figures);
    }
    return comparison;
}

}  // namespace bench
