#include "StreamFixture.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Pattern.h"

namespace testsupport {

// The helpers tell the two devices apart by id alone. Test names and module options treat an id
// other than colour as depth, while intactFrameNumbers() treats an id other than depth as colour.
const DeviceCase kColorDevice{1, "Color Device", "RGB24", 3};
const DeviceCase kDepthDevice{2, "Depth Device", "MONO16", 2};

// GoogleTest finds this by argument-dependent lookup and prints the device name instead of the
// bytes of the struct.
void PrintTo(const DeviceCase& device, std::ostream* os) { *os << device.name; }

std::string deviceTestName(const testing::TestParamInfo<DeviceCase>& info) {
    return info.param.id == kColorDevice.id ? "Color" : "Depth";
}

ModuleSimOptions moduleServing(const DeviceCase& device, int width, int height, DepthLayout layout) {
    ModuleSimOptions options;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (device.id == kColorDevice.id)
        options.colorSize = size;
    else
        options.depthSize = size;
    options.depthLayout = layout;
    return options;
}

ModuleSimOptions sharedColourModule(int width, int height, int keyFrameInterval) {
    ModuleSimOptions options = moduleServing(kColorDevice, width, height);
    options.shared = true;
    options.gop = keyFrameInterval;
    return options;
}

bool acquiredAndStopped(const standin::VideoInput& input, std::size_t frames, milliseconds timeout) {
    return input.waitForFrames(frames, timeout) && input.waitUntilStopped(timeout);
}

bool waitUntil(const std::function<bool()>& condition, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so the condition is tried at least once even with a zero
        // time-out, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

namespace {

// Completion flag shared with a call that may outlive the waiter's patience.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change cannot fall between the waiter's test of the flag and
        // its going to sleep, where the notification would be lost.
        done = true;
        changed.notify_all();
    }
    bool waitFor(milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a call that finished before the wait began, which returns at once,
        // and spurious wake-ups, which do not end the wait.
        return changed.wait_for(lock, timeout, [this] { return done; });
    }
};

}  // namespace

bool returnsWithin(const std::function<void()>& call, milliseconds bound, const std::function<void()>& rescue) {
    auto completion = std::make_shared<Completion>();
    std::thread worker([call, completion] {
        call();
        completion->finish();
    });
    // The verdict is settled here: a call that returns only after the rescue still counts as late.
    const bool inTime = completion->waitFor(bound);
    if (!inTime) {
        if (rescue) rescue();
        if (!completion->waitFor(seconds(60))) {
            std::fprintf(stderr, "A call that must return is still blocked after 60 s more; giving up.\n");
            std::fflush(stderr);
            // Leaves without running destructors or exit handlers, which could block on whatever
            // the stuck call holds. Returning is no option either, since destroying a joinable
            // std::thread terminates the program. stderr is flushed by hand just before for the
            // same reason.
            std::_Exit(3);
        }
    }
    // Reached only once finish() has signalled, so the join is short.
    worker.join();
    return inTime;
}

int establishedRtspConnections(const std::string& address) {
    in_addr wanted{};
    // Text that is not an IPv4 address gives -1, distinct from 0 for no connections.
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return -1;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || state != "01") continue;
        // The kernel prints the address as the in-memory 32-bit word.
        const auto remoteAddress = static_cast<std::uint32_t>(std::stoul(remote.substr(0, colon), nullptr, 16));
        // The port is printed in host byte order, so it compares with 554 directly, unlike the
        // address, which is compared with s_addr in network order.
        const auto remotePort = std::stoul(remote.substr(colon + 1), nullptr, 16);
        // With both ends on this machine a connection has two rows. Only the client's row has port
        // 554 as its remote end, so the connection is counted once.
        if (remoteAddress == wanted.s_addr && remotePort == 554) ++count;
    }
    return count;
}

// ---- delivered frames

std::optional<std::uint32_t> depthFrameNumber(const standin::Frame& frame, int originX, int originY) {
    if (frame.frameType != imaqkit::frametypes::MONO16) return std::nullopt;
    const std::size_t stride = std::size_t(frame.width) * 2;
    // Host frames have no row padding, so the size must match exactly: 640 x 480 samples take
    // 614400 bytes. The test also keeps the pattern check within the data.
    if (frame.data.size() != stride * std::size_t(frame.height)) return std::nullopt;
    // The origin tells the check which part of the full image the crop shows, as the expected
    // samples depend on their position there.
    const modulesim::DepthCheck check =
        modulesim::checkDepthImage(frame.data.data(), frame.width, frame.height, stride, originX, originY);
    if (!check.ok) return std::nullopt;
    return check.frame;
}

std::optional<std::uint32_t> colorFrameNumber(const standin::Frame& frame, int originX, int originY, int fullWidth,
                                              int fullHeight) {
    if (frame.frameType != imaqkit::frametypes::RGB24_PACKED) return std::nullopt;
    const std::size_t stride = std::size_t(frame.width) * 3;
    // As for depth, the exact size is required before the decoder walks the rows, here with three
    // bytes a pixel.
    if (frame.data.size() != stride * std::size_t(frame.height)) return std::nullopt;
    std::uint32_t number = 0;
    if (!modulesim::decodeColorFrameNumberInCrop(frame.data.data(), stride, frame.width, frame.height, originX, originY,
                                                 fullWidth, fullHeight, number))
        return std::nullopt;
    return number;
}

namespace {

// Common loop of the depth and colour variants, which differ only in `read`. It stops at the first
// unreadable frame, leaving in `numbers` those read before it; on success numbers[i] belongs to
// frames[i]. An empty list of frames succeeds.
testing::AssertionResult collectNumbers(const std::vector<standin::Frame>& frames,
                                        const std::function<std::optional<std::uint32_t>(const standin::Frame&)>& read,
                                        std::vector<std::uint32_t>& numbers) {
    numbers.clear();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto number = read(frames[i]);
        if (!number)
            return testing::AssertionFailure()
                   << "frame " << i << " of " << frames.size() << " (" << frames[i].width << " x " << frames[i].height
                   << ") does not carry a readable frame number";
        numbers.push_back(*number);
    }
    return testing::AssertionSuccess();
}

std::string listed(const std::vector<std::uint32_t>& numbers) {
    std::ostringstream text;
    for (std::size_t i = 0; i < numbers.size(); ++i) text << (i ? " " : "") << numbers[i];
    return text.str();
}

}  // namespace

testing::AssertionResult depthFrameNumbers(const std::vector<standin::Frame>& frames, int originX, int originY,
                                           std::vector<std::uint32_t>& numbers) {
    return collectNumbers(
        frames, [&](const standin::Frame& f) { return depthFrameNumber(f, originX, originY); }, numbers);
}

testing::AssertionResult colorFrameNumbers(const std::vector<standin::Frame>& frames, int originX, int originY,
                                           int fullWidth, int fullHeight, std::vector<std::uint32_t>& numbers) {
    return collectNumbers(
        frames, [&](const standin::Frame& f) { return colorFrameNumber(f, originX, originY, fullWidth, fullHeight); },
        numbers);
}

// Unsigned subtraction wraps, and the mask keeps the low 16 bits: from 65535 to 2 is 3. A step
// backwards shows as a long way forward: from 5 to 4 is 65535.
std::uint32_t framesBetween(std::uint32_t from, std::uint32_t to) { return (to - from) & 0xFFFFu; }

// Compares neighbours, so a list of fewer than two numbers passes. `step` has to be below 65536,
// since the distance it is compared with is. A step of 0 would demand that the same number
// repeats.
testing::AssertionResult stepsBy(const std::vector<std::uint32_t>& numbers, std::uint32_t step) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (framesBetween(numbers[i - 1], numbers[i]) != step)
            return testing::AssertionFailure()
                   << "frame " << i << " is number " << numbers[i] << " after " << numbers[i - 1]
                   << " (expected steps of " << step << "); all: " << listed(numbers);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult increase(const std::vector<std::uint32_t>& numbers, std::uint32_t minimumStep) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        const std::uint32_t step = framesBetween(numbers[i - 1], numbers[i]);
        if (step < minimumStep || step >= 0x8000u)
            return testing::AssertionFailure()
                   << "frame " << i << " is number " << numbers[i] << " after " << numbers[i - 1]
                   << " (expected steps of at least " << minimumStep << " forward); all: " << listed(numbers);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult timesIncrease(const std::vector<standin::Frame>& frames) {
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Equal times fail too: each frame must be strictly later than the one before.
        if (!(frames[i].time > frames[i - 1].time))
            return testing::AssertionFailure()
                   << "frame " << i << " has time " << frames[i].time << ", not after " << frames[i - 1].time;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult coloursMatch(const standin::Frame& frame, int originX, int originY, int fullWidth,
                                      int fullHeight) {
    const std::size_t bytes = std::size_t(frame.width) * std::size_t(frame.height) * 3;
    if (frame.frameType != imaqkit::frametypes::RGB24_PACKED || frame.data.size() != bytes)
        return testing::AssertionFailure() << "not an RGB frame of " << frame.width << " x " << frame.height << " ("
                                           << frame.data.size() << " bytes)";
    const modulesim::ColorCheck check =
        modulesim::checkColorRegions(frame.data.data(), std::size_t(frame.width) * 3, frame.width, frame.height,
                                     originX, originY, fullWidth, fullHeight, kColourTolerance, 2);
    // Without this test a crop that covers no tile would pass, having no failed pixel either.
    if (check.checked == 0) return testing::AssertionFailure() << "no pixel with a known colour in the crop";
    if (check.failed == 0) return testing::AssertionSuccess();
    // Locates the first bad pixel for the message: rows are tight, so in a crop 100 pixels wide
    // the pixel at (4, 2) starts at byte (2 * 100 + 4) * 3 = 612.
    const std::uint8_t* p =
        frame.data.data() +
        (std::size_t(check.firstBadY) * std::size_t(frame.width) + std::size_t(check.firstBadX)) * 3;
    return testing::AssertionFailure() << check.failed << " of " << check.checked
                                       << " pixels off their tile colour; first at (" << check.firstBadX << ", "
                                       << check.firstBadY << ") of the crop: " << int(p[0]) << " " << int(p[1]) << " "
                                       << int(p[2]);
}

testing::AssertionResult intactFrameNumbers(const DeviceCase& device, const std::vector<standin::Frame>& frames,
                                            int originX, int originY, int fullWidth, int fullHeight,
                                            std::vector<std::uint32_t>& numbers) {
    // The depth reader already compares every sample with the pattern, so no second pass is
    // needed.
    if (device.id == kDepthDevice.id) return depthFrameNumbers(frames, originX, originY, numbers);
    // The numbers are read first, so that a colour failure below can name the frame's number;
    // success here means there is one for each frame.
    const auto coded = colorFrameNumbers(frames, originX, originY, fullWidth, fullHeight, numbers);
    if (!coded) return coded;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto tiles = coloursMatch(frames[i], originX, originY, fullWidth, fullHeight);
        if (!tiles) return tiles << " (frame " << i << ", number " << numbers[i] << ")";
    }
    return testing::AssertionSuccess();
}

// An empty list passes, so a test that needs frames has to check their count as well.
testing::AssertionResult allSized(const std::vector<standin::Frame>& frames, int width, int height) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].width != width || frames[i].height != height)
            return testing::AssertionFailure() << "frame " << i << " is " << frames[i].width << " x "
                                               << frames[i].height << ", not " << width << " x " << height;
    return testing::AssertionSuccess();
}

// ---- the acquisition thread's host calls

std::vector<std::string> acquisitionThreadCalls(const std::vector<standin::JournalEntry>& journal,
                                                std::uint64_t& thread) {
    // Two passes are needed: the thread is known only from its first "deliverFrame" entry, but the
    // calls it made before that belong to the result too.
    std::vector<std::string> calls;
    bool found = false;
    for (const auto& entry : journal) {
        if (entry.call == "deliverFrame") {
            thread = entry.thread;
            found = true;
            break;
        }
    }
    // Without a delivery the result is empty and `thread` keeps the caller's value.
    if (!found) return calls;
    for (const auto& entry : journal)
        if (entry.thread == thread) calls.push_back(entry.call);
    return calls;
}

// Tries each "acquisitionPending" as a start and takes the calls up to the first "leave" after it.
// For acquisitionPending, leave, acquisitionPending, deliverFrame, leave the first candidate has
// no delivery and is passed over; the result is the last three calls.
std::vector<std::string> firstDeliveringCycle(const std::vector<std::string>& calls) {
    for (std::size_t start = 0; start < calls.size(); ++start) {
        if (calls[start] != "acquisitionPending") continue;
        // Another "acquisitionPending" ends the search, so a cycle without a "leave" is never
        // joined to the one after it.
        for (std::size_t end = start + 1; end < calls.size() && calls[end] != "acquisitionPending"; ++end) {
            if (calls[end] != "leave") continue;
            // The + 1 includes the "leave" itself, as the end of an iterator range is exclusive.
            std::vector<std::string> cycle(calls.begin() + long(start), calls.begin() + long(end) + 1);
            for (const auto& call : cycle)
                if (call == "deliverFrame") return cycle;
            // Only the first "leave" closes a cycle; the search goes on from the next start.
            break;
        }
    }
    return {};
}

// ---- messages

std::size_t countMessages(standin::MessageKind kind, const std::string& id, const std::string& text) {
    std::size_t count = 0;
    for (const auto& message : standin::messages())
        if (message.kind == kind && message.id == id && message.text == text) ++count;
    return count;
}

bool hasMessage(standin::MessageKind kind, const std::string& id, const std::string& text) {
    return countMessages(kind, id, text) > 0;
}

std::size_t countMessagesContaining(const std::string& part) {
    std::size_t count = 0;
    for (const auto& message : standin::messages())
        if (message.text.find(part) != std::string::npos) ++count;
    return count;
}

std::size_t countErrors() {
    std::size_t count = 0;
    for (const auto& message : standin::messages())
        if (message.kind == standin::MessageKind::Error) ++count;
    return count;
}

// ---- region of interest

std::ostream& operator<<(std::ostream& os, const Roi& roi) {
    return os << "(" << roi.x << ", " << roi.y << ", " << roi.width << ", " << roi.height << ")";
}

Roi roiOf(const standin::VideoInput& input) {
    Roi roi{};
    input.getROI(roi.x, roi.y, roi.width, roi.height);
    return roi;
}

// ---- fixture

std::size_t hostMisuseReports() {
    std::size_t reports = 0;
    for (const standin::Message& message : standin::messages()) {
        if (message.id.rfind("standin:criticalSection:", 0) == 0 || message.id == "standin:roi:outsideImage") ++reports;
    }
    return reports;
}

void StreamTest::SetUp() {
    // `capture` is a member declared before `host`, so it already exists while the host is made
    // and outlives it.
    host = std::make_unique<standin::Host>(linkedPlugin());
    // Comes after the host is made, so that a test starts with an empty capture.
    capture.clear();
}

void StreamTest::TearDown() {
    if (HasFailure()) std::cerr << "Host messages of this test:\n" << messageDump();
}

std::string StreamTest::messageDump() const {
    std::string text;
    for (const auto& line : capture.lines()) text += "  " + line + "\n";
    return text;
}

std::unique_ptr<standin::VideoInput> StreamTest::videoInput(const DeviceCase& device, const std::string& address) {
    auto input = host->createVideoInput(device.id);
    // A non-fatal check, as GoogleTest's fatal ones need a function that returns void. The object
    // is returned even when the property was refused, with the test marked as failed.
    EXPECT_TRUE(input->setProperty("Ipv4Address", address)) << messageDump();
    return input;
}

std::unique_ptr<standin::VideoInput> StreamTest::openedVideoInput(const DeviceCase& device,
                                                                  const std::string& address) {
    auto input = videoInput(device, address);
    // Non-fatal as well: after a failed open the test goes on with an object that is not open.
    EXPECT_TRUE(input->open()) << device.name << " on " << address << "\n" << messageDump();
    return input;
}

void StreamTest::acquireToEnd(standin::VideoInput& input, std::size_t count) {
    input.setFramesPerTrigger(int(count));
    ASSERT_TRUE(input.start()) << messageDump();
    ASSERT_TRUE(acquiredAndStopped(input, count)) << messageDump();
}

void StreamTest::acquire(standin::VideoInput& input, std::size_t count, std::vector<standin::Frame>& frames) {
    ASSERT_NO_FATAL_FAILURE(acquireToEnd(input, count));
    frames = input.takeFrames();
    ASSERT_EQ(frames.size(), count) << messageDump();
}

vision::VisionDeviceFormat* StreamTest::formatRecord(const DeviceCase& device) {
    return visionFormat(*host, device.id, device.format);
}

}  // namespace testsupport
