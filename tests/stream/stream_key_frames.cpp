// Joining a live colour stream between two key frames of a long interval:
// the adaptor asks the module for a key frame at once, so its first whole
// picture comes a few frames after it joined, wherever in the interval that
// was, rather than with the interval's next key frame or after the seconds a
// regular RTCP report takes. A module that answers no such request leaves
// the adaptor waiting for the interval's next key frame: the open still
// succeeds once the stream flows, and the first frame is that key frame.
#include <atomic>
#include <string>
#include <thread>

#include "RtspClient.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr int kKeyFrameInterval = 250;  // over 8 s at 30 frames per second
// Frames from the join to the first whole picture: a request that leaves at
// once brings it in two or three; one that waits for a regular report, in
// 35 to 80.
constexpr std::uint32_t kFramesToFirstPicture = 15;

// A plain client that has watched the shared stream from its start and goes
// on watching it: the number of the last frame it got is where the stream
// is now.
class StreamWatcher {
public:
    explicit StreamWatcher(const std::string& address)
        : _client(RtspClient::colourDescription(address)), _thread([this] { watch(); }) {}
    ~StreamWatcher() {
        _stop = true;
        _thread.join();
    }
    std::int64_t lastNumber() const { return _last; }

private:
    void watch() {
        Frame frame;
        while (!_stop) {
            std::uint32_t number = 0;
            if (_client.pull(frame, 200 * GST_MSECOND) && colourFrameNumber(frame, number)) _last = number;
        }
    }

    RtspClient _client;
    std::atomic<bool> _stop{false};
    std::atomic<std::int64_t> _last{-1};
    std::thread _thread;
};

class KeyFrameTest : public StreamTest {};

TEST_F(KeyFrameTest, FirstWholePictureComesWithinAFewFramesOfTheJoinAnywhereInTheInterval) {
    ModuleSim sim(sharedColourModule(kWidth, kHeight, kKeyFrameInterval));
    StreamWatcher watcher(sim.address());

    // Early, in the middle and late in the first interval; each request
    // makes a key frame of its own, so the later joins land well after it.
    for (const std::int64_t joinAfter : {30, 110, 200}) {
        SCOPED_TRACE("joined after frame " + std::to_string(joinAfter));
        ASSERT_TRUE(waitUntil([&] { return watcher.lastNumber() >= joinAfter; }, kPatience));
        const std::uint32_t joinedAt = std::uint32_t(watcher.lastNumber());
        auto input = openedVideoInput(kColorDevice, sim.address());
        ASSERT_TRUE(input->isOpen());
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        std::vector<standin::Frame> frames;
        ASSERT_NO_FATAL_FAILURE(acquire(*input, 3, frames));
        std::vector<std::uint32_t> numbers;
        ASSERT_TRUE(intactFrameNumbers(kColorDevice, frames, 0, 0, kWidth, kHeight, numbers)) << "a concealed picture";
        EXPECT_TRUE(increase(numbers));
        EXPECT_GT(numbers.front(), joinedAt) << "the adaptor joined the running stream";
        EXPECT_LE(numbers.front() - joinedAt, kFramesToFirstPicture) << "the key-frame request did not leave at once";
        EXPECT_TRUE(input->close());
    }
}

// A request lost on the way (the module ignores the first one, as a path
// that drops it would): the adaptor asks again a quarter of a second later,
// so the first whole picture still comes well inside the interval.
TEST_F(KeyFrameTest, ALostRequestIsMadeAgainSoon) {
    // A quarter of a second, and the answer to the second request.
    constexpr std::uint32_t kFramesWithOneLostRequest = 30;
    ModuleSimOptions options = sharedColourModule(kWidth, kHeight, kKeyFrameInterval);
    options.lostKeyFrameRequests = 1;
    ModuleSim sim(options);
    StreamWatcher watcher(sim.address());
    ASSERT_TRUE(waitUntil([&] { return watcher.lastNumber() >= 30; }, kPatience));
    const std::uint32_t joinedAt = std::uint32_t(watcher.lastNumber());
    auto input = openedVideoInput(kColorDevice, sim.address());
    ASSERT_TRUE(input->isOpen());
    ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 3));
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(kColorDevice, input->takeFrames(), 0, 0, kWidth, kHeight, numbers));
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(sim.waitForOutput(modulesim::kSaidKeyFrameRequestIgnored)) << "the first request was not made";
    EXPECT_GT(numbers.front(), joinedAt);
    EXPECT_LE(numbers.front() - joinedAt, kFramesWithOneLostRequest) << "no second request after the lost one";
}

// The worst join: right after a key frame, with the next one 10 s away and
// every request for one ignored. Before the open waited for the stream
// rather than for a picture, it gave up after 5 s.
TEST_F(KeyFrameTest, OpenOnAModuleThatIgnoresRequestsSucceedsAndTheFirstFrameIsItsNextKeyFrame) {
    constexpr int kIgnoredInterval = 300;
    ModuleSimOptions options = sharedColourModule(kWidth, kHeight, kIgnoredInterval);
    options.ignoreKeyFrameRequests = true;
    ModuleSim sim(options);
    StreamWatcher watcher(sim.address());
    ASSERT_TRUE(waitUntil([&] { return watcher.lastNumber() >= 2; }, kPatience));

    auto input = videoInput(kColorDevice, sim.address());
    ASSERT_TRUE(input->open()) << messageDump();
    EXPECT_LT(watcher.lastNumber(), kIgnoredInterval) << "the open waited for the key frame";
    EXPECT_TRUE(sim.waitForOutput(modulesim::kSaidKeyFrameRequestIgnored)) << "the adaptor did not ask";

    std::vector<standin::Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, 5, frames));
    EXPECT_TRUE(allSized(frames, kWidth, kHeight)) << "the frames do not have the picture's size";
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(intactFrameNumbers(kColorDevice, frames, 0, 0, kWidth, kHeight, numbers)) << "a concealed picture";
    EXPECT_EQ(numbers.front(), std::uint32_t(kIgnoredInterval)) << "the first frame is not the first whole picture";
    EXPECT_TRUE(increase(numbers));
    EXPECT_EQ(input->getProperty("Resolution"), "640x360");

    // Waiting for the key frame is no lost stream, but the user hears of it.
    EXPECT_EQ(countMessagesContaining("Lost the stream"), 0u) << messageDump();
    EXPECT_EQ(countMessagesContaining("[Color Device]: The stream from the module at " + sim.address() +
                                      " flows, but no whole picture came from it for 2 seconds."),
              1u)
        << messageDump();
    EXPECT_EQ(countErrors(), 0u) << messageDump();
}

}  // namespace
}  // namespace testsupport
