// Time as the simulated module tells it, seen by a plain GStreamer client:
// both streams are captured at the same ticks of one wall clock, every frame
// carries its capture instant in its pixels, and the sender reports map the
// RTP time of every frame back to that instant.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ModuleContent.h"
#include "ModuleSim.h"
#include "RtspClient.h"

namespace testsupport {
namespace {

constexpr int kFps = 30;
constexpr int64_t kFrameUs = 1000000 / kFps;
// Seconds from 1900 (NTP's epoch) to 1970 (the Unix epoch).
constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;

int64_t wallClockUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// What a client learnt of one frame.
struct Seen {
    uint64_t captureUs;      // drawn into the pixels
    int64_t pulledUs;        // wall clock when the client had it
    GstClockTime reference;  // sender time from the reports; none before the first
};

struct StreamRecord {
    std::vector<Seen> frames;
    int withReference() const {
        return int(std::count_if(frames.begin(), frames.end(),
                                 [](const Seen& s) { return GST_CLOCK_TIME_IS_VALID(s.reference); }));
    }
};

// Pulls one frame and reads its capture time; false (with a failure) when
// none came or it carries none.
bool pullOne(RtspClient& client, bool colour, StreamRecord& record) {
    Frame frame;
    if (!client.pull(frame)) {
        ADD_FAILURE() << (colour ? "colour" : "depth") << " frame " << record.frames.size() << " did not arrive";
        return false;
    }
    Seen seen{0, wallClockUs(), frame.ntpReference};
    const bool read = colour ? colourCaptureTime(frame, seen.captureUs) : depthCaptureTime(frame, seen.captureUs);
    if (!read) {
        ADD_FAILURE() << (colour ? "colour" : "depth") << " frame " << record.frames.size()
                      << " carries no readable capture time";
        return false;
    }
    record.frames.push_back(seen);
    return true;
}

// Each frame was captured before the client had it, not long before, and
// after the frame before it by about one frame interval.
testing::AssertionResult capturedInOrderAtTheRate(const StreamRecord& record) {
    for (size_t i = 0; i < record.frames.size(); ++i) {
        const Seen& s = record.frames[i];
        const int64_t age = s.pulledUs - int64_t(s.captureUs);
        if (age < 0 || age > 2000000)
            return testing::AssertionFailure() << "frame " << i << " was pulled " << age << " us after its capture";
        if (i == 0) continue;
        const int64_t step = int64_t(s.captureUs) - int64_t(record.frames[i - 1].captureUs);
        if (step < kFrameUs / 2 || step > 3 * kFrameUs)
            return testing::AssertionFailure()
                   << "frame " << i << " was captured " << step << " us after the one before";
    }
    return testing::AssertionSuccess();
}

// The reports put every frame's RTP time where its capture instant is.
testing::AssertionResult referencesMatchCaptureTimes(const StreamRecord& record) {
    for (size_t i = 0; i < record.frames.size(); ++i) {
        const Seen& s = record.frames[i];
        if (!GST_CLOCK_TIME_IS_VALID(s.reference)) continue;
        const int64_t referenceUs = int64_t(s.reference / 1000) - int64_t(kNtpToUnixSeconds * 1000000);
        const int64_t off = referenceUs - int64_t(s.captureUs);
        if (off < -100 || off > 100)
            return testing::AssertionFailure()
                   << "frame " << i << ": the sender's time is " << off << " us from the capture time drawn into it";
    }
    return testing::AssertionSuccess();
}

std::set<uint64_t> captureTimes(const StreamRecord& record) {
    std::set<uint64_t> times;
    for (const Seen& s : record.frames) times.insert(s.captureUs);
    return times;
}

TEST(ModuleSimCaptureTime, BothStreamsAreCapturedAtTheSameTicksAndTheReportsCarryThem) {
    ModuleSimOptions options;
    options.colorSize = "640x360";
    ModuleSim sim(options);
    RtspClient colour(RtspClient::colourDescription(sim.address(), true));
    RtspClient depth(RtspClient::depthDescription(sim.address(), true));

    // The first sender report comes a few seconds into a session; then a
    // second's worth of frames more.
    StreamRecord colours, depths;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (colours.withReference() < kFps || depths.withReference() < kFps) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no sender report reached the clients";
        ASSERT_TRUE(pullOne(colour, true, colours));
        ASSERT_TRUE(pullOne(depth, false, depths));
    }

    EXPECT_TRUE(capturedInOrderAtTheRate(colours)) << "colour";
    EXPECT_TRUE(capturedInOrderAtTheRate(depths)) << "depth";
    EXPECT_TRUE(referencesMatchCaptureTimes(colours)) << "colour";
    EXPECT_TRUE(referencesMatchCaptureTimes(depths)) << "depth";

    // One clock, one tick for both: the instants of the two streams are the
    // same ones, and together they still lie a frame interval apart (two
    // clocks, or a stream stamped as it is sent, would put near-twins side
    // by side).
    const std::set<uint64_t> colourTimes = captureTimes(colours), depthTimes = captureTimes(depths);
    std::vector<uint64_t> shared;
    std::set_intersection(colourTimes.begin(), colourTimes.end(), depthTimes.begin(), depthTimes.end(),
                          std::back_inserter(shared));
    EXPECT_GE(shared.size(), std::min(colourTimes.size(), depthTimes.size()) * 3 / 4);
    std::set<uint64_t> all = colourTimes;
    all.insert(depthTimes.begin(), depthTimes.end());
    for (auto it = std::next(all.begin()); it != all.end(); ++it)
        EXPECT_GE(int64_t(*it - *std::prev(it)), kFrameUs / 2)
            << "two instants " << *it - *std::prev(it) << " us apart";
}

}  // namespace
}  // namespace testsupport
