// vision-hostile-fuzz: runs the plug-in against hostile modules, one seed
// after another, for a bounded time. Every seed makes a script
// (HostileScript.h), a hostile module plays it, and vision-hostile-host
// drives the plug-in against it in a child process (HostileRun.h). A run
// that dies, reports a sanitizer error or is held in a call is a finding:
// its script is written to the findings folder, to be replayed with
// vision-hostile-module --script FILE and kept in tests/hostile/cases/.
//
//   vision-hostile-fuzz [--seconds S] [--first-seed N] [--seeds-count K] [--jobs J]
//                       [--findings DIR] [--acquire-ms MS] [--held-seconds H]
//   vision-hostile-fuzz --replay FILE [--acquire-ms MS] [--held-seconds H]
//                       one run of a script, its outcome and the host's output printed
//
// --seconds (default: VISION_HOSTILE_SECONDS, else 60) bounds the whole run;
// a run counts as held when an open takes more than 12 s, a stop or a close
// more than 6 s (HostileRun.h), or anything else more than --held-seconds
// (default: VISION_HOSTILE_HELD_SECONDS, else 30);
// --seeds-count stops after K seeds; the first seed is drawn from the clock
// unless given, and printed. Exit status 1 when anything was found.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostileRun.h"
#include "HostileScript.h"
#include "HostileServer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 60;
    std::uint64_t firstSeed = 0;
    bool seedGiven = false;
    long seedsCount = -1;
    int jobs = 2;
    std::string findings = "hostile-findings";
    int acquireMs = 2000;
    int heldSeconds = 30;
    std::string replay;
};

bool parse(int argc, char** argv, Options& options) {
    if (const char* seconds = std::getenv("VISION_HOSTILE_SECONDS")) options.seconds = std::atof(seconds);
    if (const char* held = std::getenv("VISION_HOSTILE_HELD_SECONDS")) options.heldSeconds = std::atoi(held);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds") options.seconds = std::atof(value.c_str());
        else if (option == "--first-seed") options.firstSeed = std::strtoull(value.c_str(), nullptr, 10), options.seedGiven = true;
        else if (option == "--seeds-count") options.seedsCount = std::atol(value.c_str());
        else if (option == "--jobs") options.jobs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--findings") options.findings = value;
        else if (option == "--acquire-ms") options.acquireMs = std::atoi(value.c_str());
        else if (option == "--held-seconds") options.heldSeconds = std::atoi(value.c_str());
        else if (option == "--replay") options.replay = value;
        else return false;
    }
    return argc % 2 == 1;
}

constexpr auto kProgressEvery = std::chrono::minutes(1);

struct Tally {
    std::mutex mutex;
    long runs = 0;
    long findings = 0;
    long upstreamLeaks = 0;  // runs with leaks of GStreamer's own
    Clock::time_point nextProgress = Clock::now() + kProgressEvery;
    std::chrono::milliseconds slowest[3] = {};  // open, stop, close
};

void note(Tally& tally, const hostile::RunResult& result) {
    std::lock_guard<std::mutex> lock(tally.mutex);
    ++tally.runs;
    if (Clock::now() >= tally.nextProgress) {
        tally.nextProgress = Clock::now() + kProgressEvery;
        std::printf("hostile: %ld runs so far, %ld findings\n", tally.runs, tally.findings);
        std::fflush(stdout);
    }
    if (result.upstreamLeaks > 0) ++tally.upstreamLeaks;
    for (const hostile::CallTime& call : result.calls) {
        const int which = call.call == "open" ? 0 : call.call == "stop" ? 1 : call.call == "close" ? 2 : -1;
        if (which >= 0) tally.slowest[which] = std::max(tally.slowest[which], call.took);
    }
}

void keepFinding(const Options& options, std::uint64_t seed, hostile::Script script, const hostile::RunResult& result,
                 Tally& tally) {
    script.notes.push_back("found: " + result.summary());
    const std::string path = options.findings + "/seed-" + std::to_string(seed) + ".script";
    script.save(path);
    std::lock_guard<std::mutex> lock(tally.mutex);
    ++tally.findings;
    std::printf("hostile: FINDING seed %llu: %s; its script: %s\n", static_cast<unsigned long long>(seed),
                result.summary().c_str(), path.c_str());
    const std::size_t tail = result.output.size() > 3000 ? result.output.size() - 3000 : 0;
    std::printf("%s\n", result.output.substr(tail).c_str());
    std::fflush(stdout);
}

int replay(const Options& options, const hostile::Bounds& bounds) {
    const hostile::Script script = hostile::Script::load(options.replay);
    hostile::RunResult result;
    {
        hostile::Server server(script);
        result = hostile::runHost(VISION_HOSTILE_HOST_PATH, server.address(), script.device, options.acquireMs, bounds);
    }
    std::printf("%s", result.output.c_str());
    for (const hostile::CallTime& call : result.calls)
        std::printf("hostile: %s took %lld ms\n", call.call.c_str(), static_cast<long long>(call.took.count()));
    if (result.leaks + result.upstreamLeaks > 0)
        std::printf("hostile: leaks through this project's code: %d; of GStreamer's own: %d\n", result.leaks,
                    result.upstreamLeaks);
    std::printf("hostile: %s\n", result.summary().c_str());
    return result.finding() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: vision-hostile-fuzz [--seconds S] [--first-seed N] [--seeds-count K] [--jobs J] "
                             "[--findings DIR] [--acquire-ms MS] [--held-seconds H]\n");
        return 2;
    }
    hostile::Bounds bounds;
    bounds.held = std::chrono::seconds(options.heldSeconds);
    if (!options.replay.empty()) return replay(options, bounds);
    if (!options.seedGiven)
        options.firstSeed = std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count() / 1000000);
    mkdir(options.findings.c_str(), 0755);
    std::printf("hostile: seeds from %llu for %.0f s in %d processes at a time\n",
                static_cast<unsigned long long>(options.firstSeed), options.seconds, options.jobs);
    std::fflush(stdout);

    const auto deadline = Clock::now() + std::chrono::milliseconds(long(options.seconds * 1000));
    std::atomic<std::uint64_t> next{options.firstSeed};
    const std::uint64_t last = options.seedsCount >= 0 ? options.firstSeed + std::uint64_t(options.seedsCount)
                                                       : ~std::uint64_t(0);
    Tally tally;
    std::vector<std::thread> jobs;
    for (int j = 0; j < options.jobs; ++j) {
        jobs.emplace_back([&] {
            while (Clock::now() < deadline) {
                const std::uint64_t seed = next++;
                if (seed >= last) return;
                hostile::Script script = hostile::generate(seed, VISION_HOSTILE_SEEDS_DIR);
                hostile::RunResult result;
                {
                    hostile::Server server(script);
                    result = hostile::runHost(VISION_HOSTILE_HOST_PATH, server.address(), script.device,
                                              options.acquireMs, bounds);
                }
                note(tally, result);
                if (result.finding()) keepFinding(options, seed, script, result, tally);
            }
        });
    }
    for (std::thread& job : jobs) job.join();
    std::printf("hostile: %ld runs, seeds %llu to %llu, %ld findings, %ld runs with leaks of GStreamer's own; "
                "slowest open %lld ms, stop %lld ms, close %lld ms\n",
                tally.runs, static_cast<unsigned long long>(options.firstSeed),
                static_cast<unsigned long long>(next.load() - 1), tally.findings, tally.upstreamLeaks,
                static_cast<long long>(tally.slowest[0].count()), static_cast<long long>(tally.slowest[1].count()),
                static_cast<long long>(tally.slowest[2].count()));
    return tally.findings == 0 ? 0 : 1;
}
