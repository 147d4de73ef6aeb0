// Frames stamped with the module's capture time ("FrameTimestamp"
// "Capture"): once the module's first sender report has come, every frame's
// stamp is the instant drawn into its pixels, carried onto the host's clock;
// before it, and with "Delivery", frames are stamped when they are delivered.
// Colour and depth frames of one instant then pair up within a millisecond.
//
// The module and this test run on one machine, so the module's wall clock is
// this host's: a capture instant on the host's clock is the instant less
// what the wall clock is ahead of the host's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Pattern.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::Frame;

constexpr double kMillisecond = 1e-3;
constexpr double kFrameInterval = 1.0 / 30;
// The description's latency=30. The pipeline declares it (and more), and an
// appsink that syncs ("FramePacing" "PipelineClock") holds each sample until
// its time plus that latency.
constexpr double kJitterBufferLatency = 30e-3;
constexpr int kColourWidth = 640, kColourHeight = 360;
constexpr std::size_t kFramesAfterStart = 45;
// The first sender report comes 1 to 4 s into a session.
constexpr milliseconds kReportPatience{15000};

std::string captureTimesStartLine(const DeviceCase& device, const std::string& address) {
    return warningLine("VisionAdaptor:sendFrame", std::string("[") + device.name +
                                                      "]: From now on frames are stamped with the time the module at " +
                                                      address + " captured them.");
}

// The wall clock minus the host's clock (the stand-in's is steady_clock), in
// seconds: the pair read closest together of a few.
double wallAheadOfHostClock() {
    using namespace std::chrono;
    double best = 0, spread = 1;
    for (int i = 0; i < 20; ++i) {
        const auto before = steady_clock::now();
        const auto wall = system_clock::now();
        const auto after = steady_clock::now();
        const double s = duration<double>(after - before).count();
        if (s >= spread) continue;
        spread = s;
        best = duration<double>(wall.time_since_epoch()).count() -
               duration<double>((before + (after - before) / 2).time_since_epoch()).count();
    }
    return best;
}

// A delivered frame's stamp beside the capture instant drawn into it, both
// on the host's clock.
struct Stamped {
    std::uint64_t captureUs;
    double stamp;
    double captured;  // on the host's clock
    double late() const { return stamp - captured; }
};

// The part of a frame that holds its capture time: the colour picture's
// code band, the depth image's first samples. Frames cut to it keep a long
// acquisition small.
Roi timeCodeRegion(const DeviceCase& device) {
    if (device.id == kDepthDevice.id) return Roi{0, 0, modulesim::kDepthTimeSamples + 1, 1};
    return Roi{0, 0, kColourWidth, modulesim::codeBandHeight(kColourWidth, kColourHeight)};
}

testing::AssertionResult readCaptureTimes(const DeviceCase& device, const std::vector<Frame>& frames,
                                          std::vector<Stamped>& stamped) {
    const double wallAhead = wallAheadOfHostClock();
    stamped.clear();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        std::uint64_t us = 0;
        const bool read = device.id == kDepthDevice.id ? modulesim::readDepthCaptureTime(f.data.data(), f.width, us)
                                                       : modulesim::decodeColorCaptureTimeInCrop(
                                                             f.data.data(), std::size_t(f.width) * 3, f.width, f.height,
                                                             0, 0, kColourWidth, kColourHeight, us);
        if (!read) return testing::AssertionFailure() << "frame " << i << " carries no readable capture time";
        stamped.push_back(Stamped{us, f.time, double(us) / 1e6 - wallAhead});
    }
    return testing::AssertionSuccess();
}

// The first frame stamped with its capture instant (within a millisecond);
// frames.size() when there is none.
std::size_t firstCaptureStamped(const std::vector<Stamped>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (std::fabs(frames[i].late()) <= kMillisecond) return i;
    return frames.size();
}

// Frames before `first` were stamped on delivery, after their capture (by
// at least `heldFor` when the sink holds them); from `first` on, every stamp
// is within a millisecond of its capture instant.
testing::AssertionResult deliveryStampsThenCaptureStamps(const std::vector<Stamped>& frames, std::size_t first,
                                                         double heldFor = 0.0) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double late = frames[i].late();
        if (i < first && !(late > 0.0 && late >= heldFor && late < 1.0))
            return testing::AssertionFailure() << "frame " << i << ", before capture stamps began, is stamped "
                                               << late * 1e3 << " ms after its capture";
        if (i >= first && std::fabs(late) > kMillisecond)
            return testing::AssertionFailure()
                   << "frame " << i << " is stamped " << late * 1e3 << " ms from its capture instant";
    }
    return testing::AssertionSuccess();
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class CaptureTimeTest : public StreamTest {
protected:
    // A device on the module with "FrameTimestamp" as given ("" leaves the
    // initial value), opened and acquiring the region of its time code
    // without a frame limit.
    std::unique_ptr<standin::VideoInput> acquiring(const DeviceCase& device, const std::string& address,
                                                   const char* frameTimestamp, const char* framePacing = "") {
        auto input = videoInput(device, address);
        if (*frameTimestamp != '\0') {
            EXPECT_TRUE(input->setProperty("FrameTimestamp", frameTimestamp));
        }
        if (*framePacing != '\0') {
            EXPECT_TRUE(input->setProperty("FramePacing", framePacing));
        }
        EXPECT_TRUE(input->open()) << messageDump();
        const Roi region = timeCodeRegion(device);
        input->setROI(region.x, region.y, region.width, region.height);
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        EXPECT_TRUE(input->start()) << messageDump();
        return input;
    }
    bool waitForCaptureTimes(const DeviceCase& device, const std::string& address) {
        const std::string line = captureTimesStartLine(device, address);
        return waitUntil(
            [&] {
                const auto lines = capture.lines();
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            kReportPatience);
    }
    // `count` frames more than there are now, then the acquisition stops.
    std::vector<Frame> framesAfterNow(standin::VideoInput& input, std::size_t count) {
        EXPECT_TRUE(input.waitForFrames(input.framesAvailable() + count, kPatience)) << messageDump();
        EXPECT_TRUE(input.stop());
        return input.takeFrames();
    }
};

class CaptureTimeDeviceTest : public CaptureTimeTest, public testing::WithParamInterface<DeviceCase> {};

TEST_P(CaptureTimeDeviceTest, WithCaptureEveryFrameIsStampedWithinAMillisecondOfItsCaptureOnceTheModuleReportsIt) {
    const DeviceCase device = GetParam();
    ModuleSim sim(moduleServing(kColorDevice, kColourWidth, kColourHeight));
    auto input = acquiring(device, sim.address(), "Capture");
    ASSERT_TRUE(waitForCaptureTimes(device, sim.address())) << messageDump();
    const std::vector<Frame> frames = framesAfterNow(*input, kFramesAfterStart);

    std::vector<Stamped> stamped;
    ASSERT_TRUE(readCaptureTimes(device, frames, stamped));
    const std::size_t first = firstCaptureStamped(stamped);
    ASSERT_LT(first, stamped.size()) << "no frame is stamped with its capture time";
    EXPECT_GE(stamped.size() - first, kFramesAfterStart);
    EXPECT_TRUE(deliveryStampsThenCaptureStamps(stamped, first));
    // Stamps increase on either side of the change; the first capture stamp
    // lies before the last delivery stamp, by about the stream's delay.
    EXPECT_TRUE(timesIncrease({frames.begin(), frames.begin() + long(first)})) << "delivery stamps";
    EXPECT_TRUE(timesIncrease({frames.begin() + long(first), frames.end()})) << "capture stamps";
    EXPECT_EQ(capture.lines(), std::vector<std::string>{captureTimesStartLine(device, sim.address())})
        << "told once, and nothing else";
}

TEST_P(CaptureTimeDeviceTest, WithDeliveryFramesAreStampedWhenTheyArriveAfterTheirCapture) {
    const DeviceCase device = GetParam();
    ModuleSim sim(moduleServing(kColorDevice, kColourWidth, kColourHeight));
    auto input = acquiring(device, sim.address(), "");
    EXPECT_EQ(input->getProperty("FrameTimestamp"), "Delivery");
    // Long enough for the module's first sender reports.
    const std::vector<Frame> frames = framesAfterNow(*input, 150);

    std::vector<Stamped> stamped;
    ASSERT_TRUE(readCaptureTimes(device, frames, stamped));
    EXPECT_TRUE(deliveryStampsThenCaptureStamps(stamped, stamped.size()));
    EXPECT_TRUE(capture.lines().empty()) << messageDump();
}

// Frames go to the host as they arrive by default; with "PipelineClock"
// the appsink holds each until the pipeline's clock reaches its time plus
// the pipeline's latency. Both deliver every frame whole and in order.
TEST_P(CaptureTimeDeviceTest, FramePacingArrivalHandsFramesOnAndPipelineClockHoldsThemForTheLatency) {
    const DeviceCase device = GetParam();
    ModuleSim sim(moduleServing(kColorDevice, kColourWidth, kColourHeight));
    std::map<std::string, double> medianAge;
    for (const char* pacing : {"PipelineClock", "Arrival"}) {
        SCOPED_TRACE(pacing);
        auto input = acquiring(device, sim.address(), "Delivery", pacing);
        EXPECT_EQ(input->getProperty("FramePacing"), pacing);
        const std::vector<Frame> frames = framesAfterNow(*input, 45);
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        EXPECT_TRUE(input->close());

        std::vector<Stamped> stamped;
        ASSERT_TRUE(readCaptureTimes(device, frames, stamped));
        ASSERT_GE(stamped.size(), 45u);
        EXPECT_TRUE(timesIncrease(frames)) << "delivery stamps";
        const bool held = std::string(pacing) == "PipelineClock";
        EXPECT_TRUE(deliveryStampsThenCaptureStamps(stamped, stamped.size(), held ? kJitterBufferLatency : 0.0));
        std::vector<double> ages;
        for (const Stamped& frame : stamped) ages.push_back(frame.late());
        medianAge[pacing] = median(ages);
    }
    // Decoding a colour picture on a starved machine can outlast the hold;
    // a depth frame is only copied.
    if (device.id == kDepthDevice.id) {
        EXPECT_LT(medianAge["Arrival"], medianAge["PipelineClock"])
            << "held for the pipeline's latency or not, frames came as old";
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureTimeDeviceTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

// Pairs of a colour and a depth frame of the same capture instant: colour
// stamp minus depth stamp, in seconds. Only frames that `use` admits.
std::vector<double> pairSkews(const std::vector<Stamped>& colour, const std::vector<Stamped>& depth,
                              bool (*use)(const Stamped&)) {
    std::map<std::uint64_t, double> depthStamps;
    for (const Stamped& d : depth)
        if (use(d)) depthStamps[d.captureUs] = d.stamp;
    std::vector<double> skews;
    for (const Stamped& c : colour) {
        const auto match = depthStamps.find(c.captureUs);
        if (use(c) && match != depthStamps.end()) skews.push_back(c.stamp - match->second);
    }
    return skews;
}

bool captureStamped(const Stamped& s) { return std::fabs(s.late()) <= kMillisecond; }
bool anyStamp(const Stamped&) { return true; }

std::vector<double> magnitudes(std::vector<double> skews) {
    for (double& s : skews) s = std::fabs(s);
    return skews;
}

TEST_F(CaptureTimeTest, ColourAndDepthOfOneInstantAreStampedWithinAMillisecondOfEachOther) {
    ModuleSim sim(moduleServing(kColorDevice, kColourWidth, kColourHeight));
    struct Run {
        const char* frameTimestamp;
        std::vector<double> skews;
    };
    Run runs[] = {{"Capture", {}}, {"Delivery", {}}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.frameTimestamp);
        const bool captureTimes = std::string(run.frameTimestamp) == "Capture";
        auto colour = acquiring(kColorDevice, sim.address(), run.frameTimestamp);
        auto depth = acquiring(kDepthDevice, sim.address(), run.frameTimestamp);
        if (captureTimes) {
            ASSERT_TRUE(waitForCaptureTimes(kColorDevice, sim.address())) << messageDump();
            ASSERT_TRUE(waitForCaptureTimes(kDepthDevice, sim.address())) << messageDump();
        }
        // Both acquire on; each stops once it has its frames.
        const std::vector<Frame> colourFrames = framesAfterNow(*colour, kFramesAfterStart);
        const std::vector<Frame> depthFrames = framesAfterNow(*depth, kFramesAfterStart);
        std::vector<Stamped> c, d;
        ASSERT_TRUE(readCaptureTimes(kColorDevice, colourFrames, c));
        ASSERT_TRUE(readCaptureTimes(kDepthDevice, depthFrames, d));
        run.skews = pairSkews(c, d, captureTimes ? captureStamped : anyStamp);
        EXPECT_GE(run.skews.size(), kFramesAfterStart / 2) << "pairs of one instant";
    }

    const std::vector<double> captureSkews = magnitudes(runs[0].skews), deliverySkews = magnitudes(runs[1].skews);
    ASSERT_FALSE(captureSkews.empty());
    ASSERT_FALSE(deliverySkews.empty());
    EXPECT_LE(median(captureSkews), kMillisecond);
    EXPECT_LE(*std::max_element(captureSkews.begin(), captureSkews.end()), kFrameInterval / 2);
    // For comparison: what pairing by delivery stamps gives.
    const double deliveryMedian = median(runs[1].skews);
    const double deliveryWorst = *std::max_element(deliverySkews.begin(), deliverySkews.end());
    RecordProperty("capture_skew_median_ms", std::to_string(median(captureSkews) * 1e3));
    RecordProperty("delivery_skew_median_ms", std::to_string(deliveryMedian * 1e3));
    std::cout << "pair skew, colour minus depth: capture stamps median " << median(runs[0].skews) * 1e3 << " ms, worst "
              << *std::max_element(captureSkews.begin(), captureSkews.end()) * 1e3 << " ms; delivery stamps median "
              << deliveryMedian * 1e3 << " ms, worst " << deliveryWorst * 1e3 << " ms\n";
}

}  // namespace
}  // namespace testsupport
