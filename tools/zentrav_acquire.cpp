// zentrav-acquire: acquire frames from a vision module through the plug-in
// and the stand-in host, and write them as PNG files.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "AdaptorPath.h"
#include "Console.h"
#include "FrameFiles.h"
#include "Options.h"
#include "standin/Host.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Progress {
    int written = 0;
    int width = 0;
    int height = 0;
    double firstStamp = 0.0;
    double lastStamp = 0.0;
    std::vector<std::string> files;
    bool failed = false;
};

int findDevice(const standin::Host& host, const char* name) {
    for (const auto& device : host.devices()) {
        if (device.name == name) return device.id;
    }
    return -1;
}

// A refused address leaves the device on its factory address, which is
// never to be opened: any error here, or an address that did not take, ends
// the run before the open.
bool applyProperties(standin::VideoInput& input, const tools::AcquireOptions& options, tools::Console& console) {
    for (const auto& [name, value] : options.properties) {
        const int errorsBefore = console.errors();
        if (!input.setProperty(name, value) || console.errors() != errorsBefore) {
            console.line("cannot set " + name + " to \"" + value + "\"");
            return false;
        }
    }
    if (input.getProperty("Ipv4Address") != options.address) {
        console.line("the plug-in did not take the address " + options.address);
        return false;
    }
    return true;
}

bool openDevice(standin::VideoInput& input, const tools::AcquireOptions& options, tools::Console& console) {
    console.line(std::string("opening ") + tools::deviceName(options.device) + " of the module at " +
                 input.getProperty("Ipv4Address"));
    if (!input.open()) {
        console.line(std::string("cannot open ") + tools::deviceName(options.device));
        return false;
    }
    console.line("open, resolution " + input.getProperty("Resolution"));
    if (options.hasRoi) {
        input.setROI(options.roi.x, options.roi.y, options.roi.width, options.roi.height);
    }
    int x = 0, y = 0, width = 0, height = 0;
    input.getROI(x, y, width, height);
    console.line("region of interest " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) +
                 " x " + std::to_string(height));
    return true;
}

void writeFrames(std::vector<standin::Frame>& frames, const tools::AcquireOptions& options, Progress& progress,
                 tools::Console& console) {
    for (const auto& frame : frames) {
        if (progress.written == options.frames || progress.failed) return;
        std::string error;
        if (!tools::writeFrameFiles(frame, options.outDir, tools::deviceKey(options.device), progress.written + 1,
                                    progress.files, error)) {
            console.line("cannot write frame " + std::to_string(progress.written + 1) + ": " + error);
            progress.failed = true;
            return;
        }
        if (progress.written == 0) progress.firstStamp = frame.time;
        progress.lastStamp = frame.time;
        progress.width = frame.width;
        progress.height = frame.height;
        ++progress.written;
    }
}

// Collects and writes frames until all have come, the acquisition stopped by
// itself, or no frame arrived for the time-out.
void collect(standin::VideoInput& input, const tools::AcquireOptions& options, Progress& progress,
             tools::Console& console, Clock::time_point start) {
    const auto timeout = std::chrono::duration<double>(options.timeoutSeconds);
    auto lastArrival = Clock::now();
    while (progress.written < options.frames && !progress.failed) {
        input.waitForFrames(1, std::chrono::milliseconds(200));
        std::vector<standin::Frame> frames = input.takeFrames();
        writeFrames(frames, options, progress, console);
        const bool arrived = !frames.empty();
        input.recycleFrames(std::move(frames));
        const double elapsed = secondsSince(start);
        console.progress(std::string(tools::deviceKey(options.device)) + ": " + std::to_string(progress.written) + "/" +
                         std::to_string(options.frames) + " frames written, " + std::to_string(input.framesAcquired()) +
                         " acquired, " + fixed(elapsed, 1) + " s");
        if (arrived) {
            lastArrival = Clock::now();
        } else if (!input.isRunning() && input.framesAvailable() == 0) {
            console.line("the acquisition stopped after " + std::to_string(progress.written) + " frames");
            return;
        } else if (Clock::now() - lastArrival > timeout) {
            console.line("no frame for " + fixed(options.timeoutSeconds, 1) + " s; giving up after " +
                         std::to_string(progress.written) + " frames");
            return;
        }
    }
}

void printSummary(const Progress& progress, const tools::AcquireOptions& options, double elapsed) {
    const double stampSpan = progress.lastStamp - progress.firstStamp;
    const std::string rate =
        progress.written >= 2 && stampSpan > 0.0 ? fixed((progress.written - 1) / stampSpan, 1) : "n/a";
    std::printf("%d of %d frames delivered from %s, %s frames per second, %d x %d, elapsed %s s\n", progress.written,
                options.frames, tools::deviceName(options.device), rate.c_str(), progress.width, progress.height,
                fixed(elapsed, 2).c_str());
    if (!progress.files.empty()) {
        std::printf("%zu files in %s, %s to %s\n", progress.files.size(), options.outDir.c_str(),
                    progress.files.front().c_str(), progress.files.back().c_str());
    }
}

bool acquire(standin::VideoInput& input, const tools::AcquireOptions& options, tools::Console& console) {
    input.setTriggerMode(standin::TriggerMode::Immediate);
    input.setFramesPerTrigger(options.frames);
    input.setFrameGrabInterval(1);
    const auto start = Clock::now();
    if (!input.start()) {
        console.line(std::string("cannot start an acquisition on ") + tools::deviceName(options.device));
        return false;
    }
    Progress progress;
    collect(input, options, progress, console, start);
    if (input.isRunning()) input.stop();
    input.waitUntilStopped(std::chrono::seconds(5));
    const double elapsed = secondsSince(start);
    console.endProgress();
    printSummary(progress, options, elapsed);
    return progress.written == options.frames && !progress.failed;
}

// The tool ends here, so a connection kept open after the stop serves no
// one: unless the user chose otherwise, close it.
void closeDevice(standin::VideoInput& input, const tools::AcquireOptions& options) {
    if (!input.isOpen()) return;
    bool chosen = false;
    for (const auto& property : options.properties) chosen = chosen || property.first == "CloseConnectionOnStop";
    if (!chosen && !input.isRunning()) input.setProperty("CloseConnectionOnStop", "Enabled");
    input.close();
}

bool makeOutDir(const std::string& dir, tools::Console& console) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        console.line("cannot make the folder " + dir + ": " + error.message());
        return false;
    }
    return true;
}

int run(const tools::AcquireOptions& options, tools::Console& console) {
    if (!makeOutDir(options.outDir, console)) return 1;
    standin::Host host(options.adaptorPath);
    const int deviceId = findDevice(host, tools::deviceName(options.device));
    if (deviceId < 0) {
        console.line(std::string("the plug-in lists no ") + tools::deviceName(options.device));
        return 1;
    }
    auto input = host.createVideoInput(deviceId);
    bool ok = applyProperties(*input, options, console) && openDevice(*input, options, console) &&
              acquire(*input, options, console);
    closeDevice(*input, options);
    input.reset();
    // Messages alone do not decide the outcome: the plug-in's start-up
    // checks may complain on a GStreamer whose plugins are named differently
    // while the streams work.
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tools::ParsedOptions parsed = tools::parseAcquireOptions(args, tools::defaultAdaptorPath());
    if (!parsed.ok) {
        std::fprintf(stderr, "%s: %s\n\n%s", argv[0], parsed.error.c_str(), tools::acquireUsage(argv[0]).c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::printf("%s", tools::acquireUsage(argv[0]).c_str());
        return 0;
    }
    tools::Console console(stderr);
    tools::MessageRoute route(console);
    try {
        return run(parsed.options, console);
    } catch (const std::exception& failure) {
        console.line(std::string("failed: ") + failure.what());
        return 1;
    }
}
