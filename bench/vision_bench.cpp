// vision-bench: figures of the adaptor against the simulated module.
//   - how long stopCapture takes while the stream is stalled (module frozen
//     with SIGSTOP); the figure to meet is under half a second;
//   - frames per second delivered at the colour stream's 1920 x 1080, with
//     frames lost (read from the frame numbers the module draws);
//   - the cost of copying one frame, the copy the frame loop makes per sample.
// Not a test: it prints figures and passes no judgement beyond the stop target.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ModuleLauncher.h"
#include "Pattern.h"
#include "standin/Host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int COLOR_DEVICE = 1;
constexpr double STOP_TARGET_S = 0.5;

struct BenchOptions {
    std::string address = "127.0.0.3";
    int rounds = 5;
    int frames = 300;
    int fps = 30;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<standin::VideoInput> openColor(standin::Host& host, const BenchOptions& options) {
    auto input = host.createVideoInput(COLOR_DEVICE);
    if (!input->setProperty("Ipv4Address", options.address) ||
        !input->setProperty("CloseConnectionOnStop", "Enabled") || !input->open()) {
        throw std::runtime_error("cannot open the colour device at " + options.address);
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

double stopDuringStall(standin::Host& host, modulesim::ModuleLauncher& module, const BenchOptions& options) {
    auto input = openColor(host, options);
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

void benchStop(standin::Host& host, modulesim::ModuleLauncher& module, const BenchOptions& options) {
    std::vector<double> times;
    for (int round = 0; round < options.rounds; ++round) {
        times.push_back(stopDuringStall(host, module, options));
        std::printf("  round %d: stop returned after %.3f s\n", round + 1, times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf("stop during a stalled stream: median %.3f s, worst %.3f s (target < %.1f s): %s\n",
                times[times.size() / 2], times.back(), STOP_TARGET_S, times.back() < STOP_TARGET_S ? "met" : "NOT MET");
}

struct Delivery {
    int frames = 0;
    double firstStamp = 0.0;
    double lastStamp = 0.0;
    uint32_t firstNumber = 0;
    uint32_t lastNumber = 0;
    int unreadable = 0;
};

void account(const standin::Frame& frame, Delivery& delivery) {
    uint32_t number = 0;
    const bool read =
        modulesim::decodeColorFrameNumber(frame.data.data(), frame.width, frame.height, frame.width * 3, number);
    if (!read) ++delivery.unreadable;
    if (delivery.frames == 0) {
        delivery.firstStamp = frame.time;
        delivery.firstNumber = number;
    }
    delivery.lastStamp = frame.time;
    if (read) delivery.lastNumber = number;
    ++delivery.frames;
}

void benchDelivery(standin::Host& host, const BenchOptions& options) {
    auto input = openColor(host, options);
    input->setFramesPerTrigger(options.frames);
    Delivery delivery;
    const double cpuBefore = cpuSeconds();
    if (!input->start()) throw std::runtime_error("cannot start the colour acquisition");
    const auto deadline = Clock::now() + std::chrono::seconds(30) + std::chrono::seconds(options.frames / options.fps);
    while (delivery.frames < options.frames && Clock::now() < deadline) {
        input->waitForFrames(1, std::chrono::milliseconds(200));
        for (const auto& frame : input->takeFrames()) account(frame, delivery);
    }
    const double cpu = cpuSeconds() - cpuBefore;
    input->stop();
    input->close();
    const double span = delivery.lastStamp - delivery.firstStamp;
    const long sent = long(uint16_t(delivery.lastNumber - delivery.firstNumber)) + 1;
    std::printf(
        "delivery at 1920 x 1080, module at %d fps: %d frames, %.1f frames per second, %ld lost, "
        "%d unreadable, %.1f ms of CPU per frame\n",
        options.fps, delivery.frames, span > 0 ? (delivery.frames - 1) / span : 0.0,
        std::max(0L, sent - delivery.frames), delivery.unreadable,
        delivery.frames > 0 ? 1000.0 * cpu / delivery.frames : 0.0);
}

// The frame loop copies every sample once into the run's frame buffer.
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

bool parse(int argc, char** argv, BenchOptions& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--address") {
            options.address = value;
        } else if (name == "--rounds") {
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--frames") {
            options.frames = std::max(2, std::atoi(value.c_str()));
        } else if (name == "--fps") {
            options.fps = std::max(1, std::atoi(value.c_str()));
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.address.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--address 127.0.0.N] [--rounds N] [--frames N] [--fps N]\n"
                     "  runs the simulated module on the loopback address (default 127.0.0.3)\n",
                     argv[0]);
        return 2;
    }
    // Figures and the host's messages interleave in the order they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        modulesim::ModuleOptions moduleOptions;
        moduleOptions.fps = options.fps;
        moduleOptions.address = options.address;
        modulesim::ModuleLauncher module(moduleOptions);
        standin::Host host(VISION_ADAPTOR_PATH);
        benchStop(host, module, options);
        benchDelivery(host, options);
        benchCopy("1920 x 1080 RGB", std::size_t(1920) * 1080 * 3, options.fps);
        benchCopy("480 x 270 MONO16", std::size_t(480) * 270 * 2, options.fps);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}
