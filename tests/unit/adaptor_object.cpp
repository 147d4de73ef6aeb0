// The adaptor object: identity, format queries from the host's record,
// creation under memory failure, destruction order, the acquisition-active
// flag and its lock, and what it leaves in the host allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AdaptorFixture.h"

using testsupport::AdaptorTest;
using testsupport::appearInOrder;
using testsupport::callsStartingWith;
using testsupport::countOf;

namespace {

standin::Knobs allocationsBeforeFailure(std::int64_t count) {
    standin::Knobs knobs;
    // The count is how many allocations still succeed: 0 makes the very next one fail, 1 lets one
    // through and fails the second.
    knobs.allocationsBeforeFailure = count;
    return knobs;
}

// Frame types are compared as plain unsigned numbers. EveryQueryReadsTheRecordAgain sets
// RGB24_PACKED on a record and expects kRgb24 back, which ties this constant to the host's
// enumerator.
const unsigned kRgb24 = 0x01030000u;
const unsigned kMono16 = 0x11010004u;

// The rows below fill this by position, so the order width, height, bands, frameType must stay as
// it is; swapping two of the ints would still compile.
struct Answers {
    int width, height, bands;
    unsigned frameType;
};

// Asks the adaptor afresh on each call and keeps nothing, so two calls around a change of the
// record can give different answers.
Answers answersOf(const imaqkit::IAdaptor& adaptor) {
    return {adaptor.getMaxWidth(), adaptor.getMaxHeight(), adaptor.getNumberOfBands(),
            static_cast<unsigned>(adaptor.getFrameType())};
}

void expectAnswers(const imaqkit::IAdaptor& adaptor, const Answers& expected) {
    // One snapshot is compared field by field with EXPECT, so a single run reports every field
    // that differs.
    Answers got = answersOf(adaptor);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.bands, expected.bands);
    EXPECT_EQ(got.frameType, expected.frameType);
}

// What the adaptor answers without a usable record. The colour device's record, 1920x1080 with 3
// bands and kRgb24, shares the last two values, so there only width and height tell defaults from
// record.
const Answers kDefaults{640, 480, 3, kRgb24};

// The serial numbers in "createCriticalSection <n>" entries, in order.
std::vector<std::string> sectionSerials(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> serials;
    // The prefix must end in its space: "createCriticalSection 7" cut by "createCriticalSection "
    // gives "7". Without the space the serial would be " 7" and match nothing taken from another
    // kind of entry.
    for (const auto& call : callsStartingWith(calls, prefix)) serials.push_back(call.substr(prefix.size()));
    return serials;
}

}  // namespace

TEST_F(AdaptorTest, IdentityTextsAreConstantBeforeAnyOpen) {
    auto videoInput = host->createVideoInput(1);
    imaqkit::IAdaptor* adaptor = videoInput->adaptor();
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(adaptor->getDriverDescription(), "Zentrav Vision Driver");
        EXPECT_STREQ(adaptor->getDriverVersion(), "1.0.0-r.1");
    }
    // Compares the pointers, not the characters: two calls must return the same address, so a copy
    // made for each call would fail here although its text is right.
    EXPECT_EQ(adaptor->getDriverDescription(), adaptor->getDriverDescription());
    EXPECT_EQ(adaptor->getDriverVersion(), adaptor->getDriverVersion());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, FormatQueriesAnswerTheCatalogueRecord) {
    struct Row {
        int device;
        Answers answers;
    };
    for (const Row& row : {Row{1, {1920, 1080, 3, kRgb24}}, Row{2, {480, 270, 1, kMono16}}}) {
        SCOPED_TRACE("device " + std::to_string(row.device));
        auto videoInput = host->createVideoInput(row.device);
        expectAnswers(*videoInput->adaptor(), row.answers);
        vision::VisionAdaptor* adaptor = testsupport::visionAdaptor(*videoInput);
        ASSERT_NE(adaptor, nullptr);
        const char* format = row.device == 1 ? "RGB24" : "MONO16";
        EXPECT_EQ(adaptor->getFormatInfo(), testsupport::visionFormat(*host, row.device, format));
        EXPECT_NE(adaptor->getFormatInfo(), nullptr);
    }
    EXPECT_TRUE(capture.lines().empty());
}

// Each case ends with a record that the adaptor must not use; the depth
// device shows it best, its record differing from the defaults in every
// field.
struct MissingRecordCase {
    const char* name;
    int device;
    const char* format;
    std::function<void(standin::Host&, const char*)> spoil;
};

// googletest prints a parameter through this operator when it reports a case; without it the
// struct would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const MissingRecordCase& c) { return out << c.name; }

class AdaptorWithoutItsRecord : public AdaptorTest, public testing::WithParamInterface<MissingRecordCase> {};

TEST_P(AdaptorWithoutItsRecord, AnswersTheDefaultsAndNoFormatInfo) {
    const MissingRecordCase& c = GetParam();
    auto videoInput = host->createVideoInput(c.device, c.format);
    c.spoil(*host, c.format);
    expectAnswers(*videoInput->adaptor(), kDefaults);
    vision::VisionAdaptor* adaptor = testsupport::visionAdaptor(*videoInput);
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor->getFormatInfo(), nullptr);
    EXPECT_EQ(videoInput->getProperty("Resolution"), "N/A");
    EXPECT_TRUE(capture.lines().empty());
}

namespace {

// Rows whose format name is already wrong still need something to call, because calling an empty
// std::function throws.
void nothing(standin::Host&, const char*) {}

// Takes a maker and not an object, so the data is created when the case runs; registering the rows
// allocates none of it.
std::function<void(standin::Host&, const char*)> attachData(int device, std::function<imaqkit::IMAQInterface*()> make) {
    return [device, make](standin::Host& host, const char* format) {
        // The result of formatByName is used at once, so a row that calls this must name a format
        // its device has, and the device given here must equal the row's own.
        host.deviceInfo(device)->formatByName(format)->attachAdaptorData(make());
    };
}

imaqkit::IMAQInterface* noData() { return nullptr; }

// Data that is present but of another class, so a null check alone is not enough: the adaptor has
// to tell that the object is not its own kind before reading it.
imaqkit::IMAQInterface* foreignData() { return new testsupport::ForeignAdaptorData; }

}  // namespace

// The name of a row becomes part of the test name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptorWithoutItsRecord,
    testing::Values(MissingRecordCase{"UnknownFormatNameColor", 1, "NoSuchFormat", nothing},
                    MissingRecordCase{"UnknownFormatNameDepth", 2, "NoSuchFormat", nothing},
                    MissingRecordCase{"NameDiffersInCase", 2, "mono16", nothing},
                    MissingRecordCase{"NoAdaptorData", 2, "MONO16", attachData(2, noData)},
                    MissingRecordCase{"ForeignAdaptorDataDepth", 2, "MONO16", attachData(2, foreignData)},
                    MissingRecordCase{"ForeignAdaptorDataColor", 1, "RGB24", attachData(1, foreignData)}),
    [](const testing::TestParamInfo<MissingRecordCase>& info) { return std::string(info.param.name); });

TEST_F(AdaptorTest, EveryQueryReadsTheRecordAgain) {
    auto videoInput = host->createVideoInput(2);
    expectAnswers(*videoInput->adaptor(), {480, 270, 1, kMono16});

    vision::VisionDeviceFormat* record = testsupport::visionFormat(*host, 2, "MONO16");
    ASSERT_NE(record, nullptr);
    record->setFormatWidth(640);
    record->setFormatHeight(360);
    record->setFormatNumBands(2);
    record->setFormatFrameType(imaqkit::frametypes::RGB24_PACKED);
    expectAnswers(*videoInput->adaptor(), {640, 360, 2, kRgb24});
    EXPECT_EQ(videoInput->getProperty("Resolution"), "640x360");

    // Once the record is gone the defaults come back: nothing was kept.
    host->deviceInfo(2)->formatByName("MONO16")->attachAdaptorData(nullptr);
    expectAnswers(*videoInput->adaptor(), kDefaults);
}

TEST_F(AdaptorTest, OutOfMemoryCreatesNothingAndNeverAsksForAManager) {
    auto videoInput = host->createVideoInput(1);
    imaqkit::IEngine* engine = videoInput->manager()->engine();
    // Taken after the video input exists, so its own blocks count on both sides and the difference
    // is due to createInstance alone.
    standin::AllocatorStats before = standin::allocatorStats();
    imaqkit::IAdaptor* adaptor = nullptr;
    std::vector<std::string> calls;
    {
        testsupport::JournalScope journal;
        // With 0 the adaptor's own block is refused. The result must be a null pointer, not an
        // exception, as nothing here catches one.
        testsupport::KnobScope knobs(allocationsBeforeFailure(0));
        adaptor = host->library().createInstance(engine, host->deviceInfo(1), "RGB24");
        // Copied out while the journal is still in scope, since the checks follow after it has
        // gone.
        calls = journal.calls();
    }
    EXPECT_EQ(adaptor, nullptr);
    EXPECT_EQ(countOf(calls, "createAdaptorManager"), 0u);
    EXPECT_TRUE(callsStartingWith(calls, "createCriticalSection").empty());
    standin::AllocatorStats after = standin::allocatorStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    // Live blocks alone would miss a block taken and given back within the call; an unchanged
    // total shows that no allocation succeeded at all.
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.badFrees, before.badFrees);
    EXPECT_TRUE(capture.lines().empty());
}

// Memory running out at any later point of construction gives either a
// working adaptor or an exception; nothing is left behind either way.
TEST_F(AdaptorTest, MemoryFailureAtAnyPointOfConstructionLeavesNothingBehind) {
    standin::AllocatorStats start = standin::allocatorStats();
    // Stays -1 until a construction succeeds; that also ends the loop, since larger allowances
    // would only repeat the success.
    int succeededFrom = -1;
    {
        auto videoInput = host->createVideoInput(1);
        imaqkit::IEngine* engine = videoInput->manager()->engine();
        // Moves the failure one allocation further each round: 1 grants the first block and
        // refuses the second, 2 refuses the third, and so on. Starting from 0 would repeat the
        // case where creation returns null. The 40 keeps the loop finite should no round succeed.
        for (int allowed = 1; allowed <= 40 && succeededFrom < 0; ++allowed) {
            imaqkit::IAdaptor* adaptor = nullptr;
            {
                testsupport::KnobScope knobs(allocationsBeforeFailure(allowed));
                try {
                    // Running out of memory may surface as std::bad_alloc and as nothing else; any
                    // other exception leaves the test body and fails it.
                    adaptor = host->library().createInstance(engine, host->deviceInfo(1), "RGB24");
                } catch (const std::bad_alloc&) {}
            }
            if (adaptor != nullptr) {
                succeededFrom = allowed;
                // Deleted while the video input is alive, because the adaptor was built on that
                // input's engine.
                delete adaptor;
            }
        }
    }
    // Rejects two outcomes at once: -1, where even 40 allocations were too few, and 1, where no
    // round would have failed after the first block and the test would have shown nothing.
    EXPECT_GT(succeededFrom, 1) << "construction needs more than the adaptor's own block";
    standin::AllocatorStats end = standin::allocatorStats();
    EXPECT_EQ(end.liveBlocks, start.liveBlocks);
    EXPECT_EQ(end.badFrees, start.badFrees);
}

// A construction that runs out of memory after its listeners went to the
// host leaves them attached to the host's property sets, where they outlive
// the adaptor; every later set and get through them must stay harmless. The
// stand-in overwrites freed blocks, so a listener that still reached the
// freed adaptor would crash here.
TEST_F(AdaptorTest, ListenersOfAFailedConstructionOutliveItHarmlessly) {
    auto videoInput = host->createVideoInput(1);
    imaqkit::IEngine* engine = videoInput->manager()->engine();
    // The number of get functions on this one property serves as the sign that a construction has
    // attached its listeners.
    const int getFunctionsBefore = videoInput->getFunctionCount("Ipv4Address");
    int failuresAfterWiring = 0;
    for (int allowed = 1; allowed <= 40; ++allowed) {
        // Read again each round, because earlier failures leave their functions attached. Against
        // the first count, a later round that failed before attaching would be counted wrongly:
        // with 1 at the start and 2 after one failure, the count stays above 1 from then on.
        const int attachedBefore = videoInput->getFunctionCount("Ipv4Address");
        imaqkit::IAdaptor* adaptor = nullptr;
        {
            testsupport::KnobScope knobs(allocationsBeforeFailure(allowed));
            try {
                adaptor = host->library().createInstance(engine, host->deviceInfo(1), "RGB24");
            } catch (const std::bad_alloc&) {
                // Counts just the failures that came after the wiring; those that came earlier
                // left no listener to examine.
                if (videoInput->getFunctionCount("Ipv4Address") > attachedBefore) ++failuresAfterWiring;
            }
        }
        if (adaptor != nullptr) {
            delete adaptor;
            break;
        }
    }
    // Without such a failure the sets and gets below would reach just the live adaptor's listeners
    // and pass without proving anything.
    ASSERT_GT(failuresAfterWiring, 0) << "no construction failed after attaching its listeners";
    ASSERT_GT(videoInput->getFunctionCount("Ipv4Address"), getFunctionsBefore);

    // Drops whatever the constructions reported, so the final check sees messages from the sets
    // and gets alone.
    capture.clear();
    EXPECT_TRUE(videoInput->setProperty("Ipv4Address", "127.0.0.9"));
    EXPECT_TRUE(videoInput->setProperty("CloseConnectionOnStop", "Enabled"));
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.9");
    videoInput->getProperty("Resolution");
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}

// The serial of the section that a read of the acquisition flag holds.
std::string flagSection(vision::VisionAdaptor& adaptor, testsupport::JournalScope& journal) {
    journal.clear();
    adaptor.isAcquisitionActive();
    std::vector<std::string> holders = sectionSerials(journal.calls(), "createAutoCriticalSection ");
    return holders.size() == 1 ? holders.front() : "(" + std::to_string(holders.size()) + " holders)";
}

// One holder on `section` around the access, and none on any other section.
testing::AssertionResult oneHolderOn(const std::vector<std::string>& calls, const std::string& section) {
    const std::vector<std::string> holder{"createAutoCriticalSection " + section,
                                          "deleteAutoCriticalSection " + section};
    // Counted without the serial, so a holder on a different section is caught as well; the
    // ordered check below would pass over it.
    if (callsStartingWith(calls, "createAutoCriticalSection ").size() != 1 ||
        callsStartingWith(calls, "deleteAutoCriticalSection ").size() != 1)
        return testing::AssertionFailure() << "not one holder: " << testing::PrintToString(calls);
    return appearInOrder(calls, holder);
}

TEST_F(AdaptorTest, ConstructionMakesTheManagerBeforeAnyListenerAndTheDriverSectionFirst) {
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(1);
    std::vector<std::string> calls = journal.calls();

    // A listener may reach the manager as soon as it is attached.
    EXPECT_EQ(countOf(calls, "createAdaptorManager"), 1u);
    std::vector<std::string> attachments = callsStartingWith(calls, "engine.attachListener ");
    for (const char* prefix : {"attachListener ", "attachGetFunction "}) {
        for (const auto& call : callsStartingWith(calls, prefix)) attachments.push_back(call);
    }
    ASSERT_FALSE(attachments.empty());
    for (const auto& attachment : attachments) EXPECT_TRUE(appearInOrder(calls, {"createAdaptorManager", attachment}));

    std::vector<std::string> created = sectionSerials(calls, "createCriticalSection ");
    ASSERT_EQ(created.size(), 2u);
    vision::VisionAdaptor* adaptor = testsupport::visionAdaptor(*videoInput);
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(flagSection(*adaptor, journal), created[1]) << "the driver section first, then the flag's own";
}

TEST_F(AdaptorTest, DestructionRequestsStopThenCloseBeforeItDeletesBothSections) {
    standin::AllocatorStats start = standin::allocatorStats();
    for (int device : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(device));
        testsupport::JournalScope journal;
        auto videoInput = host->createVideoInput(device);
        // The serials must be read before the journal is cleared, as they are what the deletions
        // are matched against.
        std::vector<std::string> created = sectionSerials(journal.calls(), "createCriticalSection ");
        ASSERT_EQ(created.size(), 2u);
        journal.clear();

        videoInput.reset();
        std::vector<std::string> calls = journal.calls();
        std::vector<std::string> deleted = sectionSerials(calls, "deleteCriticalSection ");
        // Both lists are sorted, so the sections may be deleted in either order; a section deleted
        // twice or left out still makes the lists differ.
        std::sort(deleted.begin(), deleted.end());
        std::sort(created.begin(), created.end());
        EXPECT_EQ(deleted, created) << "each section deleted once";
        EXPECT_EQ(countOf(calls, "requestStop"), 1u);
        EXPECT_EQ(countOf(calls, "requestClose"), 1u);
        // The host may answer the requests with calls that need the sections.
        for (const auto& serial : created)
            EXPECT_TRUE(appearInOrder(calls, {"requestStop", "requestClose", "deleteCriticalSection " + serial}));
    }
    standin::AllocatorStats end = standin::allocatorStats();
    EXPECT_EQ(end.liveBlocks, start.liveBlocks);
    EXPECT_EQ(end.badFrees, start.badFrees);
}

TEST_F(AdaptorTest, AcquisitionFlagStartsFalseAndHoldsWhatWasSetUnderTheSecondSection) {
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(1);
    std::vector<std::string> serials = sectionSerials(journal.calls(), "createCriticalSection ");
    ASSERT_EQ(serials.size(), 2u);
    const std::string active = serials[1];
    vision::VisionAdaptor* adaptor = testsupport::visionAdaptor(*videoInput);
    ASSERT_NE(adaptor, nullptr);

    journal.clear();
    EXPECT_FALSE(adaptor->isAcquisitionActive());
    EXPECT_TRUE(oneHolderOn(journal.calls(), active));

    for (bool value : {true, true, false, true, false}) {
        journal.clear();
        adaptor->setAcquisitionActive(value);
        EXPECT_TRUE(oneHolderOn(journal.calls(), active)) << "write of " << value;
        journal.clear();
        EXPECT_EQ(adaptor->isAcquisitionActive(), value);
        EXPECT_TRUE(oneHolderOn(journal.calls(), active)) << "read after writing " << value;
    }
}

struct LockKnobCase {
    const char* name;
    standin::Knobs knobs;
};

std::ostream& operator<<(std::ostream& out, const LockKnobCase& c) { return out << c.name; }

class AdaptorWithoutLocks : public AdaptorTest, public testing::WithParamInterface<LockKnobCase> {};

TEST_P(AdaptorWithoutLocks, FlagWorksUnlockedAndDestructionSkipsWhatIsMissing) {
    standin::AllocatorStats start = standin::allocatorStats();
    testsupport::KnobScope knobs(GetParam().knobs);
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(2);
    vision::VisionAdaptor* adaptor = testsupport::visionAdaptor(*videoInput);
    ASSERT_NE(adaptor, nullptr);
    EXPECT_FALSE(adaptor->isAcquisitionActive());
    adaptor->setAcquisitionActive(true);
    EXPECT_TRUE(adaptor->isAcquisitionActive());
    adaptor->setAcquisitionActive(false);
    EXPECT_FALSE(adaptor->isAcquisitionActive());
    videoInput.reset();

    std::vector<std::string> calls = journal.calls();
    if (GetParam().knobs.nullAutoCriticalSection) {
        EXPECT_TRUE(callsStartingWith(calls, "deleteAutoCriticalSection").empty());
    }
    if (GetParam().knobs.nullCriticalSection) {
        EXPECT_TRUE(callsStartingWith(calls, "deleteCriticalSection").empty());
    }
    standin::AllocatorStats end = standin::allocatorStats();
    EXPECT_EQ(end.liveBlocks, start.liveBlocks);
    EXPECT_EQ(end.badFrees, start.badFrees);
    EXPECT_TRUE(capture.lines().empty());
}

namespace {

standin::Knobs nullSections() {
    standin::Knobs knobs;
    knobs.nullCriticalSection = true;
    return knobs;
}

standin::Knobs nullHolders() {
    standin::Knobs knobs;
    knobs.nullAutoCriticalSection = true;
    return knobs;
}

}  // namespace

// Missing holders are tolerated, so this case has a live adaptor to work with. Missing sections
// are tested separately below, because construction then throws.
INSTANTIATE_TEST_SUITE_P(Knobs, AdaptorWithoutLocks, testing::Values(LockKnobCase{"NullHolders", nullHolders()}),
                         [](const testing::TestParamInfo<LockKnobCase>& info) { return std::string(info.param.name); });

// Without a section the acquisition thread and the host's threads could not
// be kept apart, so no adaptor is made: the user is told why, and nothing of
// the attempt is left behind.
TEST_F(AdaptorTest, WithoutACriticalSectionNoAdaptorIsMade) {
    for (int device : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(device));
        standin::AllocatorStats start = standin::allocatorStats();
        {
            testsupport::KnobScope knobs(nullSections());
            EXPECT_THROW(host->createVideoInput(device), std::runtime_error);
        }
        const std::vector<std::string> told = capture.lines();
        ASSERT_EQ(told.size(), 1u) << testing::PrintToString(told);
        EXPECT_EQ(told[0].rfind("error [VisionAdaptor:VisionAdaptor] ", 0), 0u) << told[0];
        capture.clear();
        standin::AllocatorStats end = standin::allocatorStats();
        EXPECT_EQ(end.liveBlocks, start.liveBlocks);
        EXPECT_EQ(end.badFrees, start.badFrees);
    }
    // The host's sections are back: adaptors are made again.
    EXPECT_NE(host->createVideoInput(1), nullptr);
}

TEST_F(AdaptorTest, AWholeAdaptorLifeLeavesNoBlockAndFreesNothingTwice) {
    for (int device : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(device));
        // Taken afresh for each device and before the video input exists, so everything that input
        // takes has to be returned by the end of the inner block.
        standin::AllocatorStats start = standin::allocatorStats();
        {
            auto videoInput = host->createVideoInput(device);
            ASSERT_TRUE(videoInput->setProperty("Ipv4Address", "127.0.0.42"));
            // An unusable address still makes setProperty return true, so the life measured here
            // includes a value that is no address as well as a good one.
            ASSERT_TRUE(videoInput->setProperty("Ipv4Address", "not an address"));
            ASSERT_TRUE(videoInput->setProperty("CloseConnectionOnStop", "Enabled"));
            ASSERT_TRUE(videoInput->setProperty("ResetROIOnResolutionChange", "Disabled"));
            // Repetition makes a small leak plain: one block left behind per read of a property
            // would show as 50 extra live blocks.
            for (int i = 0; i < 50; ++i) {
                videoInput->getProperty("Resolution");
                videoInput->getProperty("Ipv4Address");
            }
        }
        standin::AllocatorStats end = standin::allocatorStats();
        EXPECT_EQ(end.liveBlocks, start.liveBlocks);
        EXPECT_EQ(end.badFrees, start.badFrees);
    }
}
