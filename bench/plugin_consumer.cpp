// vision-bench-plugin: the plug-in driven through the stand-in host, as a
// user of the host drives it, in a process of its own so that vision-bench
// can measure it beside the floor. One binary per thread model: each build
// makes its own, loading its own plug-in.
//
//   vision-bench-plugin stream --address A --device color|depth --seconds S [--whole yes]
//       every frame for S seconds after the first (report lines: bench_report.h),
//       with --whole yes each frame's content checked too
//   vision-bench-plugin trigger --address A --device color|depth --idle-seconds S --triggers K
//       CPU while open and idle, CPU while an acquisition waits for a manual
//       trigger, and for each of K triggers the time to its frame and that
//       frame's capture; then the age of the frames of a free-running
//       acquisition, for comparison
//   vision-bench-plugin open-close --address A --cycles N --cycle-frames F [--trim yes]
//       N cycles of opening both devices, acquiring F frames from each and
//       closing them; RSS after each cycle, and the host's spare frames then
//       ("rss spares-N KB")
//   vision-bench-plugin restarts --address A --device color|depth|both --restarts N
//       one acquisition that lives through N restarts of the module (made by
//       vision-bench): "lost K of N" once the plug-in has told each device's
//       loss, then "restart K of N rss-kb KB threads T fds F color S depth S"
//       once frames flow again (S: the stamp of the device's first frame
//       since the loss); "restart 0 of N ..." before the first restart
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConsumerOptions.h"
#include "bench_report.h"
#include "standin/Host.h"

namespace {

using bench::ConsumerOptions;

std::unique_ptr<standin::VideoInput> createInput(standin::Host& host, int device, const ConsumerOptions& options) {
    auto input = host.createVideoInput(device);
    // Set before anything opens: never the module's factory address.
    if (!input->setProperty("Ipv4Address", options.address))
        throw std::runtime_error("the plug-in refused the address " + options.address);
    // A close after a stop really closes: the open/close cycles are meant to
    // build and tear down the pipeline each time.
    if (!input->setProperty("CloseConnectionOnStop", "Enabled"))
        throw std::runtime_error("the plug-in refused CloseConnectionOnStop=Enabled");
    return input;
}

void openInput(standin::VideoInput& input) {
    bench_report_open(bench_monotonic_seconds());
    if (!input.open()) throw std::runtime_error("cannot open device " + std::to_string(input.deviceId()));
}

void reportFrame(int stream, bool checkWhole, bench_run& run, const standin::Frame& frame) {
    const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
    const std::size_t stride = pixels > 0 ? frame.data.size() / pixels * std::size_t(frame.width) : 0;
    std::uint32_t number = 0;
    const int readable = bench_frame_number(stream, frame.data.data(), frame.width, frame.height, stride, &number);
    bench_report_frame(&run, readable, number, frame.time,
                       bench_capture_instant(stream, frame.data.data(), frame.width, frame.height, stride));
    if (checkWhole)
        bench_report_whole(readable && bench_frame_whole(stream, frame.data.data(), frame.width, frame.height, stride));
}

// The frames' stamps are the host's getCurrentTime; the other consumers
// report CLOCK_MONOTONIC. Pairing frames needs the two to be one clock.
void requireMonotonicStamps() {
    if (std::fabs(imaqkit::getCurrentTime() - bench_monotonic_seconds()) > 0.01)
        throw std::runtime_error("the host's clock is not CLOCK_MONOTONIC: frame times cannot be compared");
}

int streamFrames(const ConsumerOptions& options) {
    requireMonotonicStamps();
    standin::Host host(VISION_ADAPTOR_PATH);
    auto input = createInput(host, options.stream, options);
    openInput(*input);
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    if (!input->start()) throw std::runtime_error("cannot start the acquisition");
    bench_run run = bench_run_begin(options.seconds);
    while (bench_run_going(&run)) {
        input->waitForFrames(1, std::chrono::milliseconds(200));
        std::vector<standin::Frame> frames = input->takeFrames();
        for (const standin::Frame& frame : frames) reportFrame(options.stream, options.checkWhole, run, frame);
        // As a user done with them: the host reuses their storage.
        input->recycleFrames(std::move(frames));
    }
    bench_report_rss("end");
    input->stop();
    input->close();
    return run.frames > 0 ? 0 : 1;
}

// CPU seconds so far of the threads that carry the program's own name, but
// the calling one: GStreamer and GLib name their threads, so these are the
// plug-in's (the acquisition thread of the POSIX model, the device thread of
// the Win32 model), with at most a helper thread that never runs.
double pluginThreadsCpu() {
    const std::string self = "/proc/self/task/" + std::to_string(gettid());
    std::string program;
    std::getline(std::ifstream("/proc/self/comm"), program);
    double seconds = 0.0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        double runNs = 0.0;  // the first field of schedstat: time on a CPU
        if (task.path() != self && name == program && (std::ifstream(task.path() / "schedstat") >> runNs))
            seconds += runNs / 1e9;
    }
    return seconds;
}

// Shares of one core over `seconds` of the calling thread doing nothing:
// the whole process's, and its plug-in threads'.
struct IdleShares {
    double process = 0.0, pluginThreads = 0.0;
    IdleShares& operator+=(const IdleShares& more) {
        process += more.process;
        pluginThreads += more.pluginThreads;
        return *this;
    }
};

IdleShares idleCpuShare(double seconds) {
    const double cpuBefore = bench_cpu_seconds(), threadsBefore = pluginThreadsCpu(),
                 before = bench_monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double took = bench_monotonic_seconds() - before;
    IdleShares shares;
    shares.process = (bench_cpu_seconds() - cpuBefore) / took;
    shares.pluginThreads = (pluginThreadsCpu() - threadsBefore) / took;
    return shares;
}

// When a frame's picture was captured, on the host's clock; below zero when
// the frame carries no readable capture time.
double captureInstant(int stream, const standin::Frame& frame) {
    const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
    const std::size_t stride = pixels > 0 ? frame.data.size() / pixels * std::size_t(frame.width) : 0;
    return bench_capture_instant(stream, frame.data.data(), frame.width, frame.height, stride);
}

// One manual trigger of a started acquisition that waits for it: from the
// trigger to the stamp of the frame it brought ("trigger-to-frame"), from
// the trigger to that frame's capture ("trigger-to-capture", below zero for
// a picture captured before the trigger) and from its capture to its stamp
// ("triggered-frame-age").
void timeTrigger(standin::VideoInput& input, int stream) {
    const double triggered = imaqkit::getCurrentTime();
    if (!input.trigger()) throw std::runtime_error("the host refused the trigger");
    if (!input.waitForFrames(1, std::chrono::seconds(5))) throw std::runtime_error("no frame after a trigger");
    std::vector<standin::Frame> frames = input.takeFrames();
    const standin::Frame& frame = frames.front();
    const double captured = captureInstant(stream, frame);
    if (!input.waitUntilStopped(std::chrono::seconds(5))) input.stop();
    if (captured < 0.0) throw std::runtime_error("a triggered frame carries no capture time");
    bench_report_figure("trigger-to-frame", frame.time - triggered);
    bench_report_figure("trigger-to-capture", captured - triggered);
    bench_report_figure("triggered-frame-age", frame.time - captured);
    // As the free-running acquisition does: the next frame's storage is not
    // new memory for the host to fault in.
    input.recycleFrames(std::move(frames));
}

// From capture to stamp of the frames of an acquisition that takes every
// frame for `seconds` ("streaming-frame-age"): what a triggered frame's age
// is compared with.
void timeStreamingFrames(standin::VideoInput& input, int stream, double seconds) {
    input.setTriggerMode(standin::TriggerMode::Immediate);
    input.setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    if (!input.start()) throw std::runtime_error("cannot start the acquisition");
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        input.waitForFrames(1, std::chrono::milliseconds(200));
        for (const standin::Frame& frame : input.takeFrames()) {
            const double captured = captureInstant(stream, frame);
            if (captured >= 0.0) bench_report_figure("streaming-frame-age", frame.time - captured);
        }
    }
    input.stop();
}

// CPU of the open stream alone and of the same with an acquisition waiting
// for a manual trigger, measured in turns so that a drift in the stream's
// own cost falls on both alike. `seconds` is the total of each.
void measureWaiting(standin::VideoInput& input, double seconds) {
    constexpr int TURNS = 4;
    const auto settle = std::chrono::milliseconds(200);
    IdleShares open, waiting;
    for (int turn = 0; turn < TURNS; ++turn) {
        open += idleCpuShare(seconds / TURNS);
        if (!input.start()) throw std::runtime_error("cannot start the acquisition");
        std::this_thread::sleep_for(settle);
        waiting += idleCpuShare(seconds / TURNS);
        input.stop();
        std::this_thread::sleep_for(settle);
    }
    bench_report_figure("cpu-open-idle", open.process / TURNS);
    bench_report_figure("cpu-waiting-for-trigger", waiting.process / TURNS);
    bench_report_figure("cpu-waiting-plugin-threads", waiting.pluginThreads / TURNS);
}

int timeTriggers(const ConsumerOptions& options) {
    requireMonotonicStamps();
    standin::Host host(VISION_ADAPTOR_PATH);
    auto input = createInput(host, options.stream, options);
    openInput(*input);
    input->setTriggerMode(standin::TriggerMode::Manual);
    input->setFramesPerTrigger(1);
    measureWaiting(*input, options.idleSeconds);
    for (int round = 0; round < options.triggers; ++round) {
        if (!input->start()) throw std::runtime_error("cannot start the acquisition");
        // Long enough for the acquisition to settle into its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 10 * (round % 7)));
        timeTrigger(*input, options.stream);
    }
    timeStreamingFrames(*input, options.stream, 3.0);
    input->close();
    return 0;
}

// One device of the open/close cycles, and the bytes of one of its frames.
struct CycledDevice {
    std::unique_ptr<standin::VideoInput> input;
    std::size_t frameBytes = 0;
};

// Opens, acquires `frames` frames when asked to, hands them back and
// closes. False when the device did not open or the frames did not come.
bool cycleDevice(CycledDevice& device, int frames) {
    standin::VideoInput& input = *device.input;
    if (!input.open()) return false;
    bool delivered = true;
    if (frames > 0) {
        input.setFramesPerTrigger(frames);
        delivered = input.start() && input.waitForFrames(std::size_t(frames), std::chrono::seconds(10));
        std::vector<standin::Frame> taken = input.takeFrames();
        if (!taken.empty()) device.frameBytes = taken.front().data.size();
        input.recycleFrames(std::move(taken));
        if (!input.waitUntilStopped(std::chrono::seconds(5))) input.stop();
    }
    input.close();
    return delivered;
}

// The host keeps up to eight frames' storage per acquisition object for
// reuse (handed back, or dropped when delivered past the end): memory of the
// host, not of the plug-in, and more or less of it after each cycle.
long hostSpareKb(const std::vector<CycledDevice>& devices) {
    std::size_t bytes = 0;
    for (const CycledDevice& device : devices) bytes += device.input->frameStorage().spares * device.frameBytes;
    return long(bytes / 1024);
}

int openAndClose(const ConsumerOptions& options) {
    standin::Host host(VISION_ADAPTOR_PATH);
    std::vector<CycledDevice> devices;
    devices.push_back({createInput(host, BENCH_COLOR, options)});
    devices.push_back({createInput(host, BENCH_DEPTH, options)});
    int failures = 0;
    for (int cycle = 1; cycle <= options.cycles; ++cycle) {
        for (CycledDevice& device : devices)
            if (!cycleDevice(device, options.cycleFrames)) ++failures;
        if (options.trim) malloc_trim(0);
        bench_report_rss(("cycle-" + std::to_string(cycle)).c_str());
        std::printf("rss spares-%d %ld\n", cycle, hostSpareKb(devices));
    }
    bench_report_figure("failed-cycles", failures);
    bench_report_figure("host-live-blocks", double(standin::allocatorStats().liveBlocks));
    return 0;
}

// -------------------------------------------------- restarts of the module ----

// Frames each device delivers after its first since a loss before the
// process is measured: the rebuilt pipeline has all its threads by then.
constexpr int SETTLE_FRAMES = 10;
// The longest a loss may take to be told, or frames to come back after it.
constexpr double RESTART_PHASE_LIMIT_S = 120.0;

const char* streamName(int stream) { return stream == BENCH_COLOR ? "color" : "depth"; }

int processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// The listing's own descriptor is among them, one more each time alike.
long openDescriptors() {
    return long(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                              std::filesystem::directory_iterator()));
}

// What the plug-in told of each device's stream. The host passes messages
// on the plug-in's own threads, so all of it is read under the mutex.
class RecoveryMessages {
public:
    enum Kind { LOST, RECONNECTING, BACK, KINDS };

    explicit RecoveryMessages(const std::vector<std::string>& deviceNames) : _devices(deviceNames.size()) {
        for (std::size_t i = 0; i < _devices.size(); ++i) _devices[i].prefix = "[" + deviceNames[i] + "]: ";
    }

    void hear(const standin::Message& message) {
        static const std::array<const char*, KINDS> beginnings{"Lost the stream from ", "Reconnecting to ",
                                                               "Frames come from "};
        std::lock_guard<std::mutex> lock(_mutex);
        for (Device& device : _devices) {
            if (message.text.rfind(device.prefix, 0) != 0) continue;
            for (int kind = 0; kind < KINDS; ++kind) {
                if (message.text.compare(device.prefix.size(), std::strlen(beginnings[kind]), beginnings[kind]) != 0)
                    continue;
                ++device.told[kind];
                if (kind == LOST) device.lostAt = bench_monotonic_seconds();
                return;
            }
        }
        // Anything else is worth seeing as it happens.
        ++_others;
        std::fprintf(stderr, "%s: %s (%s)\n", message.kind == standin::MessageKind::Error ? "Error" : "Warning",
                     message.text.c_str(), message.id.c_str());
    }

    int told(std::size_t device, Kind kind) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _devices[device].told[kind];
    }
    // When the device's latest loss was told; -1 before any.
    double lostAt(std::size_t device) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _devices[device].lostAt;
    }
    int others() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _others;
    }

private:
    struct Device {
        std::string prefix;
        std::array<int, KINDS> told{};
        double lostAt = -1.0;
    };
    mutable std::mutex _mutex;
    std::vector<Device> _devices;
    int _others = 0;
};

// Routes the host's messages to `messages` for as long as it lives.
class MessageRoute {
public:
    explicit MessageRoute(RecoveryMessages& messages) {
        standin::setMessageSink([&messages](const standin::Message& message) { messages.hear(message); });
    }
    ~MessageRoute() { standin::restoreDefaultMessageSink(); }
    MessageRoute(const MessageRoute&) = delete;
    MessageRoute& operator=(const MessageRoute&) = delete;
};

struct FollowedDevice {
    int stream;
    std::size_t index;  // in RecoveryMessages
    std::unique_ptr<standin::VideoInput> input;
    double firstFrameAt = -1.0;  // stamp of the first frame since the latest loss
    int framesSince = 0;         // frames from that one on
};

void takeFrames(FollowedDevice& device, double lostAt) {
    std::vector<standin::Frame> frames = device.input->takeFrames();
    for (const standin::Frame& frame : frames) {
        if (frame.time <= lostAt) continue;  // taken late, from the stream that was lost
        if (device.firstFrameAt <= lostAt) {
            device.firstFrameAt = frame.time;
            device.framesSince = 0;
        }
        ++device.framesSince;
    }
    device.input->recycleFrames(std::move(frames));
}

// Takes every device's frames until `done` holds; false after the limit.
bool followUntil(std::vector<FollowedDevice>& devices, const RecoveryMessages& messages,
                 const std::function<bool(const FollowedDevice&)>& done) {
    const double deadline = bench_monotonic_seconds() + RESTART_PHASE_LIMIT_S;
    const auto allDone = [&] {
        for (const FollowedDevice& device : devices)
            if (!done(device)) return false;
        return true;
    };
    while (!allDone()) {
        if (bench_monotonic_seconds() > deadline) return false;
        for (FollowedDevice& device : devices) {
            device.input->waitForFrames(1, std::chrono::milliseconds(20));
            takeFrames(device, messages.lostAt(device.index));
        }
    }
    return true;
}

std::vector<FollowedDevice> startFollowed(standin::Host& host, const std::vector<int>& streams,
                                          const ConsumerOptions& options) {
    std::vector<FollowedDevice> devices;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        devices.push_back({streams[i], i, createInput(host, streams[i], options)});
        openInput(*devices.back().input);
        devices.back().input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        if (!devices.back().input->start()) throw std::runtime_error("cannot start the acquisition");
    }
    return devices;
}

std::vector<std::string> deviceNames(const standin::Host& host, const std::vector<int>& streams) {
    std::vector<std::string> names;
    for (int stream : streams)
        for (const standin::DeviceSummary& device : host.devices())
            if (device.id == stream) names.push_back(device.name);
    if (names.size() != streams.size()) throw std::runtime_error("the plug-in does not list the devices");
    return names;
}

void reportRestart(int restart, int restarts, const std::vector<FollowedDevice>& devices) {
    const long rss = bench_rss_kb();
    const int threads = processThreads();
    const long fds = openDescriptors();
    std::printf("restart %d of %d rss-kb %ld threads %d fds %ld", restart, restarts, rss, threads, fds);
    for (const FollowedDevice& device : devices)
        std::printf(" %s %.6f", streamName(device.stream), device.firstFrameAt);
    std::printf("\n");
}

void reportMessages(const RecoveryMessages& messages, const std::vector<FollowedDevice>& devices) {
    static const std::array<const char*, RecoveryMessages::KINDS> names{"lost", "reconnecting", "back"};
    for (const FollowedDevice& device : devices)
        for (int kind = 0; kind < RecoveryMessages::KINDS; ++kind)
            bench_report_figure(("told-" + std::string(names[kind]) + "-" + streamName(device.stream)).c_str(),
                                messages.told(device.index, RecoveryMessages::Kind(kind)));
    bench_report_figure("other-messages", messages.others());
}

int followRestarts(const ConsumerOptions& options) {
    requireMonotonicStamps();
    // Every restart makes the RTSP source and connection log that the module
    // went away and refused the next attempt; a user's own GST_DEBUG wins.
    setenv("GST_DEBUG", "default:0,rtspsrc:0", 0);
    standin::Host host(VISION_ADAPTOR_PATH);
    const std::vector<int> streams =
        options.bothDevices ? std::vector<int>{BENCH_COLOR, BENCH_DEPTH} : std::vector<int>{options.stream};
    RecoveryMessages messages(deviceNames(host, streams));
    const MessageRoute route(messages);
    std::vector<FollowedDevice> devices = startFollowed(host, streams, options);
    for (int restart = 0; restart <= options.restarts; ++restart) {
        const auto lossTold = [&](const FollowedDevice& device) {
            return messages.told(device.index, RecoveryMessages::RECONNECTING) >= restart;
        };
        if (!followUntil(devices, messages, lossTold))
            throw std::runtime_error("restart " + std::to_string(restart) + ": no loss told");
        if (restart > 0) std::printf("lost %d of %d\n", restart, options.restarts);
        const auto flowing = [&](const FollowedDevice& device) {
            return messages.told(device.index, RecoveryMessages::BACK) >= restart &&
                   device.firstFrameAt > messages.lostAt(device.index) && device.framesSince >= SETTLE_FRAMES;
        };
        if (!followUntil(devices, messages, flowing))
            throw std::runtime_error("restart " + std::to_string(restart) + ": frames did not come back");
        reportRestart(restart, options.restarts, devices);
    }
    reportMessages(messages, devices);
    for (FollowedDevice& device : devices) {
        device.input->stop();
        device.input->close();
    }
    return 0;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s stream|trigger|open-close|restarts --address 127.0.0.N [--device color|depth]\n"
                 "       [--seconds S] [--idle-seconds S] [--triggers K] [--cycles N] [--cycle-frames F]\n"
                 "       [--trim yes] [--restarts N] (restarts: --device color|depth|both)\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ConsumerOptions options;
    if (argc < 2 || !bench::parseConsumerOptions(argc, argv, 2, options)) return usage(argv[0]);
    const std::string mode = argv[1];
    const bool needsDevice = mode != "open-close";
    const bool bothAllowed = mode == "restarts";
    if (needsDevice && options.stream == 0 && !(bothAllowed && options.bothDevices)) return usage(argv[0]);
    bench_report_start();
    std::printf("model %s\n", BENCH_THREAD_MODEL);
    try {
        if (mode == "stream") return streamFrames(options);
        if (mode == "trigger") return timeTriggers(options);
        if (mode == "open-close") return openAndClose(options);
        if (mode == "restarts") return followRestarts(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return usage(argv[0]);
}
