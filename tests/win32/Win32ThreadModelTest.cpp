// The Win32 thread model against the simulated module: one message-driven
// acquisition thread per opened device, started by openDevice, woken by each
// startCapture, ended by closeDevice before the pipeline goes.
#include <gtest/gtest.h>

#include <windows.h>

#include "AdaptorFixture.h"
#include "HostKinds.h"
#include "ModuleSim.h"
#include "StreamFixture.h"
#include "win32_standin.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::countOf;

constexpr int kDepthDevice = 2;
constexpr auto kGenerous = 30s;  // about not hanging, not about speed

// The threads that CreateThread made from the moment this watch was made on;
// only the adaptor creates threads that way.
class ThreadWatch {
public:
    ThreadWatch() : _mark(win32standin::threads().size()) {}
    std::vector<win32standin::ThreadInfo> created() const {
        std::vector<win32standin::ThreadInfo> result;
        auto all = win32standin::threads();
        for (std::size_t i = _mark; i < all.size(); ++i) {
            if (all[i].created) result.push_back(all[i]);
        }
        return result;
    }

private:
    std::size_t _mark;
};

// Journal numbers of the threads that delivered frames.
std::set<std::uint64_t> deliveringThreads() {
    std::set<std::uint64_t> threads;
    for (const auto& entry : standin::journal()) {
        if (entry.call == "deliverFrame") threads.insert(entry.thread);
    }
    return threads;
}

// Under each host kind of the parameter.
class Win32ThreadModel : public testsupport::AdaptorTest,
                         public testing::WithParamInterface<testsupport::HostKindCase> {
protected:
    virtual testsupport::ModuleSimOptions moduleOptions() const { return {}; }

    void SetUp() override {
        kind = std::make_unique<testsupport::HostKindScope>(GetParam());
        AdaptorTest::SetUp();
        sim = std::make_unique<testsupport::ModuleSim>(moduleOptions());
        vi = host->createVideoInput(kDepthDevice);
        ASSERT_TRUE(vi->setProperty("Ipv4Address", sim->address()));
    }
    void TearDown() override {
        vi.reset();
        win32standin::resetKnobs();
        AdaptorTest::TearDown();
        kind.reset();
    }

    // Opens and returns the one thread that the open started.
    win32standin::ThreadInfo openWithThread() {
        ThreadWatch watch;
        EXPECT_TRUE(vi->open());
        auto threads = watch.created();
        EXPECT_EQ(threads.size(), 1u);
        return threads.empty() ? win32standin::ThreadInfo{} : threads.front();
    }

    void acquire(std::size_t frames) {
        ASSERT_TRUE(vi->start());
        ASSERT_TRUE(vi->waitForFrames(frames, kGenerous)) << "frames so far: " << vi->framesAvailable();
    }

    std::unique_ptr<testsupport::HostKindScope> kind;
    std::unique_ptr<testsupport::ModuleSim> sim;
    std::unique_ptr<standin::VideoInput> vi;
};

TEST_P(Win32ThreadModel, OpenStartsOneTimeCriticalThreadWhoseQueueIsReady) {
    auto before = win32standin::stats();
    auto thread = openWithThread();
    // Known right after the open returned: the open waited for the queue,
    // and the thread raises its priority before it makes its queue.
    EXPECT_TRUE(thread.alive);
    EXPECT_TRUE(thread.hasQueue);
    EXPECT_TRUE(thread.prioritySet);
    EXPECT_EQ(thread.priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen + 1);

    ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));
    EXPECT_EQ(win32standin::thread(thread.id)->messagesRetrieved, 1u);  // the start-up message alone

    // The host skips a second open of an open object; the adaptor itself
    // must do nothing either when asked again.
    ThreadWatch again;
    auto posts = win32standin::stats().postsAccepted;
    EXPECT_TRUE(vi->adaptor()->openDevice());
    EXPECT_TRUE(again.created().empty());
    EXPECT_EQ(win32standin::stats().postsAccepted, posts);
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_P(Win32ThreadModel, OnlyTheStartMessageRunsTheFrameLoop) {
    auto thread = openWithThread();
    ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));
    testsupport::JournalScope journal;

    struct Case {
        UINT message;
        bool runsFrameLoop;
    };
    const Case cases[] = {
        {WM_NULL, false}, {WM_USER - 1, false}, {WM_USER + 1, false}, {WM_USER + 2, false},
        {WM_APP, false},  {WM_USER, true},      {WM_USER + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.message));
        journal.clear();
        ASSERT_TRUE(PostThreadMessageA(thread.id, c.message, 0, 0));
        ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));
        auto calls = journal.calls();
        // A frame loop run asks the host whether frames are pending, also when
        // nothing is; it fits the region of interest into the frame first.
        EXPECT_EQ(countOf(calls, "acquisitionPending") > 0, c.runsFrameLoop) << ::testing::PrintToString(calls);
        EXPECT_EQ(countOf(calls, "writeRoi"), c.runsFrameLoop ? 1u : 0u) << ::testing::PrintToString(calls);
        if (!c.runsFrameLoop) {
            EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
        }
        EXPECT_TRUE(win32standin::thread(thread.id)->alive);
    }
    EXPECT_EQ(vi->framesAvailable(), 0u);

    // The thread still serves acquisitions afterwards.
    acquire(3);
    EXPECT_TRUE(vi->stop());
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_P(Win32ThreadModel, StopThenStartRunsOnTheSameThread) {
    ThreadWatch watch;
    auto thread = openWithThread();
    testsupport::JournalScope journal;

    acquire(3);
    ASSERT_TRUE(vi->stop());
    // The stop leaves the thread waiting for the next start.
    ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));
    vi->takeFrames();
    acquire(3);
    ASSERT_TRUE(vi->stop());

    EXPECT_EQ(watch.created().size(), 1u);
    auto delivering = deliveringThreads();
    EXPECT_EQ(delivering.size(), 1u) << "frames came from " << delivering.size() << " threads";
    ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));
    // Start-up message plus one start message per acquisition.
    EXPECT_EQ(win32standin::thread(thread.id)->messagesRetrieved, 3u);
}

TEST_P(Win32ThreadModel, CloseEndsTheThreadAndClosesItsHandleOnce) {
    struct Case {
        const char* name;
        bool acquireFirst;
    };
    const Case cases[] = {{"close right after open", false}, {"close after stop", true}};
    ASSERT_TRUE(vi->setProperty("CloseConnectionOnStop", "Enabled"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = win32standin::stats();
        auto thread = openWithThread();
        if (c.acquireFirst) {
            acquire(2);
            ASSERT_TRUE(vi->stop());
        }
        EXPECT_TRUE(vi->close());
        // Ended before the close returned, not merely asked to end.
        auto after = win32standin::thread(thread.id);
        ASSERT_TRUE(after.has_value());
        EXPECT_FALSE(after->alive);
        EXPECT_EQ(win32standin::stats().threadsAlive, before.threadsAlive);
        EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen);
        EXPECT_EQ(win32standin::stats().badHandleCloses, before.badHandleCloses);
    }
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_P(Win32ThreadModel, KeptOpenCloseLeavesTheThreadWaitingForTheNextStart) {
    ThreadWatch watch;
    auto thread = openWithThread();
    acquire(2);
    ASSERT_TRUE(vi->stop());
    EXPECT_FALSE(vi->close());  // "CloseConnectionOnStop" is "Disabled" by default
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{testsupport::warningLine(
                  "VisionAdaptor:closeDevice",
                  "Keeping the connection open because property 'CloseConnectionOnStop' is 'Disabled'.")});
    capture.clear();
    ASSERT_TRUE(win32standin::waitUntilIdle(thread.id, kGenerous));

    vi->takeFrames();
    acquire(2);
    ASSERT_TRUE(vi->stop());
    EXPECT_EQ(watch.created().size(), 1u);

    // This close follows a stop as well and keeps the connection again; the
    // adaptor's destructor then has the host close it for good.
    EXPECT_FALSE(vi->close());
    EXPECT_TRUE(win32standin::thread(thread.id)->alive);
    auto before = win32standin::stats();
    vi.reset();
    EXPECT_FALSE(win32standin::thread(thread.id)->alive);
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen - 1);
    EXPECT_EQ(win32standin::stats().badHandleCloses, before.badHandleCloses);
}

// The host normally stops before it closes; a close that comes while the
// frame loop runs must end the loop and the thread before the pipeline goes.
TEST_P(Win32ThreadModel, CloseWhileAcquiringEndsTheThreadFirst) {
    vi->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);  // the loop never ends by itself
    // So that the host's own close after its stop needs no second close.
    ASSERT_TRUE(vi->setProperty("CloseConnectionOnStop", "Enabled"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto thread = openWithThread();
        acquire(2);
        ASSERT_TRUE(vi->isRunning());
        auto closed = std::async(std::launch::async, [this] {
            return testsupport::asHostCall([this] { return vi->adaptor()->closeDevice(); }, false);
        });
        if (closed.wait_for(kGenerous) != std::future_status::ready) {
            ADD_FAILURE() << "close while acquiring did not end the frame loop";
            vi->stop();  // lets the thread go, so that the close can return
            closed.get();
            return;
        }
        EXPECT_TRUE(closed.get());
        EXPECT_FALSE(win32standin::thread(thread.id)->alive) << "pipeline freed while its thread still ran";
        auto delivered = vi->framesAcquired();
        EXPECT_TRUE(vi->stop());
        EXPECT_EQ(vi->framesAcquired(), delivered);
        EXPECT_TRUE(vi->close());  // the host's close, now of a device without a connection
    }
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_P(Win32ThreadModel, ThreadThatCannotBeCreatedFailsTheOpenSilently) {
    win32standin::Knobs knobs = win32standin::knobs();  // the host kind's timer kept
    knobs.createThreadFailures = 1;
    win32standin::setKnobs(knobs);
    ThreadWatch watch;
    EXPECT_FALSE(vi->open());
    EXPECT_FALSE(vi->isOpen());
    EXPECT_TRUE(watch.created().empty());
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());

    // Nothing of the failed open is left in the way of the next one.
    auto thread = openWithThread();
    acquire(2);
    EXPECT_TRUE(vi->stop());
    EXPECT_TRUE(win32standin::thread(thread.id)->alive);
}

// A thread that dies before it has a queue would leave the open posting to
// it for ever; the open fails instead, says why, and leaves nothing behind.
TEST_P(Win32ThreadModel, ThreadThatEndsBeforeItsQueueExistsFailsTheOpen) {
    win32standin::Knobs knobs = win32standin::knobs();  // the host kind's timer kept
    knobs.createdThreadsEndAtOnce = true;
    win32standin::setKnobs(knobs);
    const auto before = win32standin::stats();
    EXPECT_FALSE(vi->open());
    EXPECT_FALSE(vi->isOpen());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("ended before it could take messages"), std::string::npos) << lines[0];
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::establishedRtspConnections(sim->address()) == 0; },
                                       kGenerous));

    knobs.createdThreadsEndAtOnce = false;
    win32standin::setKnobs(knobs);
    capture.clear();
    openWithThread();
    acquire(2);
    EXPECT_TRUE(vi->stop());
}

TEST_P(Win32ThreadModel, StartOnADeviceThatIsNotOpenPostsNothing) {
    auto before = win32standin::stats();
    EXPECT_FALSE(vi->adaptor()->startCapture());
    auto after = win32standin::stats();
    EXPECT_EQ(after.postsAccepted, before.postsAccepted);
    EXPECT_EQ(after.postsRefused, before.postsRefused);
    EXPECT_EQ(after.threadsCreated, before.threadsCreated);
}

// Holds the acquisition thread inside a frame cycle for as long as the test
// wants: the module sends short depth buffers, and the frame loop's underflow
// warning reaches the host's message sink on the acquisition thread.
class FrameLoopGate {
public:
    FrameLoopGate() : _state(std::make_shared<State>()) {
        auto state = _state;
        standin::setMessageSink([state](const standin::Message& message) {
            if (message.id != "VisionAdaptor:sendFrame") return;
            std::unique_lock<std::mutex> lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            // Bounded, so that a broken adaptor fails the test instead of hanging it.
            state->changed.wait_for(lock, 120s, [&] { return state->open; });
        });
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, kGenerous, [&] { return _state->held; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->open = true;
        _state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool open = false;
    };
    std::shared_ptr<State> _state;
};

class Win32ThreadModelHeldFrameLoop : public Win32ThreadModel {
protected:
    testsupport::ModuleSimOptions moduleOptions() const override {
        testsupport::ModuleSimOptions options;
        options.depthBytes = 480 * 270 * 2 - 64;
        return options;
    }
};

// A close never frees what the thread still uses, and never waits for ever:
// past its bound it says so, keeps the connection and reports the device
// still open; once the thread has ended, the next close releases everything.
TEST_P(Win32ThreadModelHeldFrameLoop, CloseGivesUpPastItsBoundAndKeepsWhatTheThreadUses) {
    FrameLoopGate gate;
    vi->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    auto thread = openWithThread();
    ASSERT_TRUE(vi->start());
    ASSERT_TRUE(gate.waitUntilHeld());
    win32standin::Knobs knobs = win32standin::knobs();  // the host kind's timer kept
    knobs.finiteWaitsTimeOut = true;                    // as if the thread had not ended within either bound
    win32standin::setKnobs(knobs);
    auto before = win32standin::stats();

    auto closed = std::async(std::launch::async, [this] {
        return testsupport::asHostCall([this] { return vi->adaptor()->closeDevice(); }, false);
    });
    ASSERT_EQ(closed.wait_for(kGenerous), std::future_status::ready) << "the close waited without a bound";
    EXPECT_FALSE(closed.get());
    EXPECT_TRUE(win32standin::thread(thread.id)->alive);
    EXPECT_EQ(win32standin::stats().waitsTimedOut, before.waitsTimedOut + 2);
    EXPECT_EQ(testsupport::establishedRtspConnections(sim->address()), 1) << "the connection went under the thread";

    auto closeLines = testsupport::callsStartingWith(capture.lines(), "warning [VisionAdaptor:closeDevice] ");
    ASSERT_EQ(closeLines.size(), 1u) << ::testing::PrintToString(capture.lines());
    EXPECT_NE(closeLines[0].find("Depth Device"), std::string::npos) << closeLines[0];
    auto errorLines = testsupport::callsStartingWith(capture.lines(), "error(adaptor) [VisionAdaptor:closeDevice] ");
    ASSERT_EQ(errorLines.size(), 1u) << ::testing::PrintToString(capture.lines());
    EXPECT_NE(errorLines[0].find("the connection stays open"), std::string::npos) << errorLines[0];

    win32standin::Knobs exact = win32standin::knobs();
    exact.finiteWaitsTimeOut = false;
    win32standin::setKnobs(exact);
    gate.open();
    EXPECT_TRUE(testsupport::asHostCall([this] { return vi->adaptor()->closeDevice(); }, false));
    EXPECT_FALSE(win32standin::thread(thread.id)->alive);
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen - 1);
    EXPECT_TRUE(vi->stop());
}

// The adaptor's end never loops and never tells an error (a host's error
// call may not return, and it is in a destructor): however long its thread
// takes past the close's bounds, it says so once and goes when the thread
// has ended, not before.
TEST_P(Win32ThreadModel, AnAdaptorWhoseThreadOutlastsEveryBoundGoesOnceTheThreadHasEnded) {
    auto thread = openWithThread();
    acquire(2);
    const auto before = win32standin::stats();
    win32standin::Knobs knobs = win32standin::knobs();
    knobs.finiteWaitsTimeOut = true;  // as if the thread outlasted every finite wait
    win32standin::setKnobs(knobs);
    capture.clear();

    auto gone = std::async(std::launch::async, [this] { vi.reset(); });
    ASSERT_EQ(gone.wait_for(kGenerous), std::future_status::ready) << "the adaptor's end did not end";
    EXPECT_FALSE(win32standin::thread(thread.id)->alive);
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen - 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::establishedRtspConnections(sim->address()) == 0; },
                                       kGenerous));
    const auto lines = capture.lines();
    EXPECT_EQ(testsupport::callsStartingWith(lines,
                                             "warning [VisionAdaptor:closeDevice] The acquisition thread of "
                                             "Depth Device did not end within 10000 ms; waiting for it before "
                                             "the adaptor goes.")
                  .size(),
              1u)
        << ::testing::PrintToString(lines);
}

// An open waits for its new thread's queue by the clock, for 5 s, however
// coarse the system's timer makes each Sleep; the thread that came too late
// ends without touching anything.
TEST_P(Win32ThreadModel, AnOpenWaitsForTheThreadsQueueByTheClock) {
    win32standin::Knobs knobs = win32standin::knobs();
    knobs.createdThreadsStartAfterMs = 8000;
    win32standin::setKnobs(knobs);
    ThreadWatch watch;
    const auto before = win32standin::stats();
    const auto began = std::chrono::steady_clock::now();
    auto opened = std::async(std::launch::async, [this] { return vi->open(); });
    ASSERT_EQ(opened.wait_for(kGenerous), std::future_status::ready) << "the open waited far past its 5 s";
    EXPECT_FALSE(opened.get());
    EXPECT_GE(std::chrono::steady_clock::now() - began, 4900ms);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("took no message within 5000 ms"), std::string::npos) << lines[0];
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::establishedRtspConnections(sim->address()) == 0; },
                                       kGenerous));
    auto threads = watch.created();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_TRUE(win32standin::waitUntilEnded(threads.front().id, kGenerous));
    vi.reset();
    EXPECT_EQ(win32standin::stats().handlesOpen, before.handlesOpen);
}

INSTANTIATE_TEST_SUITE_P(HostKinds, Win32ThreadModel, testing::ValuesIn(testsupport::hostKinds()),
                         testsupport::hostKindTestName);
INSTANTIATE_TEST_SUITE_P(HostKinds, Win32ThreadModelHeldFrameLoop, testing::ValuesIn(testsupport::hostKinds()),
                         testsupport::hostKindTestName);

}  // namespace
