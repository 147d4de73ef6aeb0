// vision-bench: the plug-in's figures against the simulated module, side by
// side with the floor (the least a program can do on the same pipeline) and,
// where OpenCV is built, with OpenCV's VideoCapture.
//
// In one run, on one shared stream of the module (every consumer gets the
// same frame numbers), for colour and for depth: delivered / sent, CPU per
// frame and its ratio to the floor, the latency the plug-in adds to the
// floor's arrival of the same frame (median, p99), glass to host (from the
// capture instant the module drew into a frame to the frame in the
// consumer's hands; median, p99), first-frame time after open and RSS after
// the first frame and at the end. Then CPU while an
// acquisition waits for a manual trigger, the time from a trigger to its
// frame and that frame's capture (the first picture after the trigger), for
// each thread model built; delivered / sent at a high frame rate;
// how long a stop takes while the stream is stalled; the cost of one frame
// copy. `--open-close N` instead cycles both devices N times and follows RSS;
// `--restarts N` kills and restarts the module N times during one
// acquisition and follows RSS, threads, open file descriptors and the time
// to the first frame after each restart.
//
// Each consumer runs in a process of its own (bench/ConsumerProcess.h).
// Not a test: it prints figures and says which targets they meet.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConsumerProcess.h"
#include "ConsumerReport.h"
#include "ModuleLauncher.h"
#include "NetworkFigures.h"
#include "RestartFigures.h"
#include "SideBySide.h"
#include "bench_report.h"
#include "standin/Host.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Comparison;
using bench::ConsumerFigures;
using bench::ConsumerReport;

// ------------------------------------------------------------- targets ----
constexpr double STOP_TARGET_S = 0.5;
constexpr double CPU_RATIO_TARGET = 1.03;
constexpr double LATENCY_MEDIAN_TARGET_MS = 0.5;
constexpr double LATENCY_P99_TARGET_MS = 3.0;
constexpr double GLASS_COLOUR_TARGET_MS = 10.0;  // capture to the frame in the host's hands, median
constexpr double GLASS_DEPTH_TARGET_MS = 5.0;
constexpr double GLASS_SPREAD_TARGET_MS = 5.0;  // p99 above the median
constexpr double WAITING_CPU_TARGET = 0.003;  // share of one core
constexpr double TRIGGER_TARGET_MS = 2.0;  // what answering a trigger adds to a frame's way to the host
constexpr long RSS_GROWTH_TARGET_KB = 1024;
constexpr double RECOVERY_TARGET_S = 2.0;  // module serving again to the first frame
constexpr double FIRST_WHOLE_TARGET_S = 0.2;  // start of the open to the first whole colour picture

// The window of the comparison starts this long after the last consumer's
// first frame.
constexpr double WARMUP_S = 2.0;
// Time allowed for each consumer to join before the next starts.
constexpr double JOIN_ALLOWANCE_S = 1.5;

struct BenchOptions {
    double seconds = 60.0;
    int runs = 3;
    int fps = 30;
    int fastFps = 120;
    int rounds = 5;
    int triggers = 20;
    double idleSeconds = 8.0;
    std::string address;  // empty: the launcher picks one
    std::set<std::string> phases{"side", "trigger", "fast", "stall", "copy"};
    std::vector<std::string> drivers{PLUGIN_DRIVER_PATH, OTHER_MODEL_DRIVER_PATH};
    int openCloseCycles = 0;  // > 0: only the open/close figure
    int cycleFrames = 1;
    bool trim = false;
    int restarts = 0;                    // > 0: only the restart figure
    std::string restartDevice = "both";  // color, depth or both
    double downSeconds = 1.0;            // how long the module stays dead after the plug-in told the loss
    bool networks = false;               // only the figures of joins and of loss
    int joins = 10;                      // joins timed by --networks
    double lossSeconds = 20.0;           // how long each consumer takes frames at each loss rate
    std::string moduleCpus;              // empty: the module runs where the bench does
};

constexpr int DEFAULT_RESTARTS = 100;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool executable(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

const char* streamName(int stream) { return stream == BENCH_COLOR ? "color" : "depth"; }
const char* streamTitle(int stream) { return stream == BENCH_COLOR ? "colour" : "depth"; }
const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

std::vector<std::string> splitList(const std::string& text);

// This thread on the CPUs of `list` ("2-14", "2,3") for as long as it lives,
// and so every process it starts meanwhile; an empty list changes nothing.
class CpusOfStartedProcesses {
public:
    explicit CpusOfStartedProcesses(const std::string& list) {
        if (list.empty() || sched_getaffinity(0, sizeof _before, &_before) != 0) return;
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        for (const std::string& part : splitList(list)) {
            const std::size_t dash = part.find('-');
            const int first = std::atoi(part.c_str());
            const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
            for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &cpus);
        }
        _changed = sched_setaffinity(0, sizeof cpus, &cpus) == 0;
    }
    ~CpusOfStartedProcesses() {
        if (_changed) sched_setaffinity(0, sizeof _before, &_before);
    }
    CpusOfStartedProcesses(const CpusOfStartedProcesses&) = delete;
    CpusOfStartedProcesses& operator=(const CpusOfStartedProcesses&) = delete;

private:
    cpu_set_t _before{};
    bool _changed = false;
};

modulesim::ModuleLauncher startModule(const BenchOptions& options, int fps, bool shared) {
    modulesim::ModuleOptions module;
    module.fps = fps;
    module.shared = shared;
    module.address = options.address;
    // The module encodes a 1080p stream: on the consumers' CPUs it would
    // compete with them for the time they are measured by.
    const CpusOfStartedProcesses moduleCpus(options.moduleCpus);
    return modulesim::ModuleLauncher(module);
}

// ------------------------------------------------------- side by side ----

struct ConsumerKind {
    std::string label;
    std::string program;
    std::vector<std::string> leadingArgs;
    bool isFloor;
};

// In the order they join the stream (see SideBySide.h): floors on both sides
// of every other consumer. Floors after the first show what one place in
// the server's queue makes.
std::vector<ConsumerKind> consumerKinds() {
    // The unsynced floor is the bare loop with an appsink that does not wait
    // for the clock, as the plug-in's by default: what the pipeline costs
    // and takes when nothing holds a sample.
    std::vector<ConsumerKind> kinds{{"floor", FLOOR_PATH, {}, true},
                                    {"plug-in", PLUGIN_DRIVER_PATH, {"stream"}, false},
                                    {"floor 2", FLOOR_PATH, {}, true},
                                    {"unsynced", FLOOR_PATH, {"--sync", "no"}, false},
                                    {"floor 3", FLOOR_PATH, {}, true}};
    if (executable(OPENCV_CONSUMER_PATH)) {
        kinds.push_back({"OpenCV", OPENCV_CONSUMER_PATH, {}, false});
        kinds.push_back({"floor 4", FLOOR_PATH, {}, true});
    }
    return kinds;
}

std::vector<std::string> streamArgs(const ConsumerKind& kind, const std::string& address, int stream, double run) {
    std::vector<std::string> args = kind.leadingArgs;
    args.insert(args.end(), {"--address", address, "--device", streamName(stream), "--seconds", std::to_string(run)});
    return args;
}

// How long a consumer runs after its first frame: the window, the warm-up,
// and the time the ones after it take to join (a colour client may wait
// up to a key-frame interval for its first picture).
double consumerSeconds(const BenchOptions& options) {
    return options.seconds + WARMUP_S + JOIN_ALLOWANCE_S * double(consumerKinds().size());
}

using Running = std::vector<std::pair<int, std::unique_ptr<bench::ConsumerProcess>>>;

// The consumers join one after another, in the order of consumerKinds, the
// next once the one before has its first frame; the streams side by side.
Running startConsumers(const std::string& address, const std::vector<int>& streams, double runSeconds) {
    Running running;
    for (const ConsumerKind& kind : consumerKinds()) {
        const std::size_t joining = running.size();
        for (int stream : streams) {
            running.emplace_back(stream, std::make_unique<bench::ConsumerProcess>(
                                             kind.label, kind.program, streamArgs(kind, address, stream, runSeconds)));
        }
        for (std::size_t i = joining; i < running.size(); ++i) {
            if (!running[i].second->waitForLine("frame ", 30.0))
                throw std::runtime_error(kind.label + " got no frame of the " + streamTitle(running[i].first) +
                                         " stream within 30 s");
        }
    }
    return running;
}

// Every consumer of every stream, to their end.
std::map<int, std::vector<ConsumerReport>> runConsumers(const std::string& address, const std::vector<int>& streams,
                                                        double runSeconds) {
    const std::vector<ConsumerKind> kinds = consumerKinds();
    Running running = startConsumers(address, streams, runSeconds);
    std::map<int, std::vector<ConsumerReport>> reports;
    for (std::size_t i = 0; i < running.size(); ++i) {
        auto& [stream, process] = running[i];
        bool clean = false;
        const std::string output = process->finish(runSeconds + 60.0, clean);
        reports[stream].push_back(bench::parseConsumerReport(process->label(), output, clean));
        reports[stream].back().isFloor = kinds[i / streams.size()].isFloor;
        if (!clean) std::printf("  (%s on %s did not end cleanly)\n", process->label().c_str(), streamTitle(stream));
    }
    return reports;
}

std::string fixed(double value, int decimals, bool sign = false) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

using Cell = std::function<std::string(const ConsumerFigures&)>;

// One row of figures, a column for each consumer in the order they joined.
void printRow(const char* name, const Comparison& comparison, const Cell& cell) {
    std::printf("  %-34s", name);
    for (const ConsumerFigures& figures : comparison.consumers) std::printf(" %16s", cell(figures).c_str());
    std::printf("\n");
}

std::string megabytes(long kb) { return kb < 0 ? "-" : fixed(double(kb) / 1024.0, 1); }

// From the capture instant drawn into each frame to the frame in the
// consumer's hands; no floor is needed as a reference.
void printGlassToHost(const Comparison& comparison) {
    printRow("glass to host, median, ms", comparison,
             [](const ConsumerFigures& f) { return fixed(f.glassToHostMedianMs, 2); });
    printRow("glass to host, p99, ms", comparison,
             [](const ConsumerFigures& f) { return fixed(f.glassToHostP99Ms, 2); });
}

void printComparison(const Comparison& comparison, double runSeconds) {
    printRow("", comparison, [](const ConsumerFigures& f) { return f.label; });
    printRow("arrivals compared with", comparison,
             [](const ConsumerFigures& f) { return f.comparedWith.empty() ? std::string("-") : f.comparedWith; });
    printRow("delivered / sent", comparison, [](const ConsumerFigures& f) { return fixed(f.deliveredRatio(), 3); });
    printRow("CPU per frame, ms", comparison, [](const ConsumerFigures& f) { return fixed(f.cpuPerFrameMs, 3); });
    printRow("CPU per frame / floors' mean", comparison, [](const ConsumerFigures& f) { return fixed(f.cpuRatio, 3); });
    printRow("added latency, median, ms", comparison, [](const ConsumerFigures& f) {
        return f.hasLatency ? fixed(f.latencyMedianMs, 2, true) : std::string("0");
    });
    printRow("added latency, p99, ms", comparison,
             [](const ConsumerFigures& f) { return f.hasLatency ? fixed(f.latencyP99Ms, 2, true) : std::string("0"); });
    printGlassToHost(comparison);
    printRow("first frame after open, s", comparison, [](const ConsumerFigures& f) { return fixed(f.firstFrameS, 3); });
    printRow("RSS after the first frame, MB", comparison,
             [](const ConsumerFigures& f) { return megabytes(f.rssFirstKb); });
    printRow("RSS 10 s after it, MB", comparison, [](const ConsumerFigures& f) { return megabytes(f.rssSettledKb); });
    const std::string endRow = "RSS " + fixed(runSeconds, 0) + " s after it, MB";
    printRow(endRow.c_str(), comparison, [](const ConsumerFigures& f) { return megabytes(f.rssEndKb); });
    printRow("unreadable frames (whole run)", comparison,
             [](const ConsumerFigures& f) { return std::to_string(f.unreadable); });
}

const ConsumerFigures* find(const Comparison& comparison, const std::string& label) {
    for (const ConsumerFigures& figures : comparison.consumers)
        if (figures.label == label) return &figures;
    return nullptr;
}

double medianOf(const std::vector<Comparison>& runs, const std::string& label,
                const std::function<double(const ConsumerFigures&)>& value) {
    std::vector<double> values;
    for (const Comparison& run : runs)
        if (const ConsumerFigures* figures = find(run, label)) values.push_back(value(*figures));
    return bench::quantile(values, 0.5);
}

double worstOf(const std::vector<Comparison>& runs, const std::string& label,
               const std::function<double(const ConsumerFigures&)>& value) {
    double worst = std::nan("");
    for (const Comparison& run : runs)
        if (const ConsumerFigures* figures = find(run, label))
            worst = std::isnan(worst) ? value(*figures) : std::max(worst, value(*figures));
    return worst;
}

// One consumer's figures over all runs of one stream: medians, but the
// lowest delivery and the largest RSS growth.
struct StreamSummary {
    double cpuRatio, latencyMedianMs, latencyP99Ms, lowestDelivered;
    double rssGrowthKb, rssSettledGrowthKb;  // to the end from the first frame, and from 10 s after it
    double glassToHostMedianMs, glassToHostP99Ms;
};

StreamSummary summarise(const std::vector<Comparison>& runs, const std::string& label) {
    StreamSummary s{};
    s.cpuRatio = medianOf(runs, label, [](const ConsumerFigures& f) { return f.cpuRatio; });
    s.latencyMedianMs = medianOf(runs, label, [](const ConsumerFigures& f) { return f.latencyMedianMs; });
    s.latencyP99Ms = medianOf(runs, label, [](const ConsumerFigures& f) { return f.latencyP99Ms; });
    s.lowestDelivered = -worstOf(runs, label, [](const ConsumerFigures& f) { return -f.deliveredRatio(); });
    s.rssGrowthKb = worstOf(runs, label, [](const ConsumerFigures& f) { return double(f.rssEndKb - f.rssFirstKb); });
    s.rssSettledGrowthKb =
        worstOf(runs, label, [](const ConsumerFigures& f) { return double(f.rssEndKb - f.rssSettledKb); });
    s.glassToHostMedianMs = medianOf(runs, label, [](const ConsumerFigures& f) { return f.glassToHostMedianMs; });
    s.glassToHostP99Ms = medianOf(runs, label, [](const ConsumerFigures& f) { return f.glassToHostP99Ms; });
    return s;
}

void printSummary(int stream, const std::vector<Comparison>& runs) {
    std::printf("%s over %zu run(s): medians of the runs; lowest delivery, largest RSS growth\n", streamTitle(stream),
                runs.size());
    for (const ConsumerKind& kind : consumerKinds()) {
        const StreamSummary s = summarise(runs, kind.label);
        std::printf("  %-8s delivered / sent %s, CPU / floors %s (runs:", kind.label.c_str(),
                    fixed(s.lowestDelivered, 3).c_str(), fixed(s.cpuRatio, 3).c_str());
        for (const Comparison& run : runs)
            if (const ConsumerFigures* f = find(run, kind.label)) std::printf(" %s", fixed(f->cpuRatio, 3).c_str());
        std::printf("), added latency median %s ms, p99 %s ms, RSS growth %s kB (from 10 s on: %s kB)\n",
                    fixed(s.latencyMedianMs, 2, true).c_str(), fixed(s.latencyP99Ms, 2, true).c_str(),
                    fixed(s.rssGrowthKb, 0).c_str(), fixed(s.rssSettledGrowthKb, 0).c_str());
        std::printf("  %-8s glass to host median %s ms, p99 %s ms\n", "", fixed(s.glassToHostMedianMs, 2).c_str(),
                    fixed(s.glassToHostP99Ms, 2).c_str());
    }
}

struct Outcome {
    std::vector<std::string> lines;  // one per target: figure and verdict
    void add(bool met, const std::string& what) { lines.push_back(std::string(verdict(met)) + ": " + what); }
};

void judgeStream(int stream, const std::vector<Comparison>& runs, Outcome& outcome) {
    const std::string name = streamTitle(stream);
    const StreamSummary s = summarise(runs, "plug-in"), floor = summarise(runs, "floor");
    outcome.add(s.cpuRatio <= CPU_RATIO_TARGET, name + " CPU per frame, plug-in / the floors' mean " +
                                                    fixed(s.cpuRatio, 3) + " (<= 1.03, median of runs)");
    outcome.add(s.latencyMedianMs <= LATENCY_MEDIAN_TARGET_MS && s.latencyP99Ms <= LATENCY_P99_TARGET_MS,
                name + " added latency median " + fixed(s.latencyMedianMs, 2) + " ms, p99 " + fixed(s.latencyP99Ms, 2) +
                    " ms (<= 0.5, <= 3)");
    // The added latency above is against the floors, whose sinks hold each
    // frame for the pipeline's latency; the plug-in's own age is judged here,
    // beside the unsynced floor's, which holds none.
    const StreamSummary unsynced = summarise(runs, "unsynced");
    const double glassTarget = stream == BENCH_COLOR ? GLASS_COLOUR_TARGET_MS : GLASS_DEPTH_TARGET_MS;
    const bool glassMet =
        s.glassToHostMedianMs <= glassTarget && s.glassToHostP99Ms <= s.glassToHostMedianMs + GLASS_SPREAD_TARGET_MS;
    outcome.add(glassMet,
                name + " glass to host median " + fixed(s.glassToHostMedianMs, 2) + " ms, p99 " +
                    fixed(s.glassToHostP99Ms, 2) + " ms (<= " + fixed(glassTarget, 0) + ", <= the median + " +
                    fixed(GLASS_SPREAD_TARGET_MS, 0) + "; the unsynced floor's " +
                    fixed(unsynced.glassToHostMedianMs, 2) + " and " + fixed(unsynced.glassToHostP99Ms, 2) + " ms)");
    outcome.add(s.lowestDelivered >= 1.0,
                name + " delivered / sent at 30 fps " + fixed(s.lowestDelivered, 3) + " (lowest run; 1.000)");
    // The decoder's and the network's buffers grow in the first seconds, in
    // the floor as much: a leak is growth once they have settled, or more
    // growth than the floor's.
    outcome.add(s.rssSettledGrowthKb <= RSS_GROWTH_TARGET_KB &&
                    s.rssGrowthKb <= floor.rssGrowthKb + RSS_GROWTH_TARGET_KB,
                name + " RSS growth from 10 s after the first frame to the end " + fixed(s.rssSettledGrowthKb, 0) +
                    " kB (<= 1024), from the first frame " + fixed(s.rssGrowthKb, 0) +
                    " kB (<= the floor's + 1024; the floor's " + fixed(floor.rssGrowthKb, 0) + " and " +
                    fixed(floor.rssSettledGrowthKb, 0) + " kB)");
}

void benchSideBySide(const BenchOptions& options, Outcome& outcome) {
    auto module = startModule(options, options.fps, true);
    const double runSeconds = consumerSeconds(options);
    std::map<int, std::vector<Comparison>> runs;
    for (int run = 1; run <= options.runs; ++run) {
        auto reports = runConsumers(module.address(), {BENCH_COLOR, BENCH_DEPTH}, runSeconds);
        for (auto& [stream, streamReports] : reports) {
            const Comparison comparison =
                bench::compareConsumers(streamReports, options.fps, options.seconds, WARMUP_S);
            std::printf("%s at %d fps, run %d of %d: frames %ld to %ld of the shared stream (%ld sent)\n",
                        streamTitle(stream), options.fps, run, options.runs, comparison.firstNumber,
                        comparison.lastNumber, comparison.lastNumber - comparison.firstNumber + 1);
            printComparison(comparison, runSeconds);
            runs[stream].push_back(comparison);
        }
    }
    for (auto& [stream, streamRuns] : runs) {
        printSummary(stream, streamRuns);
        judgeStream(stream, streamRuns, outcome);
    }
}

void benchFastColour(const BenchOptions& options, Outcome& outcome) {
    auto module = startModule(options, options.fastFps, true);
    const double runSeconds = consumerSeconds(options);
    auto reports = runConsumers(module.address(), {BENCH_COLOR}, runSeconds);
    const Comparison comparison =
        bench::compareConsumers(reports[BENCH_COLOR], options.fastFps, options.seconds, WARMUP_S);
    std::printf("colour at %d fps: frames %ld to %ld (%ld sent)\n", options.fastFps, comparison.firstNumber,
                comparison.lastNumber, comparison.lastNumber - comparison.firstNumber + 1);
    printComparison(comparison, runSeconds);
    const double floorShare = comparison.consumers.front().deliveredRatio();
    const double pluginShare = find(comparison, "plug-in")->deliveredRatio();
    outcome.add(pluginShare >= 1.0 || floorShare < 1.0,
                "colour delivered / sent at " + std::to_string(options.fastFps) + " fps " + fixed(pluginShare, 3) +
                    " (floor " + fixed(floorShare, 3) + "; 1.000 where the floor gets every frame)");
}

// ------------------------------------------------- waiting for a trigger ----

ConsumerReport runDriver(const std::string& driver, const std::vector<std::string>& args, double limitSeconds,
                         const std::function<void(const std::string&)>& onLine = {}) {
    bench::ConsumerProcess process("plug-in", driver, args, onLine);
    bool clean = false;
    const std::string output = process.finish(limitSeconds, clean);
    return bench::parseConsumerReport("plug-in", output, clean);
}

std::vector<double> inMilliseconds(const std::vector<double>& seconds) {
    std::vector<double> ms;
    for (double t : seconds) ms.push_back(1000.0 * t);
    return ms;
}

void benchTrigger(const BenchOptions& options, const std::string& driver, const std::string& address, int stream,
                  Outcome& outcome) {
    const ConsumerReport report =
        runDriver(driver,
                  {"trigger", "--address", address, "--device", streamName(stream), "--idle-seconds",
                   std::to_string(options.idleSeconds), "--triggers", std::to_string(options.triggers)},
                  2 * options.idleSeconds + options.triggers * 6.0 + 70.0);
    const auto idle = report.figure("cpu-open-idle"), waiting = report.figure("cpu-waiting-for-trigger");
    const auto threads = report.figure("cpu-waiting-plugin-threads");
    const auto toFrame = inMilliseconds(report.figure("trigger-to-frame"));
    const auto toCapture = inMilliseconds(report.figure("trigger-to-capture"));
    const auto triggeredAge = inMilliseconds(report.figure("triggered-frame-age"));
    const auto streamingAge = inMilliseconds(report.figure("streaming-frame-age"));
    const std::string name = report.model + " " + streamTitle(stream);
    if (idle.empty() || waiting.empty() || threads.empty() || toFrame.empty() || toCapture.empty() ||
        triggeredAge.empty() || streamingAge.empty()) {
        outcome.add(false, name + ": the trigger run failed");
        return;
    }
    const double interval = 1000.0 / options.fps;
    const double glassTarget = stream == BENCH_COLOR ? GLASS_COLOUR_TARGET_MS : GLASS_DEPTH_TARGET_MS;
    const double earliestCapture = *std::min_element(toCapture.begin(), toCapture.end());
    const double worstToFrame = *std::max_element(toFrame.begin(), toFrame.end());
    const double added = bench::quantile(triggeredAge, 0.5) - bench::quantile(streamingAge, 0.5);
    std::printf(
        "  %-12s process waiting %5.1f %% of a core, open with no acquisition %5.1f %%; the plug-in's "
        "thread %4.2f %%\n"
        "  %-12s trigger to frame median %.2f ms, worst %.2f ms (%zu triggers, a frame every %.1f ms); trigger to "
        "the frame's capture %+.2f ms at the earliest; capture to host %.2f ms median (%.2f ms for frames of a "
        "free-running acquisition)\n",
        name.c_str(), 100.0 * waiting.front(), 100.0 * idle.front(), 100.0 * threads.front(), name.c_str(),
        bench::quantile(toFrame, 0.5), worstToFrame, toFrame.size(), interval, earliestCapture,
        bench::quantile(triggeredAge, 0.5), bench::quantile(streamingAge, 0.5));
    outcome.add(threads.front() <= WAITING_CPU_TARGET,
                name + " CPU of the plug-in's thread while waiting for a trigger " + fixed(100.0 * threads.front(), 2) +
                    " % of a core (<= 0.3 %; whole process " + fixed(100.0 * (waiting.front() - idle.front()), 1) +
                    " % above the open stream's)");
    // A trigger is answered with the first picture that reaches the host
    // after it: one captured before it by no more than its way to the host.
    outcome.add(earliestCapture >= -glassTarget, name + " every triggered frame captured after the trigger, or " +
                                                     "on its way then: trigger to capture " + fixed(earliestCapture, 2) +
                                                     " ms at the earliest (>= -" + fixed(glassTarget, 0) + ")");
    outcome.add(added <= TRIGGER_TARGET_MS, name + " a triggered frame's capture to host over a free-running " +
                                                "one's, medians: " + fixed(added, 2) + " ms (<= 2)");
    outcome.add(worstToFrame <= interval + glassTarget + TRIGGER_TARGET_MS,
                name + " trigger to frame, worst " + fixed(worstToFrame, 2) + " ms (<= a frame interval + " +
                    fixed(glassTarget + TRIGGER_TARGET_MS, 0) + ")");
}

void benchTriggers(const BenchOptions& options, Outcome& outcome) {
    auto module = startModule(options, options.fps, true);
    std::printf(
        "waiting for a manual trigger (CPU over %.0f s of each state, in turns; the plug-in's thread: "
        "the threads GStreamer and GLib did not name):\n",
        options.idleSeconds);
    for (const std::string& driver : options.drivers) {
        if (!executable(driver)) {
            std::printf("  (no driver %s: build that thread model, e.g. bash scripts/setup.sh all)\n", driver.c_str());
            continue;
        }
        for (int stream : {BENCH_COLOR, BENCH_DEPTH}) benchTrigger(options, driver, module.address(), stream, outcome);
    }
}

// ------------------------------------------------ stop while stalled ----

std::unique_ptr<standin::VideoInput> openColor(standin::Host& host, const std::string& address) {
    auto input = host.createVideoInput(BENCH_COLOR);
    if (!input->setProperty("Ipv4Address", address) || !input->setProperty("CloseConnectionOnStop", "Enabled") ||
        !input->open()) {
        throw std::runtime_error("cannot open the colour device at " + address);
    }
    return input;
}

// Waits until no frame has arrived for a while: the stall has reached the
// frame loop, which now waits for a sample that does not come.
void waitForStall(standin::VideoInput& input) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto seen = input.framesAcquired();
    auto quietSince = Clock::now();
    while (Clock::now() < deadline && Clock::now() - quietSince < std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        input.takeFrames();
        if (input.framesAcquired() != seen) {
            seen = input.framesAcquired();
            quietSince = Clock::now();
        }
    }
}

double stopDuringStall(standin::Host& host, modulesim::ModuleLauncher& module) {
    auto input = openColor(host, module.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    if (!input->start() || !input->waitForFrames(5, std::chrono::seconds(20))) {
        throw std::runtime_error("the colour stream delivered no frames");
    }
    module.pause();
    waitForStall(*input);
    const auto before = Clock::now();
    input->stop();
    const double took = seconds(Clock::now() - before);
    module.resume();
    const auto closing = Clock::now();
    input->close();
    std::printf("  close after the stall ended: %.3f s\n", seconds(Clock::now() - closing));
    return took;
}

void benchStop(const BenchOptions& options, Outcome& outcome) {
    auto module = startModule(options, options.fps, false);
    standin::Host host(VISION_ADAPTOR_PATH);
    std::vector<double> times;
    for (int round = 0; round < options.rounds; ++round) {
        times.push_back(stopDuringStall(host, module));
        std::printf("  round %d: stop returned after %.3f s\n", round + 1, times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf("stop during a stalled stream: median %.3f s, worst %.3f s\n", times[times.size() / 2], times.back());
    outcome.add(times.back() < STOP_TARGET_S,
                "stop during a stalled stream, worst " + fixed(times.back(), 3) + " s (< 0.5)");
}

// A frame's one copy, for scale.
void benchCopy(const char* what, std::size_t bytes, int fps) {
    std::vector<std::uint8_t> from(bytes, 0x5a), to(bytes);
    const int repeats = 200;
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        from[i % bytes] = static_cast<std::uint8_t>(i);
        std::memcpy(to.data(), from.data(), bytes);
    }
    const double perFrame = seconds(Clock::now() - start) / repeats;
    std::printf("copy of one %s frame (%zu bytes): %.3f ms, %.1f%% of a frame period at %d fps\n", what, bytes,
                perFrame * 1000.0, perFrame * fps * 100.0, fps);
    if (to[bytes / 2] != 0x5a) std::printf("  (copy check failed)\n");
}

// ------------------------------------------------------- open / close ----

struct RssRange {
    long lowest = -1, highest = -1;
};

// RSS after cycle N, less the host's spare frames when `lessSpares`.
long cycleRss(const ConsumerReport& report, int cycle, bool lessSpares) {
    const long kb = report.rss("cycle-" + std::to_string(cycle));
    const long spares = lessSpares ? report.rss("spares-" + std::to_string(cycle)) : 0;
    return kb < 0 || spares < 0 ? -1 : kb - spares;
}

RssRange rssOverCycles(const ConsumerReport& report, int first, int last, bool lessSpares) {
    RssRange range;
    for (int cycle = first; cycle <= last; ++cycle) {
        const long kb = cycleRss(report, cycle, lessSpares);
        if (kb < 0) continue;
        range.lowest = range.lowest < 0 ? kb : std::min(range.lowest, kb);
        range.highest = std::max(range.highest, kb);
    }
    return range;
}

// RSS after the last cycle against the highest RSS seen in cycles 20 to 100,
// or to half the cycles when there are fewer than 200: the last cycle must
// lie outside the cycles it is held against, or a steady rise passes.
// RSS right after a close swings by a few frame buffers, so the lowest
// values early and late show a trend the highest would hide.
void judgeRss(const ConsumerReport& report, int cycles, bool lessSpares) {
    const int earlyEnd = std::max(1, std::min(100, cycles / 2)), earlyStart = std::min(20, earlyEnd);
    const RssRange early = rssOverCycles(report, earlyStart, earlyEnd, lessSpares),
                   late = rssOverCycles(report, std::max(1, cycles - 99), cycles, lessSpares);
    const long last = cycleRss(report, cycles, lessSpares);
    std::printf("  %s, %s: cycles %d to %d: %ld to %ld kB; last 100 cycles: %ld to %ld kB; after the last: %ld kB\n",
                report.model.c_str(), lessSpares ? "RSS less the host's spare frames" : "RSS", earlyStart, earlyEnd,
                early.lowest, early.highest, late.lowest, late.highest, last);
    std::printf("    after the last cycle <= highest during cycles %d to %d: %s (%+ld kB)\n", earlyStart, earlyEnd,
                early.highest >= 0 && last >= 0 && last <= early.highest ? "yes" : "NO", last - early.highest);
}

void judgeOpenClose(const ConsumerReport& report, int cycles) {
    judgeRss(report, cycles, false);
    judgeRss(report, cycles, true);
    const auto failed = report.figure("failed-cycles"), live = report.figure("host-live-blocks");
    std::printf("  %s: failed cycles %s, host blocks still live %s\n", report.model.c_str(),
                failed.empty() ? "?" : fixed(failed.front(), 0).c_str(),
                live.empty() ? "?" : fixed(live.front(), 0).c_str());
}

// Prints every tenth cycle's RSS as the driver reports it (its RSS line,
// then the host's spare frames).
void printEveryTenthCycle(const std::string& line) {
    static long lastRss = 0;
    long cycle = 0, kb = 0;
    if (std::sscanf(line.c_str(), "rss cycle-%ld %ld", &cycle, &kb) == 2) lastRss = kb;
    if (std::sscanf(line.c_str(), "rss spares-%ld %ld", &cycle, &kb) == 2 && (cycle % 10 == 0 || cycle == 1))
        std::printf("    cycle %4ld: RSS %ld kB, of which the host's spare frames %ld kB\n", cycle, lastRss, kb);
}

int benchOpenClose(const BenchOptions& options) {
    auto module = startModule(options, options.fps, false);
    for (const std::string& driver : options.drivers) {
        if (!executable(driver)) continue;
        std::printf("open and close of both devices, %d cycles, %d frame(s) from each per cycle%s (%s):\n",
                    options.openCloseCycles, options.cycleFrames, options.trim ? ", malloc_trim after each" : "",
                    driver.c_str());
        const ConsumerReport report =
            runDriver(driver,
                      {"open-close", "--address", module.address(), "--cycles", std::to_string(options.openCloseCycles),
                       "--cycle-frames", std::to_string(options.cycleFrames), "--trim", options.trim ? "yes" : "no"},
                      options.openCloseCycles * 20.0 + 60.0, printEveryTenthCycle);
        judgeOpenClose(report, options.openCloseCycles);
    }
    return 0;
}

// ---------------------------------------------------- module restarts ----

// One driver's acquisition through the restarts.
struct RestartRun {
    std::string model;
    std::vector<bench::RestartRecord> records;  // [0]: before the first restart
    std::vector<double> servedAt;               // [k]: when the module served again after restart k
    std::string failure;                        // why the run ended early; empty when it did not
    ConsumerReport report;                      // the driver's closing figures
};

std::vector<std::string> restartDevices(const BenchOptions& options) {
    if (options.restartDevice == "both") return {"color", "depth"};
    return {options.restartDevice};
}

std::string deviceTitle(const std::string& device) { return device == "color" ? "colour" : device; }

void printRestartProgress(const bench::RestartRecord& record, double servedAt) {
    std::printf("    restart %4d: RSS %ld kB, threads %ld, fds %ld; first frame", record.restart, record.rssKb,
                record.threads, record.fds);
    for (const auto& [device, at] : record.firstFrameAt)
        std::printf(" %s %.2f s", deviceTitle(device).c_str(), at - servedAt);
    std::printf(" after the module served again\n");
}

// Another program on this machine may take the module's address while the
// module is dead (tests pick free loopback addresses too); it is retried for
// a while, since the plug-in knows only that address.
bool startAgain(modulesim::ModuleLauncher& module, std::string& failure) {
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            module.start();
            return true;
        } catch (const std::runtime_error& refused) {
            if (Clock::now() > giveUp) {
                failure = refused.what();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
}

// Kills the module once frames flow, waits until the plug-in has told the
// loss, leaves the module dead for `--down-seconds`, starts it again on the
// same address and waits until frames flow again: `--restarts` times.
RestartRun restartAndFollow(const BenchOptions& options, const std::string& driver,
                            modulesim::ModuleLauncher& module) {
    if (!module.running()) module.start();
    bench::RestartLog log;
    bench::ConsumerProcess process("plug-in", driver,
                                   {"restarts", "--address", module.address(), "--device", options.restartDevice,
                                    "--restarts", std::to_string(options.restarts)},
                                   [&log](const std::string& line) { log.hear(line); });
    const auto lossTold = [&](int restart) {
        return process.waitForLine("lost " + std::to_string(restart) + " of ", 30.0);
    };
    RestartRun run;
    run.servedAt.push_back(std::nan(""));
    bench::RestartRecord record;
    if (!log.waitFor(0, 60.0, record)) run.failure = "no frames came before the first restart";
    for (int restart = 1; run.failure.empty() && restart <= options.restarts; ++restart) {
        module.kill();
        if (!lossTold(restart)) {
            run.failure = "restart " + std::to_string(restart) + ": the plug-in told no loss within 30 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(options.downSeconds));
        if (!startAgain(module, run.failure)) break;
        run.servedAt.push_back(bench_monotonic_seconds());
        if (!log.waitFor(restart, 60.0, record)) {
            run.failure = "restart " + std::to_string(restart) + ": no frames within 60 s of the module serving";
            break;
        }
        if (restart == 1 || restart % 10 == 0 || restart == options.restarts)
            printRestartProgress(record, run.servedAt.back());
    }
    bool clean = false;
    const std::string output = process.finish(run.failure.empty() ? 60.0 : 0.0, clean);
    run.report = bench::parseConsumerReport("plug-in", output, clean);
    run.model = run.report.model;
    run.records = log.records();
    if (run.failure.empty() && !clean) run.failure = "the driver did not end cleanly";
    return run;
}

std::string range(double lowest, double highest, int decimals) {
    return fixed(lowest, decimals) + "-" + fixed(highest, decimals);
}

std::string restartSpan(int from, int to) {
    return from == to ? "restart " + std::to_string(from)
                      : "restarts " + std::to_string(from) + "-" + std::to_string(to);
}

void printTrendHeader(const bench::TrendParts& parts) {
    std::printf("  %-40s %7s %10s %21s %21s %12s\n", "", "before", "restart 1",
                restartSpan(parts.earlyFrom, parts.earlyTo).c_str(), restartSpan(parts.lateFrom, parts.lateTo).c_str(),
                restartSpan(parts.lateTo, parts.lateTo).c_str());
}

void printTrendRow(const std::string& name, double before, const std::vector<double>& values, int decimals,
                   bool judged) {
    const bench::Trend trend = bench::trendOf(values);
    const char* verdictWord = !judged ? "" : trend.flat() ? "flat" : "GROWING";
    std::printf("  %-40s %7s %10s %21s %21s %12s  %s\n", name.c_str(), fixed(before, decimals).c_str(),
                fixed(trend.first, decimals).c_str(), range(trend.earlyLowest, trend.earlyHighest, decimals).c_str(),
                range(trend.lateLowest, trend.lateHighest, decimals).c_str(), fixed(trend.last, decimals).c_str(),
                verdictWord);
}

// Restart k's figure, for k = 1 to the last restart reported.
std::vector<double> afterEachRestart(const RestartRun& run,
                                     const std::function<double(const bench::RestartRecord&)>& of) {
    std::vector<double> values;
    for (std::size_t k = 1; k < run.records.size(); ++k) values.push_back(of(run.records[k]));
    return values;
}

std::vector<double> toFirstFrame(const RestartRun& run, const std::string& device) {
    std::vector<double> seconds;
    for (std::size_t k = 1; k < run.records.size() && k < run.servedAt.size(); ++k) {
        const auto found = run.records[k].firstFrameAt.find(device);
        seconds.push_back(found == run.records[k].firstFrameAt.end() ? std::nan("") : found->second - run.servedAt[k]);
    }
    return seconds;
}

struct JudgedFigure {
    std::string name, unit;
    std::vector<double> values;  // after restart 1, 2, ...
};

// After the last restart against the highest of the early part, as the
// open/close figure judges its cycles: what each recovery leaks makes the
// last restart the highest.
void judgeRestartTrends(const std::vector<JudgedFigure>& figures, int restarts) {
    const bench::TrendParts parts = bench::trendParts(restarts);
    std::string differences;
    bool flat = true;
    for (const JudgedFigure& figure : figures) {
        const bench::Trend trend = bench::trendOf(figure.values);
        flat = flat && trend.flat();
        differences += (differences.empty() ? "" : ", ") + figure.name + " " +
                       fixed(trend.last - trend.earlyHighest, 0, true) + figure.unit +
                       (trend.flat() ? "" : " (growing)");
    }
    std::printf("  verdict: %s: after the last restart against the highest of %s: %s\n", flat ? "flat" : "GROWING",
                restartSpan(parts.earlyFrom, parts.earlyTo).c_str(), differences.c_str());
}

void printRecoveryTimes(const RestartRun& run, const std::vector<std::string>& devices, Outcome& outcome) {
    for (const std::string& device : devices) {
        std::vector<double> seconds = toFirstFrame(run, device);
        if (seconds.empty()) continue;
        const auto worst = std::max_element(seconds.begin(), seconds.end());
        const std::string name = run.model + " " + deviceTitle(device);
        outcome.add(*worst <= RECOVERY_TARGET_S,
                    name + " module serving again to the first frame, median " +
                        fixed(bench::quantile(seconds, 0.5), 2) + " s, worst " + fixed(*worst, 2) + " s (restart " +
                        std::to_string(worst - seconds.begin() + 1) + ") over " + std::to_string(seconds.size()) +
                        " restarts (<= 2)");
    }
}

// Each loss, reconnection and return told once per restart, nothing else.
void judgeMessages(const RestartRun& run, const std::vector<std::string>& devices, Outcome& outcome) {
    const int restarts = int(run.records.size()) - 1;
    std::string counts;
    bool once = true;
    for (const std::string& device : devices) {
        counts += (counts.empty() ? "" : "; ") + deviceTitle(device);
        for (const char* kind : {"lost", "reconnecting", "back"}) {
            const auto told = run.report.figure("told-" + std::string(kind) + "-" + device);
            const int count = told.empty() ? -1 : int(told.front());
            once = once && count == restarts;
            counts += std::string(" ") + kind + " " + std::to_string(count);
        }
    }
    const auto others = run.report.figure("other-messages");
    once = once && !others.empty() && others.front() == 0;
    outcome.add(once, run.model + " told once per restart (" + counts + "; other messages " +
                          (others.empty() ? std::string("?") : fixed(others.front(), 0)) + ")");
}

void printRestartRun(const RestartRun& run, const BenchOptions& options, Outcome& outcome) {
    if (run.records.size() < 2) {
        std::printf("  %s: no restart got through: %s\n", run.model.c_str(), run.failure.c_str());
        outcome.add(false, run.model + " restarts: " + run.failure);
        return;
    }
    const int restarts = int(run.records.size()) - 1;
    const bench::RestartRecord& before = run.records.front();
    const std::vector<JudgedFigure> judged{
        {"RSS", " kB", afterEachRestart(run, [](const bench::RestartRecord& r) { return double(r.rssKb); })},
        {"threads", "", afterEachRestart(run, [](const bench::RestartRecord& r) { return double(r.threads); })},
        {"fds", "", afterEachRestart(run, [](const bench::RestartRecord& r) { return double(r.fds); })}};
    std::printf("  %s, %d restarts%s:\n", run.model.c_str(), restarts, run.failure.empty() ? "" : " (ended early)");
    printTrendHeader(bench::trendParts(restarts));
    printTrendRow("RSS, kB", double(before.rssKb), judged[0].values, 0, true);
    printTrendRow("threads", double(before.threads), judged[1].values, 0, true);
    printTrendRow("open file descriptors", double(before.fds), judged[2].values, 0, true);
    for (const std::string& device : restartDevices(options))
        printTrendRow("serving again to first frame, " + deviceTitle(device) + ", s", std::nan(""),
                      toFirstFrame(run, device), 2, false);
    judgeRestartTrends(judged, restarts);
    const int settled = bench::trendParts(restarts).earlyFrom - 1;
    std::printf("  RSS from restart %d on: %+.1f kB per restart (least squares)\n", settled + 1,
                bench::slopeFrom(judged[0].values, settled));
    if (!run.failure.empty()) {
        std::printf("  ended early: %s\n", run.failure.c_str());
        outcome.add(false, run.model + " restarts: " + run.failure);
    }
    printRecoveryTimes(run, restartDevices(options), outcome);
    judgeMessages(run, restartDevices(options), outcome);
}

// While the module is dead its address is free, and the tests' modules take
// free addresses of 127.0.0.20 to 250: the plug-in would reconnect to one of
// them, and be a stranger in that test. So the restart figure's module
// serves, unless told otherwise, on 127.0.1.N, where no other module goes.
modulesim::ModuleLauncher startModuleOfItsOwn(const BenchOptions& options) {
    if (!options.address.empty()) return startModule(options, options.fps, false);
    constexpr int TRIES = 10, HOSTS = 250;
    const int first = int(getpid() % HOSTS);
    for (int i = 0;; ++i) {
        BenchOptions own = options;
        own.address = "127.0.1." + std::to_string((first + i) % HOSTS + 1);
        try {
            return startModule(own, options.fps, false);
        } catch (const std::runtime_error&) {
            if (i + 1 == TRIES) throw;
        }
    }
}

int benchRestarts(const BenchOptions& options) {
    auto module = startModuleOfItsOwn(options);
    Outcome outcome;
    for (const std::string& driver : options.drivers) {
        if (!executable(driver)) {
            std::printf("(no driver %s: build that thread model, e.g. bash scripts/setup.sh all)\n", driver.c_str());
            continue;
        }
        std::printf("%d restarts of the module at %s during one acquisition of %s, the module dead %.1f s each "
                    "time after the plug-in told the loss (%s):\n",
                    options.restarts, module.address().c_str(),
                    options.restartDevice == "both" ? "both devices" : options.restartDevice.c_str(),
                    options.downSeconds, driver.c_str());
        printRestartRun(restartAndFollow(options, driver, module), options, outcome);
    }
    std::printf("targets:\n");
    for (const std::string& line : outcome.lines) std::printf("  %s\n", line.c_str());
    return 0;
}

// ---------------------------------------------------------- command line ----

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream words(text);
    std::string item;
    while (std::getline(words, item, ',')) items.push_back(item);
    return items;
}

// ------------------------------------------------------------ networks ----

// The key-frame interval of the joins: far longer than any wait a join
// should see, so that only a key frame asked for brings the first picture soon.
constexpr int NETWORK_GOP = 250;
const std::vector<double> LOSS_PERCENTS{0.1, 1.0, 5.0};

struct NetworkConsumer {
    std::string label, program;
    std::vector<std::string> leadingArgs;
};

std::vector<NetworkConsumer> networkConsumers() {
    return {{"plug-in", PLUGIN_DRIVER_PATH, {"stream"}}, {"floor", FLOOR_PATH, {}}};
}

ConsumerReport runChecked(const NetworkConsumer& consumer, const std::string& address, double runSeconds) {
    std::vector<std::string> args = consumer.leadingArgs;
    args.insert(args.end(), {"--address", address, "--device", "color", "--seconds", fixed(runSeconds, 1), "--whole",
                             "yes"});
    bench::ConsumerProcess process(consumer.label, consumer.program, args);
    bool clean = false;
    const std::string output = process.finish(runSeconds + 60.0, clean);
    if (!clean) std::printf("  (%s did not end cleanly)\n", consumer.label.c_str());
    return bench::parseConsumerReport(consumer.label, output, clean);
}

// Joins one at a time, each consumer the only one to ask for key frames, after
// a wait that moves each join to another tenth of the key-frame interval.
// The stream is live throughout, as a camera's is: a floor that joined at the
// start holds it (else the module would make the stream anew for each join,
// and its first picture would be a key frame anyway, after the module's own
// start-up).
void benchJoins(const BenchOptions& options, Outcome& outcome) {
    modulesim::ModuleOptions moduleOptions;
    moduleOptions.fps = options.fps;
    moduleOptions.shared = true;
    moduleOptions.gop = NETWORK_GOP;
    moduleOptions.address = options.address;
    modulesim::ModuleLauncher module(moduleOptions);
    const double interval = double(NETWORK_GOP) / options.fps;
    bench::ConsumerProcess holder("holder", FLOOR_PATH,
                                  {"--address", module.address(), "--device", "color", "--seconds",
                                   fixed(options.joins * 2.0 * interval + 60.0, 0)});
    if (!holder.waitForLine("frame", 20.0)) throw std::runtime_error("the stream's holder got no frame");
    std::printf("first whole colour picture after the start of the open, %d joins of a shared stream "
                "(key frames %.2f s apart, the module answers key-frame requests, another client holds the stream)\n",
                options.joins, interval);
    std::map<std::string, std::vector<double>> firsts;
    for (int join = 0; join < options.joins; ++join) {
        const double wait = double((3 * join) % 10) / 10.0 * interval;
        std::printf("  join %2d, after %.2f s:", join + 1, wait);
        for (const NetworkConsumer& consumer : networkConsumers()) {
            std::this_thread::sleep_for(std::chrono::duration<double>(wait / 2.0));
            // The floor shows pictures from the moment it joins, grey until
            // a key frame: it runs until one has come for sure.
            const double seconds = consumer.label == "floor" ? interval + 1.0 : 0.5;
            const double first = bench::firstWholeSeconds(runChecked(consumer, module.address(), seconds));
            if (first >= 0) firsts[consumer.label].push_back(first);
            std::printf(" %s %s s", consumer.label.c_str(), fixed(first < 0 ? std::nan("") : first, 3).c_str());
        }
        std::printf("\n");
    }
    for (const NetworkConsumer& consumer : networkConsumers()) {
        std::vector<double>& values = firsts[consumer.label];
        const double worst = values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
        std::printf("  %-8s median %s s, worst %s s (%zu of %d joins had a whole picture)\n", consumer.label.c_str(),
                    fixed(bench::quantile(values, 0.5), 3).c_str(), fixed(worst, 3).c_str(), values.size(),
                    options.joins);
        if (consumer.label == "plug-in")
            outcome.add(int(values.size()) == options.joins && worst <= FIRST_WHOLE_TARGET_S,
                        "first whole colour picture after open, worst of " + std::to_string(options.joins) +
                            " joins: " + fixed(worst, 3) + " s (target <= " + fixed(FIRST_WHOLE_TARGET_S, 1) + " s)");
    }
}

void printLossRow(const char* label, const bench::LossCounts& c) {
    const double perSent = c.sent > 0 ? double(c.intact) / double(c.sent) : std::nan("");
    std::printf("  %-8s %10ld %10ld %10ld %10ld %10ld %14s\n", label, c.sent, c.delivered, c.intact, c.damaged, c.stale,
                fixed(perSent, 3).c_str());
}

// How long the module keeps packets to send again, when it does: as long as
// gst-rtsp-server's examples keep them, well past the jitterbuffer's 30 ms.
constexpr int RETRANSMISSION_MS = 200;

// The plug-in and the floor side by side on one shared stream whose RTP
// packets over UDP are lost at random, for one loss rate and one module.
// Returns the counts by consumer.
std::map<std::string, bench::LossCounts> measureLoss(const BenchOptions& options, double percent,
                                                     int retransmissionMs) {
    modulesim::ModuleOptions moduleOptions;
    moduleOptions.fps = options.fps;
    moduleOptions.shared = true;
    moduleOptions.address = options.address;
    moduleOptions.lossPercent = percent;
    moduleOptions.retransmissionMs = retransmissionMs;
    modulesim::ModuleLauncher module(moduleOptions);
    std::vector<std::unique_ptr<bench::ConsumerProcess>> running;
    for (const NetworkConsumer& consumer : networkConsumers()) {
        std::vector<std::string> args = consumer.leadingArgs;
        args.insert(args.end(), {"--address", module.address(), "--device", "color", "--seconds",
                                 fixed(options.lossSeconds, 1), "--whole", "yes"});
        running.push_back(std::make_unique<bench::ConsumerProcess>(consumer.label, consumer.program, args));
    }
    std::printf("%s %% of UDP packets lost, %s, %s s from each consumer's first frame:\n",
                fixed(percent, 1).c_str(),
                retransmissionMs > 0 ? "the module sends lost packets again" : "the module sends nothing again",
                fixed(options.lossSeconds, 0).c_str());
    std::printf("  %-8s %10s %10s %10s %10s %10s %14s\n", "", "sent", "delivered", "intact", "damaged", "stale",
                "intact / sent");
    std::map<std::string, bench::LossCounts> counts;
    for (auto& process : running) {
        bool clean = false;
        const std::string output = process->finish(options.lossSeconds + 60.0, clean);
        counts[process->label()] = bench::countLoss(bench::parseConsumerReport(process->label(), output, clean));
        printLossRow(process->label().c_str(), counts[process->label()]);
        if (!clean) std::printf("  (%s did not end cleanly)\n", process->label().c_str());
    }
    return counts;
}

// Each loss rate twice: against a module that sends lost packets again to a
// client that asks (the plug-in takes the module's offer with feedback; the
// floor, a bare rtspsrc, takes the first offer, the plain one), and against
// one that does not, where an intact picture can only wait for the next
// whole one.
void benchLoss(const BenchOptions& options, Outcome& outcome) {
    const auto share = [](const bench::LossCounts& c) { return c.sent > 0 ? double(c.intact) / c.sent : 0.0; };
    for (int retransmissionMs : {RETRANSMISSION_MS, 0}) {
        const std::string module = retransmissionMs > 0 ? "module resends" : "module resends nothing";
        for (double percent : LOSS_PERCENTS) {
            std::map<std::string, bench::LossCounts> counts = measureLoss(options, percent, retransmissionMs);
            const bench::LossCounts& plugin = counts["plug-in"];
            const bench::LossCounts& floor = counts["floor"];
            const std::string label = fixed(percent, 1) + " % loss, " + module;
            outcome.add(plugin.damaged == 0 && plugin.stale == 0,
                        label + ": plug-in delivered " + std::to_string(plugin.damaged) + " damaged, " +
                            std::to_string(plugin.stale) + " stale pictures (target 0, 0)");
            outcome.add(share(plugin) >= share(floor), label + ": intact / sent, plug-in " +
                                                           fixed(share(plugin), 3) + ", floor " +
                                                           fixed(share(floor), 3) + " (target: the floor's or more)");
        }
    }
}

std::string lossList() {
    std::string text;
    for (double percent : LOSS_PERCENTS) text += (text.empty() ? "" : ", ") + fixed(percent, 1);
    return text;
}

int benchNetworks(const BenchOptions& options) {
    Outcome outcome;
    benchJoins(options, outcome);
    benchLoss(options, outcome);
    std::printf("targets:\n");
    for (const std::string& line : outcome.lines) std::printf("  %s\n", line.c_str());
    return 0;
}

// Why `name value` is refused, or "" when it was taken; `given` is false
// when the command line ends after the name.
std::string parseOption(const std::string& name, const std::string& value, bool given, BenchOptions& o) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    const bool isNumber = !value.empty() && *end == '\0' && std::isfinite(number) && number >= 0;
    const int count = isNumber && number < 1e9 ? static_cast<int>(number) : 0;
    const std::map<std::string, std::function<void()>> numeric{
        {"--seconds", [&] { o.seconds = std::max(2.0, number); }},
        {"--runs", [&] { o.runs = std::max(1, count); }},
        {"--fps", [&] { o.fps = std::max(1, count); }},
        {"--fast-fps", [&] { o.fastFps = std::max(1, count); }},
        {"--rounds", [&] { o.rounds = std::max(1, count); }},
        {"--triggers", [&] { o.triggers = std::max(1, count); }},
        {"--idle-seconds", [&] { o.idleSeconds = std::max(1.0, number); }},
        {"--open-close", [&] { o.openCloseCycles = std::max(1, count); }},
        {"--cycle-frames", [&] { o.cycleFrames = std::max(0, count); }},
        {"--restarts", [&] { o.restarts = std::max(1, count); }},
        {"--down-seconds", [&] { o.downSeconds = std::max(0.0, number); }},
        {"--joins", [&] { o.joins = std::max(1, count); }},
        {"--loss-seconds", [&] { o.lossSeconds = std::max(2.0, number); }},
    };
    const std::map<std::string, std::function<void()>> textual{
        {"--address", [&] { o.address = value; }},
        {"--phases",
         [&] {
             const auto phases = splitList(value);
             o.phases = std::set<std::string>(phases.begin(), phases.end());
         }},
        {"--drivers", [&] { o.drivers = splitList(value); }},
        {"--trim", [&] { o.trim = value == "yes"; }},
        {"--device", [&] { o.restartDevice = value; }},
        {"--module-cpus", [&] { o.moduleCpus = value; }},
    };
    if (!numeric.count(name) && !textual.count(name)) return "unknown option '" + name + "'";
    if (!given) return "option '" + name + "' needs a value";
    if (const auto setter = numeric.find(name); setter != numeric.end()) {
        if (!isNumber) return name + " takes a number, not '" + value + "'";
        setter->second();
        return "";
    }
    textual.at(name)();
    return "";
}

std::string joinedList(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

std::string usageLine(const char* program) {
    return std::string("Usage: ") + program + " [OPTION]...\n       " + program +
           " --open-close N [--cycle-frames F] [--trim yes] [--drivers PATH,PATH]\n       " + program +
           " --restarts N [--device color|depth|both] [--down-seconds S] [--drivers PATH,PATH]\n       " + program +
           " --networks [--joins N] [--loss-seconds S] [--fps N]\n";
}

// The defaults shown are those of a BenchOptions as it is made, so that the
// help cannot drift from them.
void printHelp(const char* program) {
    const BenchOptions d;
    const std::vector<std::string> phases(d.phases.begin(), d.phases.end());
    std::printf("%s", usageLine(program).c_str());
    std::printf(
        "Measure the plug-in beside the floor (and OpenCV where it is built) against the\n"
        "simulated module, which it starts on a loopback address. A benchmark: it takes\n"
        "minutes and prints figures and targets.\n"
        "\n"
        "Options (default in brackets):\n"
        "  --seconds S            length of each compared window [%g]\n"
        "  --runs N               side-by-side runs at --fps, each with new consumers [%d]\n"
        "  --fps N                the module's rate for the side-by-side runs [%d]\n"
        "  --fast-fps N           the module's rate for the fast run [%d]\n"
        "  --phases LIST          which parts run, of side,trigger,fast,stall,copy [%s]\n"
        "  --triggers N           triggers timed [%d]\n"
        "  --idle-seconds S       CPU time measured in each waiting state [%g]\n"
        "  --rounds N             stops timed during a stall [%d]\n"
        "  --drivers PATH,PATH    plug-in drivers for the trigger and open/close figures\n"
        "                         [%s]\n"
        "  --address 127.0.0.N    the module's address [the first free one]\n"
        "  --module-cpus LIST     the CPUs the module runs on, e.g. 2-14 [those of the bench]\n"
        "  --open-close N         only the open/close figure: N cycles of both devices\n"
        "  --cycle-frames F       frames acquired from each device per cycle [%d]\n"
        "  --trim yes|no          malloc_trim after each cycle [%s]\n"
        "  --restarts N           only the restart figure: the module killed and started again N\n"
        "                         times during one acquisition (%d for the README's figure); RSS,\n"
        "                         threads, open file descriptors and the time to the first frame\n"
        "                         after each restart\n"
        "  --device D             the acquisition of --restarts: color, depth or both [%s]\n"
        "  --down-seconds S       how long the module stays dead after the plug-in told the loss [%g]\n"
        "  --networks             only the figures of real networks: the first whole colour picture\n"
        "                         after open over --joins joins of a shared stream (key frames %d\n"
        "                         frames apart), then, at %s %% UDP loss, from a module that\n"
        "                         resends lost packets and from one that does not, the frames\n"
        "                         delivered, intact, damaged and stale, plug-in beside floor [%s]\n"
        "  --joins N              joins timed by --networks [%d]\n"
        "  --loss-seconds S       frames taken at each loss rate by --networks [%g]\n"
        "  -h, --help             show this help and exit\n"
        "\n"
        "Exit status: 0 the figures were measured (targets met or not); 1 the module or a\n"
        "consumer failed; 2 a wrong command line.\n",
        d.seconds, d.runs, d.fps, d.fastFps, joinedList(phases).c_str(), d.triggers, d.idleSeconds, d.rounds,
        joinedList(d.drivers).c_str(), d.cycleFrames, d.trim ? "yes" : "no", DEFAULT_RESTARTS,
        d.restartDevice.c_str(), d.downSeconds, NETWORK_GOP, lossList().c_str(), d.networks ? "on" : "off", d.joins,
        d.lossSeconds);
}

enum class Parsed { Run, Help, Refused };

// "--name value" or "--name=value", as the tools take them.
Parsed parse(int argc, char** argv, BenchOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Parsed::Help;
        if (arg == "--networks") {  // a mode of its own, without a value
            options.networks = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        std::string error;
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
        } else if (equals != std::string::npos) {
            error = parseOption(name, arg.substr(equals + 1), true, options);
        } else {
            const bool given = i + 1 < argc;
            error = parseOption(name, given ? argv[++i] : "", given, options);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return Parsed::Refused;
        }
    }
    if (options.restartDevice != "color" && options.restartDevice != "depth" && options.restartDevice != "both") {
        std::fprintf(stderr, "%s: --device takes color, depth or both, not '%s'\n", argv[0],
                     options.restartDevice.c_str());
        return Parsed::Refused;
    }
    if (!options.address.empty() && options.address.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "%s: --address takes a loopback address (127.0.0.N), not '%s'\n", argv[0],
                     options.address.c_str());
        return Parsed::Refused;
    }
    return Parsed::Run;
}

int refuse(const char* program) {
    std::fprintf(stderr, "%sTry '%s --help' for more.\n", usageLine(program).c_str(), program);
    return 2;
}

int benchAll(const BenchOptions& options) {
    Outcome outcome;
    if (options.phases.count("side")) benchSideBySide(options, outcome);
    if (options.phases.count("trigger")) benchTriggers(options, outcome);
    if (options.phases.count("fast")) benchFastColour(options, outcome);
    if (options.phases.count("stall")) benchStop(options, outcome);
    if (options.phases.count("copy")) {
        benchCopy("1920 x 1080 RGB", std::size_t(1920) * 1080 * 3, options.fps);
        benchCopy("480 x 270 MONO16", std::size_t(480) * 270 * 2, options.fps);
    }
    std::printf("targets:\n");
    for (const std::string& line : outcome.lines) std::printf("  %s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    const Parsed parsed = parse(argc, argv, options);
    if (parsed == Parsed::Refused) return refuse(argv[0]);
    if (parsed == Parsed::Help) {
        printHelp(argv[0]);
        return 0;
    }
    // Figures and the host's messages interleave in the order they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        if (options.networks) return benchNetworks(options);
        if (options.restarts > 0) return benchRestarts(options);
        return options.openCloseCycles > 0 ? benchOpenClose(options) : benchAll(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
}
