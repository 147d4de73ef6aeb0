// vision-slow-module-figures: how long the plug-in's open, rebuild, stop and
// close take against each kind of slow module, as docs/frames-and-threads.md gives them.
// Not a test: a person runs it (build/tests/vision-slow-module-figures) on
// each thread model's build and reads the table.
//
// For each server: the open's time; then an acquisition whose module dies
// and whose address the server takes: the time between the rebuild's
// attempts (the recovery's own wait between attempts included), then stop
// and close, each as it was called in the middle of an attempt.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdaptorFixture.h"
#include "ModuleSim.h"
#include "SlowModules.h"
#include "StreamFixture.h"
#include "VisionTeardown.h"
#include "standin/Host.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

double secondsOf(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Clock::time_point> optionsTimes(const ScriptedRtspServer& server,
                                            const std::vector<Clock::time_point>& seen, int& count) {
    std::vector<Clock::time_point> times = seen;
    int options = 0;
    for (const RtspRequest& request : server.requests()) options += request.method == "OPTIONS";
    while (count < options) {
        times.push_back(Clock::now());
        ++count;
    }
    return times;
}

struct Server {
    const char* name;
    RtspHandler (*handler)();
};

void measure(standin::Host& host, const DeviceCase& device, const Server& server) {
    double open = 0;
    {
        ScriptedRtspServer module(server.handler());
        auto input = host.createVideoInput(device.id);
        input->setProperty("Ipv4Address", module.address());
        open = secondsOf([&] { input->open(); });
    }
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = host.createVideoInput(device.id);
    input->setProperty("Ipv4Address", sim.address());
    input->open();
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    input->start();
    input->waitForFrames(3, std::chrono::seconds(20));
    sim.kill();
    ScriptedRtspServer module(server.handler(), sim.address());
    std::vector<Clock::time_point> attempts;
    int count = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(40);
    while (attempts.size() < 4 && Clock::now() < giveUp) {
        attempts = optionsTimes(module, attempts, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double between = 0;
    for (std::size_t i = 1; i < attempts.size(); ++i)
        between = std::max(between, std::chrono::duration<double>(attempts[i] - attempts[i - 1]).count());
    // Into the middle of the next attempt's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double stop = secondsOf([&] { input->stop(); });
    input->setProperty("CloseConnectionOnStop", "Enabled");
    const double close = secondsOf([&] { input->close(); });
    std::printf(
        "%-8s %-20s open %5.2f s   attempts %zu, at most %5.2f s apart   stop %4.2f s   close %4.2f s   "
        "background %d\n",
        device.id == kColorDevice.id ? "Color" : "Depth", server.name, open, attempts.size(), between, stop, close,
        vision::VisionTeardown::inBackground());
    std::fflush(stdout);
}

}  // namespace

int main() {
    standin::Host host(linkedPlugin());
    MessageCapture quiet;
    const Server servers[] = {{"Trickles", tricklesEveryAnswer},
                              {"LyingContentLength", liesAboutTheDescriptionsLength},
                              {"NeverAnswers", neverAnswers},
                              {"StallsSetup", stallsSetup},
                              {"StallsPlay", stallsPlay}};
    for (const DeviceCase& device : {kColorDevice, kDepthDevice})
        for (const Server& server : servers) measure(host, device, server);
    return 0;
}
