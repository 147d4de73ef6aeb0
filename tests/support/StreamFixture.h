// Shared pieces of the stream tests: a host per test with its messages
// captured, the two devices as table rows, frame-number and content checks
// on delivered frames, the journal of the acquisition thread, the RTSP
// connections that this process holds, and bounded waits for calls that must
// not hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "HostKinds.h"
#include "ModuleSim.h"
#include "standin/Diagnostics.h"
#include "standin/Host.h"

namespace testsupport {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One device of the module as the adaptor's catalogue lists it.
struct DeviceCase {
    int id;
    const char* name;    // device name, as messages carry it
    const char* format;  // its one format
    int bytesPerPixel;   // of a host frame
};
extern const DeviceCase kColorDevice;
extern const DeviceCase kDepthDevice;
void PrintTo(const DeviceCase& device, std::ostream* os);
// "Color" or "Depth", for names of tests that run on each device.
std::string deviceTestName(const testing::TestParamInfo<DeviceCase>& info);

// A module whose stream for `device` is width x height, depth rows laid out
// as `layout`; the other stream keeps its default size.
ModuleSimOptions moduleServing(const DeviceCase& device, int width, int height,
                               DepthLayout layout = DepthLayout::Tight);
// A module whose colour stream, width x height, is one stream for all its
// clients (the module's shared mode) with a key frame every
// `keyFrameInterval` frames: a client that joins late lands between two.
ModuleSimOptions sharedColourModule(int width, int height, int keyFrameInterval);

// Generous bound for anything that merely must not hang.
constexpr milliseconds kPatience{20000};

// Polls `condition` every few milliseconds until it holds or `timeout` passed.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout);

// Runs `call` on a thread of its own and reports whether it returned within
// `bound`. When it did not, `rescue` runs (for instance to unfreeze a paused
// module) and the call gets a long while more; a call that still hangs ends
// the test program, since nothing could clean up after it.
bool returnsWithin(const std::function<void()>& call, milliseconds bound, const std::function<void()>& rescue = {});

// Waits for an acquisition of `frames` frames to end: for its frames, then
// for its stop. A restart the adaptor asks for on the way (the stream's
// first picture is of another size than the format record's, say) stops the
// acquisition for a moment, as a real host shows it, so a wait for the stop
// alone can end before any frame came.
bool acquiredAndStopped(const standin::VideoInput& input, std::size_t frames, milliseconds timeout = kPatience);

// RTSP control connections of this host to address:554 that are
// established: one per live pipeline of the adaptor.
int establishedRtspConnections(const std::string& address);

// ---- region of interest

struct Roi {
    int x, y, width, height;
    bool operator==(const Roi& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};
std::ostream& operator<<(std::ostream& os, const Roi& roi);

// The region the host holds for `input`.
Roi roiOf(const standin::VideoInput& input);

// ---- delivered frames

// The frame number of a depth frame cropped at (originX, originY), when every
// sample of the frame matches the module's pattern for that number exactly.
std::optional<std::uint32_t> depthFrameNumber(const standin::Frame& frame, int originX, int originY);
// The frame number coded into a colour frame cropped at (originX, originY)
// from a fullWidth x fullHeight image, when the code lies in the crop and
// reads consistently.
std::optional<std::uint32_t> colorFrameNumber(const standin::Frame& frame, int originX, int originY, int fullWidth,
                                              int fullHeight);

// Numbers of all frames, or a failure naming the first one that cannot be read.
testing::AssertionResult depthFrameNumbers(const std::vector<standin::Frame>& frames, int originX, int originY,
                                           std::vector<std::uint32_t>& numbers);
testing::AssertionResult colorFrameNumbers(const std::vector<standin::Frame>& frames, int originX, int originY,
                                           int fullWidth, int fullHeight, std::vector<std::uint32_t>& numbers);

// Each number is the one before plus `step`, modulo 65536 as the module
// carries them. The module's own numbers do so for every client that takes
// its stream whole (over TCP, pulled without a bound); the adaptor's do not
// on a busy machine (see `increase`).
testing::AssertionResult stepsBy(const std::vector<std::uint32_t>& numbers, std::uint32_t step);
// Each number comes at least `minimumStep` after the one before (modulo
// 65536, by less than half of that): in order, none repeated, none older.
// What the adaptor delivers: it keeps only the newest samples of a stream,
// so a frame loop starved on a busy machine, or a UDP buffer that filled
// meanwhile, leaves numbers out.
testing::AssertionResult increase(const std::vector<std::uint32_t>& numbers, std::uint32_t minimumStep = 1);
// Forward distance from `from` to `to`, modulo 65536.
std::uint32_t framesBetween(std::uint32_t from, std::uint32_t to);

testing::AssertionResult timesIncrease(const std::vector<standin::Frame>& frames);

// Largest channel difference H.264 and the RGB conversion may leave inside a
// tile, away from its edges.
constexpr int kColourTolerance = 32;

// Every second pixel of a colour frame cropped at (originX, originY) from a
// fullWidth x fullHeight image that lies in a tile has the tile's colour.
testing::AssertionResult coloursMatch(const standin::Frame& frame, int originX, int originY, int fullWidth,
                                      int fullHeight);

// Numbers of all frames of `device`, cropped at (originX, originY) from a
// fullWidth x fullHeight image, each frame checked for what the module drew:
// depth every sample exactly, colour its frame-number code and tile colours.
testing::AssertionResult intactFrameNumbers(const DeviceCase& device, const std::vector<standin::Frame>& frames,
                                            int originX, int originY, int fullWidth, int fullHeight,
                                            std::vector<std::uint32_t>& numbers);

// Every frame is width x height.
testing::AssertionResult allSized(const std::vector<standin::Frame>& frames, int width, int height);

// ---- the acquisition thread's host calls

// Journal entries, as recorded, of the first thread that delivered a frame.
std::vector<std::string> acquisitionThreadCalls(const std::vector<standin::JournalEntry>& journal,
                                                std::uint64_t& thread);
// The calls of the first frame cycle in `calls` that delivered a frame:
// from its "acquisitionPending" to its "leave". Empty when there is none.
std::vector<std::string> firstDeliveringCycle(const std::vector<std::string>& calls);

// ---- messages

bool hasMessage(standin::MessageKind kind, const std::string& id, const std::string& text);
std::size_t countMessages(standin::MessageKind kind, const std::string& id, const std::string& text);
// Messages of any kind and id whose text contains `part`.
std::size_t countMessagesContaining(const std::string& part);
std::size_t countErrors();

// A host for one test, its messages captured (and printed when the test
// fails), plus the means to make acquisition objects on a module.
class StreamTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An acquisition object for the device whose "Ipv4Address" is `address`.
    std::unique_ptr<standin::VideoInput> videoInput(const DeviceCase& device, const std::string& address);
    // The same, opened; the test fails when the open does.
    std::unique_ptr<standin::VideoInput> openedVideoInput(const DeviceCase& device, const std::string& address);
    vision::VisionDeviceFormat* formatRecord(const DeviceCase& device);
    // One acquisition of `count` frames on an open `input`, to its end. The
    // test fails when it does not start or end; callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void acquireToEnd(standin::VideoInput& input, std::size_t count);
    // The same, and `frames` are the frames it delivered: `count` of them.
    void acquire(standin::VideoInput& input, std::size_t count, std::vector<standin::Frame>& frames);
    // Lines of the messages so far, for failure output.
    std::string messageDump() const;

    MessageCapture capture;
    std::unique_ptr<standin::Host> host;
};

// Messages of the host about misuse it caught: a critical section entered
// again by its holder's thread or left by another, a region given to writeRoi
// that lies outside the image the adaptor reports.
std::size_t hostMisuseReports();

// A stream test whose parameter is a host kind, or a case of its own under
// one (OnHost): the kind is in force from before the host is made until the
// test's objects are gone, and the host must have caught no misuse.
template <class Param>
class HostKindStreamTest : public StreamTest, public testing::WithParamInterface<Param> {
protected:
    void SetUp() override {
        _kind = std::make_unique<HostKindScope>(hostOf(this->GetParam()));
        StreamTest::SetUp();
    }
    void TearDown() override {
        EXPECT_EQ(hostMisuseReports(), 0u) << messageDump();
        StreamTest::TearDown();
        host.reset();
        _kind.reset();
    }

private:
    static const HostKindCase& hostOf(const HostKindCase& host) { return host; }
    template <class Case>
    static const HostKindCase& hostOf(const OnHost<Case>& c) {
        return c.host;
    }
    std::unique_ptr<HostKindScope> _kind;
};

// A stream test whose parameter is the device it works on.
class DeviceStreamTest : public StreamTest, public testing::WithParamInterface<DeviceCase> {};

// A stream test on a module of its own whose device acquires without a frame
// limit from SetUp on: frames have come when the test begins, and the module
// can be made to fail under a running acquisition. `Base` is a stream test
// whose parameter is a DeviceCase or derives from one (OnHost<DeviceCase>).
template <class Base>
class AcquiringStreamTest : public Base {
protected:
    static constexpr int kColourWidth = 640, kColourHeight = 360;

    void SetUp() override {
        Base::SetUp();
        const DeviceCase& device = this->GetParam();
        sim = std::make_unique<ModuleSim>(moduleServing(kColorDevice, kColourWidth, kColourHeight));
        input = this->openedVideoInput(device, sim->address());
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(5, kPatience)) << this->messageDump();
    }
    // The acquisition object goes before its module, and both before the
    // host and the checks of the base.
    void TearDown() override {
        input.reset();
        sim.reset();
        Base::TearDown();
    }

    std::unique_ptr<ModuleSim> sim;
    std::unique_ptr<standin::VideoInput> input;
};

}  // namespace testsupport
