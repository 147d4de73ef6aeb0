// Property sets as the host enforces them: refused sets (unknown property,
// read-only always or while running, unknown enumeration value, unknown
// source, bad engine values) report a clear error and change nothing; a
// set notifies post-set listeners with the value in its storage kind; get
// functions' texts are taken and freed; the sets own what is attached.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_test_helpers.h"
#include "host_tiny_adaptor.h"
#include "standin/Host.h"

namespace {

// Properties are set and read by name on a video input made for device 1 of the tiny adaptor. What
// the adaptor's listeners are told lands in the shared tiny::record(), guarded by its mutex, and
// what the host complains about lands in quiet; the tests compare both with the values read back.
// Tests that change tiny::config() or the knobs make a new video input afterwards, because the
// adaptor wires its properties during creation. The later tests ask about formats without a video
// input, and load adaptor libraries.
class HostProperties : public TinyHostTest {
protected:
    // The base set-up has to run first, as it provides the host. Messages are cleared last so that
    // a test sees only those it causes itself.
    void SetUp() override {
        TinyHostTest::SetUp();
        video = host->createVideoInput(1);
        standin::clearMessages();
    }

    // Snapshot used to show that a refused set changed nothing. "Computed" is left out because
    // each read runs its get function, whose text counts up, so two snapshots would differ without
    // any set.
    std::map<std::string, std::string> values() {
        std::map<std::string, std::string> all;
        for (const auto& name : video->propertyNames()) {
            if (name != "Computed") all[name] = video->getProperty(name);
        }
        return all;
    }
    // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
    std::vector<tiny::Notification> notifications() {
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        return tiny::record().notifications;
    }
    // Source selections are recorded apart from the other notifications, so a test for silence has
    // to look at both lists.
    std::size_t sourceNotifications() {
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        return tiny::record().sourceIds.size();
    }
};

// One set that must fail: what is tried, in which state, and the error expected for it.
struct RefusedSet {
    const char* name;
    const char* value;
    // When true, the acquisition is started before the set and stopped after it.
    bool running;
    const char* id;
    const char* textPart;  // the text names what was wrong
};

TEST_F(HostProperties, RefusedSetsReportAndChangeNothing) {
    // The pairs matter: 'Serial' is refused both stopped and running, while 'Mode' = 'Medium' is
    // refused only when running. 'mode' and 'medium' show that names and values are matched with
    // their case, and '12x' that a number followed by other text is not taken as 12.
    const RefusedSet cases[] = {
        {"NoSuchProperty", "x", false, "standin:property:unknownProperty", "'NoSuchProperty'"},
        {"mode", "Medium", false, "standin:property:unknownProperty", "'mode'"},
        {"Serial", "T-2", false, "standin:property:readOnly", "'Serial' is read-only"},
        {"Serial", "T-2", true, "standin:property:readOnly", "'Serial' is read-only"},
        {"Mode", "Medium", true, "standin:property:readOnlyWhileRunning", "'Mode'"},
        {"Mode", "Fast", false, "standin:property:invalidValue", "Valid values are: 'Slow', 'Medium'"},
        {"Mode", "medium", false, "standin:property:invalidValue", "'medium'"},
        {"Mode", "", false, "standin:property:invalidValue", "'Mode'"},
        {"SelectedSourceName", "input9", false, "standin:property:invalidValue", "'input1', 'input2'"},
        {"FramesPerTrigger", "0", false, "standin:property:invalidValue", "0"},
        {"FramesPerTrigger", "12x", false, "standin:property:invalidValue", "'12x'"},
        {"FramesPerTrigger", "5", true, "standin:property:readOnlyWhileRunning", "'FramesPerTrigger'"},
        {"TriggerMode", "hardware", false, "standin:property:invalidValue", "'hardware'"},
        {"TriggerMode", "manual", true, "standin:property:readOnlyWhileRunning", "'TriggerMode'"},
        {"FrameGrabInterval", "-2", false, "standin:property:invalidValue", "'-2'"},
    };
    // Comes before the snapshot because FramesPerTrigger is among the values compared.
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    const std::map<std::string, std::string> before = values();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.value + "'" + (c.running ? " while running" : ""));
        if (c.running) {
            ASSERT_TRUE(video->start());
        }
        // Cleared after the start, so exactly one message, the refusal, may follow.
        standin::clearMessages();
        EXPECT_FALSE(video->setProperty(c.name, c.value));
        std::vector<standin::Message> got = quiet.all();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, standin::MessageKind::Error);
        EXPECT_EQ(got[0].id, c.id);
        EXPECT_NE(got[0].text.find(c.textPart), std::string::npos) << got[0].text;
        // The record is not cleared between cases, so a single stray notification fails this case
        // and the ones after it.
        EXPECT_TRUE(notifications().empty());
        EXPECT_EQ(sourceNotifications(), 0u);
        if (c.running) {
            ASSERT_TRUE(video->stop());
        }
        // Compared once the acquisition has stopped, so the running cases also show that a start
        // and a stop leave the properties as they were.
        EXPECT_EQ(values(), before);
    }
}

TEST_F(HostProperties, SetsNotifyListenersWithTheValueInItsStorageKind) {
    EXPECT_EQ(video->getProperty("Label"), "none");
    EXPECT_EQ(video->getProperty("Mode"), "Slow");
    ASSERT_TRUE(video->setProperty("Label", "hello there"));
    ASSERT_TRUE(video->setProperty("Mode", "Medium"));
    ASSERT_TRUE(video->setProperty("Mode", "Slow"));
    video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(video->start());
    ASSERT_TRUE(video->setProperty("Label", ""));  // no read-only mode: settable while running
    ASSERT_TRUE(video->stop());

    std::vector<tiny::Notification> got = notifications();
    // Two sets of Label and two of Mode; setting the frames per trigger adds nothing to this list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].property, "Label");
    EXPECT_EQ(got[0].storage, imaqkit::storagetypes::STRING);
    EXPECT_EQ(got[0].text, "hello there");
    EXPECT_EQ(got[1].property, "Mode");
    EXPECT_EQ(got[1].storage, imaqkit::storagetypes::INT64);
    // An enumeration reaches its listener as the number behind the name, 7 for 'Medium' and 3 for
    // 'Slow', while getProperty gives the name.
    EXPECT_EQ(got[1].id, 7);
    EXPECT_EQ(got[2].id, 3);
    EXPECT_EQ(got[3].text, "");
    EXPECT_EQ(video->getProperty("Mode"), "Slow");
    EXPECT_EQ(video->getProperty("Label"), "");
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostProperties, EngineSettingsReadBackAndSourceSelectionTellsTheSourceId) {
    EXPECT_EQ(video->getProperty("SelectedSourceName"), "input1");
    ASSERT_TRUE(video->setProperty("SelectedSourceName", "input2"));
    ASSERT_TRUE(video->setProperty("SelectedSourceName", "input2"));  // the same again still notifies
    EXPECT_EQ(video->getProperty("SelectedSourceName"), "input2");
    {
        std::lock_guard<std::mutex> lock(tiny::record().mutex);
        // The listener gets the id of 'input2', which is 2, and not its name; two sets give two
        // entries.
        EXPECT_EQ(tiny::record().sourceIds, (std::vector<std::int32_t>{2, 2}));
    }
    ASSERT_TRUE(video->setProperty("FramesPerTrigger", "Inf"));
    // The text 'Inf' is stored as the constant for unlimited, so code that reads the number has to
    // test for that constant.
    EXPECT_EQ(video->manager()->framesPerTrigger(), imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(video->setProperty("FramesPerTrigger", "25"));
    EXPECT_EQ(video->getProperty("FramesPerTrigger"), "25");
    // The adaptor sees the engine's setting directly, without a listener having to pass it on.
    EXPECT_EQ(video->adaptor()->getTotalFramesPerTrigger(), 25);
    ASSERT_TRUE(video->setProperty("TriggerMode", "manual"));
    EXPECT_EQ(video->getProperty("TriggerMode"), "manual");
    video->setFrameGrabInterval(4);
    EXPECT_EQ(video->getProperty("FrameGrabInterval"), "4");
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostProperties, GetFunctionTextIsTakenAsTheValueAndFreed) {
    const standin::AllocatorStats before = standin::allocatorStats();
    EXPECT_EQ(video->getProperty("Computed"), "computed 1");
    EXPECT_EQ(video->getProperty("Computed"), "computed 2");
    const standin::AllocatorStats after = standin::allocatorStats();
    // Two reads make two texts in host memory. With the live count unchanged below, both were
    // freed after their value was taken; a text kept would leave it higher.
    EXPECT_EQ(after.allocations - before.allocations, 2);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, before.badFrees);
    EXPECT_TRUE(quiet.all().empty());
}

TEST_F(HostProperties, GetFunctionTextFromElsewhereIsRefusedNotFreed) {
    // Has to be set before the video input is made; the one from the set-up already has its
    // ordinary get function.
    tiny::config().foreignGetText = true;
    video = host->createVideoInput(1);
    standin::clearMessages();
    const standin::AllocatorStats before = standin::allocatorStats();
    // With the get function's text refused, the property falls back to its stored value.
    EXPECT_EQ(video->getProperty("Computed"), "stored");
    // Passing the foreign text to the host's free would have raised this count, so no change means
    // it was never tried.
    EXPECT_EQ(standin::allocatorStats().badFrees, before.badFrees);
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:property:foreignValue"});
}

TEST_F(HostProperties, SetsOwnWhatIsAttachedAndDeleteItWithTheAcquisitionObject) {
    // Destroyed explicitly, not just replaced: an assignment would make the new object before
    // destroying the old one, and the old one's blocks and listeners would enter the counts. The
    // record is reset after this, since destruction is recorded too.
    video.reset();
    tiny::resetRecord();
    const standin::AllocatorStats before = standin::allocatorStats();
    video = host->createVideoInput(1);
    EXPECT_EQ(video->postSetListenerCount("Label"), 1);
    EXPECT_EQ(video->postSetListenerCount("Mode"), 1);
    EXPECT_EQ(video->postSetListenerCount("Serial"), 1);
    EXPECT_EQ(video->postSetListenerCount("Computed"), 0);
    EXPECT_EQ(video->getFunctionCount("Computed"), 1);
    EXPECT_EQ(video->postSetListenerCount("SelectedSourceName"), 1);
    const int made = tiny::record().listenersMade;
    // The four post-set listeners and the one get function counted above add up to five.
    EXPECT_EQ(made, 5);
    EXPECT_EQ(tiny::record().listenersDestroyed, 0);
    video.reset();
    // Nothing in the test deletes a listener, so each one destroyed here was deleted by the sets
    // that owned it.
    EXPECT_EQ(tiny::record().listenersDestroyed, made);
    const standin::AllocatorStats after = standin::allocatorStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, before.badFrees);
}

TEST_F(HostProperties, KnobsShapeTheAdaptorPropertySet) {
    standin::Knobs knobs;
    knobs.extraDeviceSpecificProperties = {"Extra"};
    knobs.extraHostProperties = {"HostThing"};
    standin::setKnobs(knobs);
    video = host->createVideoInput(1);
    // The adaptor's own four properties plus one extra of each kind.
    EXPECT_EQ(tiny::record().propertyCountSeen, 6);
    EXPECT_EQ(video->postSetListenerCount("Extra"), 1);      // device-specific: the adaptor wired it
    EXPECT_EQ(video->postSetListenerCount("HostThing"), 0);  // the host's own: left alone
    EXPECT_EQ(video->getProperty("HostThing"), "");

    // Starting from fresh knobs drops the two extra properties, which would otherwise stay in
    // force for the next object.
    knobs = standin::Knobs();
    knobs.emptyAdaptorPropertySet = true;
    standin::setKnobs(knobs);
    video = host->createVideoInput(1);
    EXPECT_EQ(tiny::record().propertyCountSeen, 0);
    // The engine's own settings live outside the adaptor's property set, so they remain when that
    // set is empty, and the source listener is still attached.
    EXPECT_EQ(video->propertyNames(),
              (std::vector<std::string>{"SelectedSourceName", "FramesPerTrigger", "TriggerMode", "FrameGrabInterval"}));
    EXPECT_EQ(video->postSetListenerCount("SelectedSourceName"), 1);
    // The set is refused because 'Label' is now an unknown property.
    EXPECT_FALSE(video->setProperty("Label", "x"));
}

TEST_F(HostProperties, CatalogueAndDeviceDescriptionsComeFromTheAdaptor) {
    std::vector<standin::DeviceSummary> devices = host->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Tiny Device");
    ASSERT_EQ(devices[0].formats.size(), 1u);
    EXPECT_EQ(devices[0].formats[0].name, "MONO16");
    EXPECT_TRUE(devices[0].formats[0].flag);
    // The cast succeeds only if the very object type the adaptor attached comes back, not merely
    // some data.
    EXPECT_NE(dynamic_cast<tiny::Format*>(devices[0].formats[0].adaptorData), nullptr);

    std::vector<standin::PropertyDescription> properties = host->deviceProperties(1);
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[1].name, "Mode");
    EXPECT_EQ(properties[1].kind, standin::PropertyDescription::Kind::Enumeration);
    EXPECT_EQ(properties[1].initialValue, "Slow");
    EXPECT_EQ(properties[1].enumValues,
              (std::vector<std::pair<std::string, std::int64_t>>{{"Slow", 3}, {"Medium", 7}}));
    EXPECT_EQ(properties[1].readOnlyMode, "whileRunning");
    EXPECT_EQ(properties[2].readOnlyMode, "always");
    EXPECT_EQ(properties[0].readOnlyMode, "");
    EXPECT_EQ(host->deviceSources(1).size(), 2u);
    EXPECT_EQ(host->deviceSources(7).size(), 2u);  // asked with an unlisted device all the same

    // Attaching other data replaces and deletes the record's own.
    const standin::AllocatorStats before = standin::allocatorStats();
    host->deviceInfo(1)->formatByName("MONO16")->attachAdaptorData(new tiny::Format());
    // One Format comes in and one goes, so the count is level; if the old one were kept, it would
    // be higher.
    EXPECT_EQ(standin::allocatorStats().liveBlocks, before.liveBlocks);
    // Looking up an unlisted device gives null, but creating a video input for it throws, so
    // callers must handle the two differently.
    EXPECT_EQ(host->deviceInfo(2), nullptr);
    EXPECT_THROW(host->createVideoInput(2), std::runtime_error);
}

using HostFormats = TinyHostTest;

TEST_F(HostFormats, FormatGeometryIsAskedOfAnAdaptorForThatFormatWhichIsThenDeleted) {
    standin::FormatGeometry geometry = host->formatGeometry(1, "MONO16");
    EXPECT_EQ(geometry.width, tiny::kWidth);
    EXPECT_EQ(geometry.height, tiny::kHeight);
    EXPECT_EQ(geometry.bands, 1);
    EXPECT_EQ(geometry.frameType, imaqkit::frametypes::MONO16);
    // This fixture makes no video input, so any listener counted belongs to the adaptor made for
    // the question and must be gone with it.
    EXPECT_EQ(tiny::record().listenersMade, tiny::record().listenersDestroyed);
    EXPECT_EQ(tiny::record().opens, 0) << "a question about the format opens nothing";

    // The answer is the adaptor's for the format named, read afresh each time.
    auto* format = new tiny::Format();
    // Filled in before it is attached, because from then on the format record owns the object and
    // deletes it.
    format->width = 12;
    host->deviceInfo(1)->formatByName("MONO16")->attachAdaptorData(format);
    EXPECT_EQ(host->formatGeometry(1, "MONO16").width, 12);
    // An unlisted format still gets an answer, here a width of 1, whereas an unlisted device
    // throws.
    EXPECT_EQ(host->formatGeometry(1, "NOT-LISTED").width, 1);
    EXPECT_THROW(host->formatGeometry(2, "MONO16"), std::runtime_error);
}

TEST(HostLoader, RefusesLibrariesItCannotUseWithTheReason) {
    // Caught by hand instead of with EXPECT_THROW because the message is checked as well; the
    // failure line is reached only if the constructor returns.
    try {
        standin::AdaptorLibrary missing("/nonexistent/libnothing.so");
        ADD_FAILURE() << "loaded a library that does not exist";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/libnothing.so"), std::string::npos);
        // The system's own reason has to be passed on, not just the path.
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
    }
    try {
        // The maths library exists and loads, so this gets past opening and fails on the first
        // export an adaptor must have.
        standin::AdaptorLibrary notAnAdaptor("libm.so.6");
        ADD_FAILURE() << "took libm for an adaptor";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("'initializeAdaptor'"), std::string::npos) << error.what();
    }
    // Building from function pointers follows the same rule: one null among the five is refused,
    // here as an invalid argument and not a runtime error.
    EXPECT_THROW(standin::AdaptorLibrary("partial", &tiny::initialize, nullptr, &tiny::availHW, &tiny::deviceAttributes,
                                         &tiny::createInstance),
                 std::invalid_argument);
}

#ifdef VISION_ADAPTOR_PATH
// Built only when a path is configured. It checks that the exports are found but calls none of
// them, so no device is needed.
TEST(HostLoader, ResolvesTheFiveExportsOfARealAdaptor) {
    standin::AdaptorLibrary library(VISION_ADAPTOR_PATH);
    EXPECT_NE(library.initializeAdaptor, nullptr);
    EXPECT_NE(library.uninitializeAdaptor, nullptr);
    EXPECT_NE(library.getAvailHW, nullptr);
    EXPECT_NE(library.getDeviceAttributes, nullptr);
    EXPECT_NE(library.createInstance, nullptr);
    EXPECT_EQ(library.path(), VISION_ADAPTOR_PATH);
}
#endif

}  // namespace
