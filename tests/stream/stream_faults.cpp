// What goes wrong between the adaptor and a module, and what the user gets:
// samples of the wrong size, a module that is not there or never answers, a
// stream that stalls or ends mid-acquisition, a frame size that cannot be
// acquired, and an adaptor deleted while it still holds a connection.
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "GStreamerEnvironment.h"
#include "Pattern.h"
#include "Sanitizers.h"
#include "StreamFixture.h"
#include "StreamWaits.h"

namespace testsupport {
namespace {

using standin::MessageKind;

constexpr int kDepthWidth = 480, kDepthHeight = 270;
constexpr long kDepthFrameBytes = 2L * kDepthWidth * kDepthHeight;  // 259200
constexpr milliseconds kStopBound{5000};

std::string underflowText(long expected, long got) {
    return "[Depth Device]: Image buffer underflow: expected frame to be " + std::to_string(expected) +
           " bytes but got only " + std::to_string(got) + " bytes. Make sure frames are correctly encoded.";
}

std::string overflowText(long expected, long got) {
    return "[Depth Device]: Image buffer overflow: expected frame to be " + std::to_string(expected) +
           " bytes but got " + std::to_string(got) + " bytes. Make sure frames are correctly encoded.";
}

// ---- samples of the wrong size

// A sample that fits no layout of the frame is warned about, once per such
// sample, and never reaches the host: a short one would leave part of the
// frame holding an earlier frame's bytes, or memory never written.
struct WrongSizeCase {
    const char* name;
    int width, height;
    DepthLayout layout;
    long bytes;
    bool waitForSummary = false;  // also for the count of the repeats, five seconds on
    // The warnings compare a sample with the frame of packed rows.
    long packedFrameBytes() const { return 2L * width * height; }
};

void PrintTo(const WrongSizeCase& c, std::ostream* os) { *os << c.name; }

class WrongSizeTest : public StreamTest, public testing::WithParamInterface<WrongSizeCase> {};

TEST_P(WrongSizeTest, SampleOfTheWrongSizeWarnsAndDeliversNothing) {
    const WrongSizeCase& c = GetParam();
    ModuleSimOptions options;
    options.depthSize = std::to_string(c.width) + "x" + std::to_string(c.height);
    options.depthLayout = c.layout;
    options.depthBytes = c.bytes;
    ModuleSim sim(options);
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(5);
    ASSERT_TRUE(input->start());
    const long expected = c.packedFrameBytes();
    const std::string text = c.bytes < expected ? underflowText(expected, c.bytes) : overflowText(expected, c.bytes);
    ASSERT_TRUE(
        waitUntil([&] { return countMessages(MessageKind::Warning, "VisionAdaptor:sendFrame", text) >= 1; }, kPatience))
        << messageDump();
    // Every sample is refused, but the user hears the warning in full once a
    // run and then how many more came, at most every five seconds.
    const std::string summary = std::string("[Depth Device]: Image buffer ") +
                                (c.bytes < expected ? "underflow" : "overflow") + ": ";
    if (c.waitForSummary) {
        ASSERT_TRUE(waitUntil([&] { return countMessagesContaining(summary) > 1; }, kPatience)) << messageDump();
    }
    EXPECT_TRUE(input->isRunning());
    EXPECT_EQ(input->framesAcquired(), 0u);
    EXPECT_EQ(input->samplesCounted(), 0u);
    EXPECT_TRUE(returnsWithin([&] { input->stop(); }, kStopBound));
    EXPECT_EQ(input->framesAcquired(), 0u);
    EXPECT_EQ(input->samplesCounted(), 0u);
    EXPECT_EQ(input->framesAvailable(), 0u);
    EXPECT_EQ(countMessages(MessageKind::Warning, "VisionAdaptor:sendFrame", text), 1u) << messageDump();
}

// 481 x 271 in padded rows: 964 bytes a row where packed rows have 962, so
// a whole padded frame is 261244 bytes and a packed one 260702. A sample
// between the two fits neither; its warning says overflow, as it holds more
// than the packed frame.
constexpr long kPaddedRow = 964, kPaddedFrameBytes = kPaddedRow * 271;

INSTANTIATE_TEST_SUITE_P(
    Sizes, WrongSizeTest,
    testing::Values(
        WrongSizeCase{"TenRowsShort", kDepthWidth, kDepthHeight, DepthLayout::Tight,
                      kDepthFrameBytes - 10 * 2 * kDepthWidth, true},
        WrongSizeCase{"OddBytesShort", kDepthWidth, kDepthHeight, DepthLayout::Tight, kDepthFrameBytes - 1001},
        WrongSizeCase{"OneRowLong", kDepthWidth, kDepthHeight, DepthLayout::Tight, kDepthFrameBytes + 2 * kDepthWidth,
                      true},
        WrongSizeCase{"PaddedOneRowShort", 481, 271, DepthLayout::Padded, kPaddedFrameBytes - kPaddedRow},
        WrongSizeCase{"PaddedTwoBytesShort", 481, 271, DepthLayout::Padded, kPaddedFrameBytes - 2},
        WrongSizeCase{"PaddedOneRowLong", 481, 271, DepthLayout::Padded, kPaddedFrameBytes + kPaddedRow}),
    [](const testing::TestParamInfo<WrongSizeCase>& info) { return info.param.name; });

// ---- modules that cannot be reached

// GStreamer's own account of an RTSP source at `url` that fails to start, as
// its bus reports it; empty when it reported none.
std::string gstreamerErrorFor(const std::string& url) {
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(("rtspsrc location=" + url + " ! fakesink").c_str(), &parseError);
    g_clear_error(&parseError);
    if (pipeline == nullptr) return "";
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
    std::string text;
    if (message != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error != nullptr) text = error->message;
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return text;
}

// Index of the first message with this id whose text contains `part`; -1 if none.
long indexOfMessage(const std::vector<standin::Message>& messages, MessageKind kind, const std::string& id,
                    const std::string& part) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].kind == kind && messages[i].id == id && messages[i].text.find(part) != std::string::npos)
            return long(i);
    return -1;
}

class UnreachableModuleTest : public StreamTest, public testing::WithParamInterface<DeviceCase> {};

TEST_P(UnreachableModuleTest, OpenWhereNothingListensFailsAndSaysWhy) {
    const DeviceCase& device = GetParam();
    const std::string address = unusedLoopbackAddress();
    const std::string busText = gstreamerErrorFor("rtsp://" + address + (device.id == 1 ? "/color" : "/depth"));
    ASSERT_FALSE(busText.empty()) << "GStreamer reports no error for a refused connection";

    auto input = videoInput(device, address);
    capture.clear();
    EXPECT_FALSE(input->open());
    EXPECT_FALSE(input->isOpen());

    const std::vector<standin::Message> messages = standin::messages();
    const long notStarted = indexOfMessage(messages, MessageKind::Warning, "VisionAdaptor:openDevice",
                                           std::string("gstreamer: failed to start stream for ") + device.name);
    const long notPaused = indexOfMessage(messages, MessageKind::Error, "VisionAdaptor:openDevice",
                                          "gstreamer: failed to PAUSE stream, check the gstreamer configuration");
    // rtspsrc connects on its own thread: when the refusal comes before the
    // request for PLAYING, nothing ends that wait but the state time-out.
    const long timedOut = indexOfMessage(messages, MessageKind::Warning, "VisionAdaptor:openDevice",
                                         std::string("gstreamer: failed to start stream (timeout) for ") + device.name);
    const long own = std::max({notStarted, notPaused, timedOut});
    EXPECT_GE(own, 0) << messageDump();
    const long why = indexOfMessage(messages, MessageKind::Warning, "VisionAdaptor:openDevice", busText);
    ASSERT_GE(why, 0) << "GStreamer's reason \"" << busText << "\" reaches the user\n" << messageDump();
    EXPECT_GT(why, own) << "after the open's own message";

    // Nothing stays behind that would keep the object from opening later.
    ModuleSim sim;
    ASSERT_TRUE(input->setProperty("Ipv4Address", sim.address()));
    EXPECT_TRUE(input->open()) << messageDump();
    EXPECT_EQ(establishedRtspConnections(sim.address()), 1);
    EXPECT_TRUE(input->close());
}

// rtspsrc waits far longer for an answer than the open waits for PLAYING,
// so the open's own time-out is what the user sees.
TEST_P(UnreachableModuleTest, OpenOnAModuleThatNeverAnswersTimesOutAndLetsGo) {
    const DeviceCase& device = GetParam();
    SilentRtspListener listener;
    auto input = videoInput(device, listener.address());
    capture.clear();
    EXPECT_FALSE(input->open());
    EXPECT_FALSE(input->isOpen());
    EXPECT_GE(listener.acceptedConnections(), 1);
    EXPECT_TRUE(hasMessage(MessageKind::Warning, "VisionAdaptor:openDevice",
                           std::string("gstreamer: failed to start stream (timeout) for ") + device.name))
        << messageDump();
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(listener.address()) == 0; }, kPatience))
        << "the released pipeline keeps no connection";
}

INSTANTIATE_TEST_SUITE_P(Devices, UnreachableModuleTest, testing::Values(kColorDevice, kDepthDevice), deviceTestName);

// ---- streams that stop mid-acquisition

enum class Interruption { Freeze, NoFrames, ModuleGone };

struct InterruptionCase {
    DeviceCase device;
    Interruption interruption;
};

std::string nameOf(const InterruptionCase& c) {
    const char* what[] = {"Frozen", "NoFrames", "Gone"};
    return std::string(c.device.id == 1 ? "Color" : "Depth") + what[int(c.interruption)];
}

void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << nameOf(c); }

std::string caseName(const testing::TestParamInfo<InterruptionCase>& info) { return nameOf(info.param); }

class InterruptedStreamTest : public StreamTest, public testing::WithParamInterface<InterruptionCase> {};

TEST_P(InterruptedStreamTest, StopReturnsAndTheDeviceCloses) {
    const InterruptionCase& c = GetParam();
    ModuleSim sim(moduleServing(kColorDevice, 640, 360));
    auto input = openedVideoInput(c.device, sim.address());
    ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitForFrames(5, kPatience)) << messageDump();

    std::function<void()> rescue;
    switch (c.interruption) {
        case Interruption::Freeze:
            sim.pause();
            rescue = [&] { sim.resume(); };
            break;
        case Interruption::NoFrames:
            sim.toggleStall();
            rescue = [&] { sim.toggleStall(); };
            break;
        case Interruption::ModuleGone:
            sim.stop();
            break;
    }
    // The queue runs dry, so that the frame loop waits on an empty stream.
    ASSERT_TRUE(waitUntilSteady([&] { return input->samplesCounted(); }, milliseconds(1000), kPatience))
        << "samples kept coming after the interruption";
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->stop()); }, kStopBound, rescue))
        << "stop while the stream is interrupted";
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(visionAdaptor(*input)->isAcquisitionActive());
    if (c.interruption == Interruption::Freeze) sim.resume();
    // A stalled pipeline may need the whole state time-out to pause; the
    // teardown goes on all the same.
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(input->close()); }, kPatience, rescue));
    EXPECT_FALSE(input->isOpen());
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedStreamTest,
                         testing::Values(InterruptionCase{kColorDevice, Interruption::Freeze},
                                         InterruptionCase{kDepthDevice, Interruption::Freeze},
                                         InterruptionCase{kDepthDevice, Interruption::NoFrames},
                                         InterruptionCase{kColorDevice, Interruption::ModuleGone},
                                         InterruptionCase{kDepthDevice, Interruption::ModuleGone}),
                         caseName);

// ---- frame sizes that cannot be acquired

// The process may map only `headroom` bytes beyond what it maps now, while
// this lives: a large allocation then fails however much memory there is.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t headroom) {
        getrlimit(RLIMIT_AS, &_saved);
        rlimit limited = _saved;
        limited.rlim_cur = mappedBytes() + headroom;
        _active = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &_saved); }
    bool active() const { return _active; }

private:
    static std::uint64_t mappedBytes() {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
    }
    rlimit _saved{};
    bool _active = false;
};

struct SizeCase {
    const char* name;
    int width, height, bands;
    std::set<std::string> acceptedIds;
    bool limitAddressSpace;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const std::set<std::string> kSizeError{"VisionAdaptor:sendFrame"};
const std::set<std::string> kAllocError{"imaq:vision:badFrameAlloc"};
const std::set<std::string> kEitherError{"VisionAdaptor:sendFrame", "imaq:vision:badFrameAlloc"};

class FrameSizeTest : public StreamTest, public testing::WithParamInterface<SizeCase> {};

// The depth device, whose 16-bit samples double the byte count.
TEST_P(FrameSizeTest, SizeThatCannotBeAcquiredReportsAnErrorAndDeliversNothing) {
    const SizeCase& c = GetParam();
    if (c.limitAddressSpace && kAddressSanitizer) {
        GTEST_SKIP() << "under AddressSanitizer a refused operator new ends the program instead of throwing "
                        "std::bad_alloc, so the refusal this case stages cannot be reported";
    }
    ModuleSim sim;
    auto input = openedVideoInput(kDepthDevice, sim.address());
    vision::VisionDeviceFormat* record = formatRecord(kDepthDevice);
    ASSERT_NE(record, nullptr);
    record->setFormatWidth(c.width);
    record->setFormatHeight(c.height);
    record->setFormatNumBands(c.bands);
    input->setFramesPerTrigger(5);
    capture.clear();
    {
        std::unique_ptr<AddressSpaceLimit> limit;
        if (c.limitAddressSpace) {
            limit = std::make_unique<AddressSpaceLimit>(std::uint64_t(512) << 20);
            ASSERT_TRUE(limit->active());
        }
        ASSERT_TRUE(input->start()) << messageDump();
        EXPECT_TRUE(waitUntil([&] { return !visionAdaptor(*input)->isAcquisitionActive(); }, kPatience));
    }
    std::vector<standin::Message> errors;
    for (const auto& message : standin::messages())
        if (message.kind == MessageKind::Error) errors.push_back(message);
    ASSERT_EQ(errors.size(), 1u) << messageDump();
    EXPECT_EQ(c.acceptedIds.count(errors[0].id), 1u) << errors[0].id;
    EXPECT_TRUE(errors[0].againstAdaptor);
    if (errors[0].id == "imaq:vision:badFrameAlloc") {
        EXPECT_EQ(errors[0].text, "Unable to allocate memory for frame.");
    }
    EXPECT_FALSE(errors[0].text.empty());

    EXPECT_TRUE(returnsWithin([&] { input->stop(); }, kStopBound));
    EXPECT_EQ(input->framesAcquired(), 0u);
    EXPECT_EQ(input->samplesCounted(), 0u);
    EXPECT_EQ(input->framesAvailable(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeTest,
                         testing::Values(SizeCase{"ZeroWidth", 0, kDepthHeight, 1, kSizeError, false},
                                         SizeCase{"NegativeHeight", kDepthWidth, -kDepthHeight, 1, kSizeError, false},
                                         SizeCase{"NoBands", kDepthWidth, kDepthHeight, 0, kSizeError, false},
                                         SizeCase{"PastSixtyFourBits", 2000000000, 2000000000, 100, kSizeError, false},
                                         // 2^24 x (2^24 + 1): the 32-bit product wraps to a small positive size.
                                         SizeCase{"WrapsInThirtyTwoBits", 16777216, 16777217, 1, kEitherError, false},
                                         SizeCase{"ATerabyte", 100000, 100000, 100, kEitherError, false},
                                         SizeCase{"AllocationRefused", 40000, 25000, 1, kAllocError, true}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---- deleting an adaptor that still holds its connection

enum class BeforeDelete { Stop, StopAndClose, Nothing };

std::string nameOf(BeforeDelete before) {
    const char* names[] = {"AfterStop", "AfterKeptOpenClose", "WhileAcquiring"};
    return names[int(before)];
}

void PrintTo(BeforeDelete before, std::ostream* os) { *os << nameOf(before); }

std::string deleteCaseName(const testing::TestParamInfo<BeforeDelete>& info) { return nameOf(info.param); }

class DeleteTest : public StreamTest, public testing::WithParamInterface<BeforeDelete> {};

TEST_P(DeleteTest, DeletedAdaptorReleasesItsPipelineAndHostMemory) {
    ModuleSim sim;
    const standin::AllocatorStats before = standin::allocatorStats();
    {
        auto input = openedVideoInput(kDepthDevice, sim.address());
        input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
        if (GetParam() != BeforeDelete::Nothing) {
            ASSERT_TRUE(input->stop());
        }
        if (GetParam() == BeforeDelete::StopAndClose) {
            ASSERT_FALSE(input->close()) << "kept open";
        }
        input->takeFrames();
        ASSERT_EQ(establishedRtspConnections(sim.address()), 1);
        EXPECT_TRUE(returnsWithin([&] { input.reset(); }, kPatience)) << "delete";
    }
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience))
        << "no connection outlives the adaptor";
    const standin::AllocatorStats after = standin::allocatorStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, before.badFrees);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteTest,
                         testing::Values(BeforeDelete::Stop, BeforeDelete::StopAndClose, BeforeDelete::Nothing),
                         deleteCaseName);

}  // namespace
}  // namespace testsupport
