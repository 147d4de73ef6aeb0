// The adaptor manager's bookkeeping and the host's control of an
// acquisition: acquisitionPending, frameIsWanted and countFrame for finite
// and unlimited frame counts and grab intervals, the manual trigger, a
// completed acquisition stopped from a host thread, open/close states,
// requests made from inside a listener, and the adaptor's destructor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_test_helpers.h"
#include "host_tiny_adaptor.h"
#include "standin/Host.h"

namespace {

using namespace std::chrono_literals;

// The tests drive the adaptor from either side. With create(false), playSample stands in for the
// adaptor's acquisition thread, so a single thread controls exactly which samples are played. With
// create(true) the adaptor's own thread delivers frames and the test waits for them with time
// limits. Call create before using video or manager.
class HostAcquisition : public TinyHostTest {
protected:
    // The threading choice is written to the shared configuration before the input is created.
    // manager is fetched anew here because it comes from the video just made.
    void create(bool threaded) {
        tiny::config().threaded = threaded;
        video = host->createVideoInput(1);
        manager = video->manager();
    }
    // Plays one frame cycle of a frame loop on this thread, as an adaptor's
    // acquisition thread would: 'W' when the sample was delivered.
    char playSample(std::uint64_t sample) {
        // The answer is kept from before countFrame, because counting moves the bookkeeping on:
        // after the last frame of a finite acquisition frameIsWanted turns false, though this
        // sample was delivered.
        bool wanted = manager->frameIsWanted();
        if (wanted) {
            std::vector<std::uint16_t> image(tiny::kWidth * tiny::kHeight);
            for (int y = 0; y < tiny::kHeight; ++y)
                for (int x = 0; x < tiny::kWidth; ++x) image[y * tiny::kWidth + x] = tiny::pixel(sample, x, y);
            // A wanted frame is filled and stamped before deliverFrame hands it over. The pointer
            // is not used or deleted here afterwards.
            imaqkit::IHostFrame* frame =
                manager->engine()->newFrame(imaqkit::frametypes::MONO16, tiny::kWidth, tiny::kHeight);
            frame->fillImage(image.data(), tiny::kWidth, tiny::kHeight, 0, 0);
            frame->stampTime(double(sample));
            manager->engine()->deliverFrame(frame);
        }
        // Unwanted samples are counted too. The grab interval is measured in samples, so skipping
        // this call for them would leave the acquisition stuck between two wanted ones.
        manager->countFrame();
        return wanted ? 'W' : '.';
    }
    // The stop may be recorded on a host thread, so the id is read under the record's mutex and
    // returned as a copy.
    std::thread::id stopThread() {
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        return tiny::record().stopThread;
    }
    std::thread::id acquisitionThread() {
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        return tiny::record().acquisitionThread;
    }
    // The sample number each frame carries (high byte of its first pixel).
    static std::vector<int> sampleNumbers(const std::vector<standin::Frame>& frames) {
        // The number is a single byte, so sample 256 reads as 0 again. A frame with fewer than two
        // bytes yields -1, which equals no sample number and makes the comparison fail instead of
        // reading past the data.
        std::vector<int> numbers;
        for (const auto& frame : frames) numbers.push_back(frame.data.size() >= 2 ? frame.data[1] : -1);
        return numbers;
    }

    // Not owned: it is obtained from video, and is null until create has run.
    imaqkit::IAdaptorManager* manager = nullptr;
};

// In pattern, 'W' marks a sample that was wanted and delivered, '.' one that was only counted.
struct BookkeepingCase {
    int framesPerTrigger;
    int grabInterval;
    int samplesAtMost;    // the player's own limit, for unlimited acquisitions
    const char* pattern;  // one character per sample played while pending
};

TEST_F(HostAcquisition, PendingWantedAndCountedFollowFramesPerTriggerAndGrabInterval) {
    // With 3 frames at interval 2, samples 0, 2 and 4 are wanted and counting sample 4 ends the
    // acquisition, so the pattern is five long with no trailing dot. Unlimited at interval 3 wants
    // samples 0, 3 and 6; sample 7 is still played, and the limit of 8 ends the loop.
    const BookkeepingCase cases[] = {
        {1, 1, 100, "W"},
        {3, 1, 100, "WWW"},
        {3, 2, 100, "W.W.W"},
        {2, 3, 100, "W..W"},
        {imaqkit::FRAMES_PER_TRIGGER_UNLIMITED, 3, 8, "W..W..W."},
        {imaqkit::FRAMES_PER_TRIGGER_UNLIMITED, 1, 5, "WWWWW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frames " + std::to_string(c.framesPerTrigger) + ", interval " + std::to_string(c.grabInterval));
        // Cleared for each case, so that the single stop expected at the end belongs to this case
        // alone.
        tiny::resetRecord();
        create(false);
        video->setFramesPerTrigger(c.framesPerTrigger);
        video->setFrameGrabInterval(c.grabInterval);
        EXPECT_FALSE(manager->acquisitionPending());  // nothing before start
        ASSERT_TRUE(video->start());
        // There was no call to open: start opened the device itself.
        EXPECT_TRUE(video->isOpen());
        EXPECT_TRUE(manager->deviceIsAcquiring());

        std::string pattern;
        std::vector<int> delivered;
        // Pending is asked before each sample, as completion shows there first. For finite cases
        // the limit of 100 is only a backstop against an acquisition that never completes.
        for (int sample = 0; sample < c.samplesAtMost && manager->acquisitionPending(); ++sample) {
            pattern += playSample(sample);
            if (pattern.back() == 'W') delivered.push_back(sample);
        }
        EXPECT_EQ(pattern, c.pattern);
        EXPECT_EQ(video->samplesCounted(), pattern.size());
        EXPECT_EQ(video->framesAcquired(), delivered.size());
        // Applies to finite counts only. An unlimited acquisition is still running here and may
        // well want its next sample.
        EXPECT_FALSE(manager->frameIsWanted() && c.framesPerTrigger > 0);
        EXPECT_EQ(sampleNumbers(video->takeFrames()), delivered);

        if (c.framesPerTrigger > 0) {
            // Complete: a host thread stops it, neither this one nor by
            // waiting for the user.
            ASSERT_TRUE(video->waitUntilStopped(10s));
            EXPECT_NE(stopThread(), std::this_thread::get_id());
        } else {
            // Unlimited acquisitions do not complete by themselves, so the test stops this one,
            // and the adaptor's stop then runs on the calling thread.
            EXPECT_TRUE(video->isRunning());
            EXPECT_TRUE(manager->acquisitionPending());
            EXPECT_TRUE(video->stop());
            EXPECT_EQ(stopThread(), std::this_thread::get_id());
        }
        EXPECT_EQ(tiny::record().stops, 1);
        EXPECT_FALSE(video->isRunning());
        EXPECT_FALSE(manager->acquisitionPending());
        EXPECT_FALSE(manager->frameIsWanted());
        EXPECT_EQ(video->framesDiscarded(), 0u);
    }
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostAcquisition, ManualTriggerHoldsTheAcquisitionUntilTriggered) {
    create(false);
    video->setTriggerMode(standin::TriggerMode::Manual);
    video->setFramesPerTrigger(2);
    EXPECT_FALSE(video->trigger());  // not running yet
    ASSERT_TRUE(video->start());
    EXPECT_TRUE(video->isRunning());
    // Running and pending differ here: a manual acquisition has started, but until the trigger no
    // sample is wanted.
    EXPECT_FALSE(manager->acquisitionPending());
    EXPECT_FALSE(manager->frameIsWanted());
    EXPECT_EQ(playSample(0), '.');
    // A frame delivered all the same is not taken.
    manager->engine()->deliverFrame(manager->engine()->newFrame(imaqkit::frametypes::MONO16, 1, 1));
    // The refused frame shows up as discarded and does not use up one of the two frames asked for,
    // as the final count of 2 confirms.
    EXPECT_EQ(video->framesAcquired(), 0u);
    EXPECT_EQ(video->framesDiscarded(), 1u);

    ASSERT_TRUE(video->trigger());
    EXPECT_FALSE(video->trigger());  // once per acquisition
    EXPECT_TRUE(manager->acquisitionPending());
    EXPECT_EQ(playSample(1), 'W');
    EXPECT_EQ(playSample(2), 'W');
    EXPECT_FALSE(manager->acquisitionPending());
    ASSERT_TRUE(video->waitUntilStopped(10s));
    EXPECT_EQ(video->framesAcquired(), 2u);
    // One message for the trigger before start, one for the second trigger of the same
    // acquisition.
    EXPECT_EQ(quiet.ids(),
              (std::vector<std::string>{"standin:acquisition:cannotTrigger", "standin:acquisition:cannotTrigger"}));
    // Empties the messages checked so far, so that the last check sees only the refusal in
    // immediate mode.
    quiet.all();
    standin::clearMessages();
    video->setTriggerMode(standin::TriggerMode::Immediate);
    ASSERT_TRUE(video->start());
    EXPECT_TRUE(manager->acquisitionPending());  // immediate: pending at once
    EXPECT_FALSE(video->trigger());
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:acquisition:cannotTrigger"});
}

TEST_F(HostAcquisition, ThreadedAcquisitionIsStoppedFromAHostThreadWhenComplete) {
    create(true);
    video->setFramesPerTrigger(20);
    video->setFrameGrabInterval(2);
    ASSERT_TRUE(video->start());
    ASSERT_TRUE(video->waitUntilStopped(10s));
    std::vector<standin::Frame> frames = video->takeFrames();
    std::vector<int> expected;
    // Interval 2 makes the wanted samples 0, 2, up to 38. That is (20 - 1) * 2 + 1 = 39 samples
    // counted, and the numbers stay below 256, so no wrapping is needed.
    for (int i = 0; i < 20; ++i) expected.push_back(2 * i);
    EXPECT_EQ(sampleNumbers(frames), expected);
    EXPECT_EQ(video->samplesCounted(), 39u);  // the 39th sample completed the acquisition
    EXPECT_EQ(tiny::record().stops, 1);
    // A default id means that no stop was recorded. Without this check the two comparisons below
    // would pass on such an id.
    EXPECT_NE(stopThread(), std::thread::id());
    EXPECT_NE(stopThread(), acquisitionThread());
    EXPECT_NE(stopThread(), std::this_thread::get_id());
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i - 1].time, frames[i].time);
    EXPECT_TRUE(std::isfinite(frames.front().time));
    EXPECT_EQ(video->framesDiscarded(), 0u);
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostAcquisition, UnlimitedAcquisitionRunsUntilStoppedAndStartFlushes) {
    create(true);
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(video->start());
        ASSERT_TRUE(video->waitForFrames(30, 10s));
        EXPECT_TRUE(video->isRunning());
        ASSERT_TRUE(video->stop());
        EXPECT_FALSE(video->isRunning());
        // A zero timeout suffices, since stop has already returned with the acquisition ended.
        EXPECT_TRUE(video->waitUntilStopped(0ms));
        std::vector<standin::Frame> frames = video->takeFrames();
        ASSERT_GE(frames.size(), 30u);
        // Holds in the second run as well, so framesAcquired starts again from zero with each
        // start.
        EXPECT_EQ(frames.size(), video->framesAcquired());
        std::vector<int> numbers = sampleNumbers(frames);
        // In order, none lost; the first run's frames are gone.
        if (run == 0) {
            EXPECT_EQ(numbers.front(), 0);
        }
        // Checks for gaps from whatever number came first, allowing for the one-byte wrap: from
        // 250, the frame at index 7 must carry 257 % 256 = 1. ASSERT ends the test at the first
        // gap instead of reporting all that follow.
        for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], int((numbers[0] + i) % 256));
        EXPECT_EQ(stopThread(), std::this_thread::get_id());
        // Every frame but one that the stop interrupted was delivered and counted.
        EXPECT_LE(video->framesAcquired() + video->framesDiscarded(), video->samplesCounted() + 1);
    }
    EXPECT_EQ(tiny::record().starts, 2);
    EXPECT_EQ(tiny::record().stops, 2);
    EXPECT_FALSE(video->start() && video->start());  // a second start while running is refused
    // The single message shows that it was the second start that was refused; the expectation
    // above would also hold if the first had failed.
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:acquisition:running"});
}

TEST_F(HostAcquisition, RequestsFromInsideAListenerRestartTheAcquisition) {
    create(true);
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    // Selecting input2 first makes the later choice of input1 a real change of source.
    ASSERT_TRUE(video->setProperty("SelectedSourceName", "input2"));  // not running: no requests
    EXPECT_EQ(tiny::record().starts, 0);
    EXPECT_EQ(tiny::record().stops, 0);

    ASSERT_TRUE(video->start());
    ASSERT_TRUE(video->waitForFrames(5, 10s));
    bool set = false;
    // Run under a time limit, because a stop requested from inside a listener could otherwise hang
    // the whole test run. The expected one stop and second start come from that listener.
    ASSERT_TRUE(finishesWithin([&] { set = video->setProperty("SelectedSourceName", "input1"); }));
    EXPECT_TRUE(set);
    EXPECT_EQ(tiny::record().stops, 1);
    EXPECT_EQ(tiny::record().starts, 2);
    EXPECT_TRUE(video->isRunning());
    // The restarted acquisition goes on where it was: frames keep coming.
    const std::size_t before = video->framesAvailable();
    // The frames already available have not been taken, so the target is set five above them; a
    // plain 5 could be met by old frames.
    EXPECT_TRUE(video->waitForFrames(before + 5, 10s));
    ASSERT_TRUE(video->stop());
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostAcquisition, OpenAndCloseFollowTheAdaptorsAnswers) {
    create(false);
    int x, y, w, h;
    video->getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, tiny::kWidth, tiny::kHeight}));
    manager->writeRoi(-3, 2, 100, 1);  // taken as given: fitting it is the adaptor's business
    video->getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{-3, 2, 100, 1}));

    EXPECT_FALSE(manager->deviceIsOpen());
    ASSERT_TRUE(video->open());
    ASSERT_TRUE(video->open());
    EXPECT_EQ(tiny::record().opens, 1);  // open on an open object does not reach the adaptor
    EXPECT_TRUE(manager->deviceIsOpen());
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(video->start());
    ASSERT_TRUE(video->close());  // stops first
    EXPECT_EQ(tiny::record().stops, 1);
    EXPECT_EQ(tiny::record().closes, 1);
    EXPECT_FALSE(video->isOpen());
    // Closing a closed object succeeds without reaching the adaptor, so the count of closes stays
    // at 1.
    EXPECT_TRUE(video->close());
    EXPECT_EQ(tiny::record().closes, 1);

    tiny::config().keepConnectionOnClose = true;
    video = host->createVideoInput(1);
    // Clears the counts of the first object, so that opens shows this one was opened once, even
    // after the refused close and another open. From here the test goes through video alone, as
    // manager was obtained from the former one.
    tiny::resetRecord();
    ASSERT_TRUE(video->open());
    EXPECT_FALSE(video->close());  // the adaptor kept its connection
    EXPECT_TRUE(video->isOpen());
    EXPECT_TRUE(video->open());
    EXPECT_EQ(tiny::record().opens, 1);
}

TEST_F(HostAcquisition, DestroyingARunningAcquisitionObjectStopsAndClosesThroughTheAdaptor) {
    create(true);
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(video->start());
    ASSERT_TRUE(video->waitForFrames(3, 10s));
    // The journal is on only while the object is destroyed, which keeps the calls of start and of
    // the running acquisition out of the list.
    standin::clearJournal();
    standin::enableJournal(true);
    ASSERT_TRUE(finishesWithin([&] { video.reset(); }));
    standin::enableJournal(false);
    EXPECT_EQ(tiny::record().stops, 1);
    EXPECT_EQ(tiny::record().closes, 1);
    std::vector<std::string> requests;
    for (const auto& call : standin::journalCalls()) {
        // Keeps the calls whose name begins with "request"; their order matters, as the stop has
        // to come before the close.
        if (call.rfind("request", 0) == 0) requests.push_back(call);
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"requestStop", "requestClose"}));
    standin::clearJournal();
}

}  // namespace
