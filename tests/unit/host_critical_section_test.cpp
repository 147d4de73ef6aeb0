// Critical sections and their scoped holders: a holder that holds does not
// block on enter, a holder that does not hold ignores leave, deleting a
// holder releases, the section excludes other threads, misuse of a bare
// section is reported instead of deadlocking, the null knobs and the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "host_test_helpers.h"
#include "imaqkit.h"
#include "standin/Diagnostics.h"

namespace {

struct SectionDeleter {
    void operator()(imaqkit::IMAQInterface* object) const { delete object; }
};
using Section = std::unique_ptr<imaqkit::ICriticalSection, SectionDeleter>;
using Holder = std::unique_ptr<imaqkit::IAutoCriticalSection, SectionDeleter>;

Section newSection() { return Section(imaqkit::createCriticalSection()); }

// True when another thread can take and release the section.
bool freeForOthers(imaqkit::ICriticalSection* section) {
    return finishesWithin([section] { Holder(imaqkit::createAutoCriticalSection(section, true)); });
}

TEST(HostCriticalSection, EnterOnAHolderThatHoldsReturnsAtOnce) {
    QuietMessages quiet;
    Section section = newSection();
    ASSERT_NE(section, nullptr);
    imaqkit::ICriticalSection* raw = section.get();
    EXPECT_TRUE(finishesWithin([raw] {
        Holder holder(imaqkit::createAutoCriticalSection(raw, true));
        holder->enter();
        holder->enter();
        holder->leave();  // one leave releases, however often it entered
    }));
    EXPECT_TRUE(freeForOthers(raw));
    EXPECT_TRUE(quiet.all().empty());
}

TEST(HostCriticalSection, LeaveOnAHolderThatDoesNotHoldIsANoOp) {
    QuietMessages quiet;
    Section section = newSection();
    Holder holder(imaqkit::createAutoCriticalSection(section.get(), true));
    holder->leave();
    holder->leave();  // reaching the section, this would be reported as a leave of a free section
    holder->leave();
    EXPECT_TRUE(freeForOthers(section.get()));
    holder.reset();  // nor does deleting it leave again
    EXPECT_TRUE(quiet.all().empty());
}

TEST(HostCriticalSection, DeletingAHolderReleasesOnlyWhatItHolds) {
    QuietMessages quiet;
    Section section = newSection();
    Holder holder(imaqkit::createAutoCriticalSection(section.get(), true));
    holder.reset();
    EXPECT_TRUE(freeForOthers(section.get()));

    Holder idle(imaqkit::createAutoCriticalSection(section.get(), false));
    EXPECT_TRUE(freeForOthers(section.get()));  // created without entering
    idle->enter();
    idle->leave();
    idle.reset();
    EXPECT_TRUE(freeForOthers(section.get()));
    EXPECT_TRUE(quiet.all().empty());
}

TEST(HostCriticalSection, ExcludesOtherThreads) {
    Section section = newSection();
    long counter = 0;  // deliberately not atomic: the section is what protects it
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0) {
                    Holder holder(imaqkit::createAutoCriticalSection(section.get(), true));
                    counter = counter + 1;
                } else {
                    section->enter();
                    counter = counter + 1;
                    section->leave();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(HostCriticalSection, MisuseOfABareSectionIsReportedNotDeadlocked) {
    QuietMessages quiet;
    Section section = newSection();
    imaqkit::ICriticalSection* raw = section.get();
    EXPECT_TRUE(finishesWithin([raw] {
        raw->enter();
        raw->enter();  // a plain lock would hang here
        raw->leave();
    }));
    EXPECT_TRUE(freeForOthers(raw));
    raw->leave();  // not held by anyone
    EXPECT_EQ(quiet.ids(),
              (std::vector<std::string>{"standin:criticalSection:reentered", "standin:criticalSection:notHeld"}));
}

TEST(HostCriticalSection, NullKnobsAndNullSection) {
    QuietMessages quiet;
    standin::Knobs knobs;
    knobs.nullCriticalSection = true;
    standin::setKnobs(knobs);
    EXPECT_EQ(imaqkit::createCriticalSection(), nullptr);
    standin::resetKnobs();

    Section section = newSection();
    ASSERT_NE(section, nullptr);
    knobs = standin::Knobs();
    knobs.nullAutoCriticalSection = true;
    standin::setKnobs(knobs);
    EXPECT_EQ(imaqkit::createAutoCriticalSection(section.get(), true), nullptr);
    standin::resetKnobs();
    EXPECT_TRUE(freeForOthers(section.get()));  // the refused holder did not take it

    EXPECT_EQ(imaqkit::createAutoCriticalSection(nullptr, true), nullptr);

    knobs = standin::Knobs();
    knobs.allocationsBeforeFailure = 0;
    standin::setKnobs(knobs);
    EXPECT_EQ(imaqkit::createCriticalSection(), nullptr);
    EXPECT_EQ(imaqkit::createAutoCriticalSection(section.get(), true), nullptr);
}

TEST(HostCriticalSection, JournalNamesSectionsBySerial) {
    QuietMessages quiet;
    standin::clearJournal();
    standin::enableJournal(true);
    Section first = newSection();
    Section second = newSection();
    {
        Holder holder(imaqkit::createAutoCriticalSection(second.get(), true));
        holder->enter();
        holder->leave();
    }
    first.reset();
    second.reset();
    standin::enableJournal(false);
    imaqkit::createAutoCriticalSection(nullptr, true);  // not journalled any more

    std::vector<std::string> calls = standin::journalCalls();
    ASSERT_EQ(calls.size(), 8u);
    ASSERT_EQ(calls[0].rfind("createCriticalSection ", 0), 0u);
    const long a = std::stol(calls[0].substr(22));
    const std::string sa = std::to_string(a), sb = std::to_string(a + 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"createCriticalSection " + sa, "createCriticalSection " + sb,
                                               "createAutoCriticalSection " + sb, "enter", "leave",
                                               "deleteAutoCriticalSection " + sb, "deleteCriticalSection " + sa,
                                               "deleteCriticalSection " + sb}));
    std::vector<standin::JournalEntry> entries = standin::journal();
    EXPECT_TRUE(std::all_of(entries.begin(), entries.end(),
                            [&](const standin::JournalEntry& e) { return e.thread == entries[0].thread; }));
    standin::clearJournal();
}

}  // namespace
