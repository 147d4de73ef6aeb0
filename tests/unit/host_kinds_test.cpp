// The stand-in host's kinds, each a way a real host may be: requests
// answered on the asking thread or by a host thread, regions checked
// against the adaptor's size, error calls that unwind to the host's call
// boundary, and critical sections that a real host would deadlock on when
// re-entered.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host_test_helpers.h"
#include "host_tiny_adaptor.h"
#include "standin/Host.h"

namespace {

using namespace std::chrono_literals;

void useHostKind(bool atOnce, bool strictSections, bool unwinding) {
    standin::Knobs knobs;
    knobs.hostKind.answersOnCallingThread = atOnce;
    knobs.hostKind.nonRecursiveSections = strictSections;
    knobs.hostKind.errorsUnwind = unwinding;
    standin::setKnobs(knobs);
}

class HostKinds : public TinyHostTest {
protected:
    void startAcquiring() {
        video = host->createVideoInput(1);
        video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(video->start());
    }
    // Asks for a stop from a thread of the adaptor's own; the thread that
    // answered, once the request has returned (none yet: a default id).
    std::thread::id stopAskedFromAnAdaptorThread(std::thread::id& asker) {
        std::thread adaptorThread([&] {
            asker = std::this_thread::get_id();
            video->manager()->requestStop();
        });
        adaptorThread.join();
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        return tiny::record().stopThread;
    }
};

// Requests from a thread of the adaptor's own: today's host answers them
// soon after from a host thread; the other kind right there, before the
// request returns.
TEST_F(HostKinds, RequestsAreAnsweredOnTheAskingThreadOnlyByThatKind) {
    struct Case {
        const char* name;
        bool atOnce;
    };
    for (const Case& c : {Case{"host thread", false}, Case{"calling thread", true}}) {
        SCOPED_TRACE(c.name);
        useHostKind(c.atOnce, false, false);
        tiny::resetRecord();
        startAcquiring();
        std::thread::id asker;
        const std::thread::id answerer = stopAskedFromAnAdaptorThread(asker);
        if (c.atOnce) {
            EXPECT_EQ(answerer, asker);
            EXPECT_FALSE(video->isRunning());
        } else {
            EXPECT_NE(answerer, asker);  // default id: not answered yet, or answered by the host's thread
            EXPECT_TRUE(video->waitUntilStopped(10s));
            std::lock_guard<std::mutex> lock(tiny::record().mutex);
            EXPECT_NE(tiny::record().stopThread, asker);
            EXPECT_NE(tiny::record().stopThread, std::thread::id());
        }
        EXPECT_EQ(tiny::record().stops, 1);
        video.reset();
    }
}

// A host that checks regions keeps one that lies in the image the adaptor
// reports and refuses, saying so, one that does not; today's keeps either.
TEST_F(HostKinds, RegionsOutsideTheImageAreRefusedByTheCheckingKind) {
    struct Case {
        const char* name;
        bool atOnce;
        int x, y, width, height;
        bool kept;
    };
    const Case cases[] = {
        {"inside, checked", true, 1, 1, tiny::kWidth - 1, tiny::kHeight - 1, true},
        {"too wide, checked", true, 0, 0, tiny::kWidth + 1, tiny::kHeight, false},
        {"past the bottom, checked", true, 0, 1, tiny::kWidth, tiny::kHeight, false},
        {"too wide, unchecked", false, 0, 0, tiny::kWidth + 1, tiny::kHeight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useHostKind(c.atOnce, false, false);
        standin::clearMessages();
        video = host->createVideoInput(1);
        video->manager()->writeRoi(c.x, c.y, c.width, c.height);
        int x = -1, y = -1, width = -1, height = -1;
        video->manager()->readRoi(x, y, width, height);
        EXPECT_EQ(x == c.x && y == c.y && width == c.width && height == c.height, c.kept);
        EXPECT_EQ(quiet.ids(),
                  c.kept ? std::vector<std::string>{} : std::vector<std::string>{"standin:roi:outsideImage"});
        video.reset();
    }
}

// An error call is recorded either way; under the unwinding kind it then
// leaves by HostUnwind, which the host's boundaries catch.
TEST_F(HostKinds, ErrorCallsReturnOrUnwindByKind) {
    useHostKind(false, false, false);
    EXPECT_NO_THROW(imaqkit::adaptorError(nullptr, "tiny:test:error", "told %d", 1));
    useHostKind(false, false, true);
    try {
        imaqkit::adaptorError(nullptr, "tiny:test:error", "told %d", 2);
        ADD_FAILURE() << "the error call returned";
    } catch (const standin::HostUnwind& unwind) {
        EXPECT_EQ(unwind.id, "tiny:test:error");
    }
    EXPECT_NO_THROW(imaqkit::adaptorWarn("tiny:test:warning", "warnings always return"));
    ASSERT_EQ(quiet.all().size(), 3u);
    EXPECT_EQ(quiet.all()[1].text, "told 2");
}

// Re-entering a section one holds, through a second holder: reported and let
// through by today's host, the end of the process under the non-recursive
// kind (a real one would hang there for ever).
TEST_F(HostKinds, ReenteringAHeldSectionIsFatalOnlyUnderTheNonRecursiveKind) {
    auto reenter = [] {
        std::unique_ptr<imaqkit::ICriticalSection> section(imaqkit::createCriticalSection());
        std::unique_ptr<imaqkit::IAutoCriticalSection> first(imaqkit::createAutoCriticalSection(section.get(), true));
        std::unique_ptr<imaqkit::IAutoCriticalSection> second(imaqkit::createAutoCriticalSection(section.get(), true));
    };
    useHostKind(false, false, false);
    reenter();
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:criticalSection:reentered"});
    useHostKind(false, true, false);
    EXPECT_DEATH(reenter(), "a non-recursive section deadlocks here");
}

}  // namespace
