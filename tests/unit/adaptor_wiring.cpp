// Which listener and get function each property gets when an adaptor is
// created, as the host's property sets and journal show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdaptorFixture.h"

using testsupport::AdaptorTest;
using testsupport::appearInOrder;
using testsupport::callsStartingWith;
using testsupport::countOf;

namespace {

// Checks what an adaptor attaches while it is being created, from two sides: the counts that the
// finished acquisition object reports for a property, and the ordered list of calls made during
// creation. The fixture supplies the host, and knobs change the property set it offers; a knob
// scope has to be open before the object is created. Where knobs are not enough, a scripted engine
// with its own property sets takes the host's place and logs in the journal's wording, so the same
// helpers judge both.
struct Wiring {
    std::string property;
    int postSetListeners;
    int getFunctions;
};

// Counts are compared exactly: a 0 asserts that nothing is attached, and a listener attached twice
// fails just like a missing one.
void expectWiring(const standin::VideoInput& videoInput, const std::vector<Wiring>& expected) {
    for (const Wiring& row : expected) {
        SCOPED_TRACE(row.property);
        EXPECT_EQ(videoInput.postSetListenerCount(row.property), row.postSetListeners);
        EXPECT_EQ(videoInput.getFunctionCount(row.property), row.getFunctions);
    }
}

// Knobs at their defaults but for what `change` sets.
standin::Knobs knobsWith(const std::function<void(standin::Knobs&)>& change) {
    standin::Knobs knobs;
    // Works on a local value, so nothing changes for the host until the result is handed to a
    // KnobScope.
    change(knobs);
    return knobs;
}

// The acquisition object for `device`, and in `calls` what was journalled
// while it was made.
std::unique_ptr<standin::VideoInput> createJournalled(standin::Host& host, int device,
                                                      std::vector<std::string>& calls) {
    // Opened before the creation and read while still open, so the calls of the constructor are in
    // it. The caller's list is replaced, not appended to.
    testsupport::JournalScope journal;
    auto videoInput = host.createVideoInput(device);
    calls = journal.calls();
    return videoInput;
}

// What either device attaches to the adaptor property set, each once, sorted.
const std::vector<std::string> kDeviceAttachments{"attachGetFunction Ipv4Address",
                                                  "attachGetFunction Password",
                                                  "attachGetFunction Resolution",
                                                  "attachListener BasicAuthentication",
                                                  "attachListener CloseConnectionOnStop",
                                                  "attachListener FramePacing",
                                                  "attachListener FrameTimestamp",
                                                  "attachListener Ipv4Address",
                                                  "attachListener Password",
                                                  "attachListener ResetROIOnResolutionChange",
                                                  "attachListener Transport",
                                                  "attachListener UserName"};

// Attachments to the adaptor property set, sorted: which were made and how
// often, whatever their order.
std::vector<std::string> attachments(const std::vector<std::string>& calls) {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // Searching backwards from position 0 matches only at the very start. An
        // "engine.attachListener SelectedSourceName" entry contains the word but begins
        // differently, so it is left out and the tests count it separately.
        if (call.rfind("attachListener ", 0) == 0 || call.rfind("attachGetFunction ", 0) == 0) found.push_back(call);
    }
    // Sorting drops the order but keeps duplicates, so comparing with kDeviceAttachments still
    // notices a second attachment.
    std::sort(found.begin(), found.end());
    return found;
}

// The names array is sized from the count, and a property is attached to
// only once its description has been looked at.
void expectNamesAndInfoBeforeUse(const std::vector<std::string>& calls) {
    EXPECT_TRUE(appearInOrder(calls, {"propertyCount", "propertyNames"}));
    EXPECT_EQ(countOf(calls, "propertyNames"), 1u);
    // With no attachments this loop does nothing, and only the two checks on the names call
    // remain.
    for (const auto& attachment : attachments(calls)) {
        // Cuts at the first space only, so spaces that belong to the name survive: "attachListener
        // Ipv4Address " gives "Ipv4Address " with its trailing space, which the look-alike tests
        // depend on.
        const std::string name = attachment.substr(attachment.find(' ') + 1);
        EXPECT_TRUE(appearInOrder(calls, {"propertyInfo " + name, attachment}));
    }
}

class ScriptedPropInfo : public imaqkit::IPropInfo {
public:
    ScriptedPropInfo(std::string name, bool deviceSpecific) : _name(std::move(name)), _deviceSpecific(deviceSpecific) {}
    // The pointer refers to this object's own string and is valid only while the object stays
    // where it is. ScriptedPropertySets fills its vector in the constructor and does not change it
    // later, so the names it hands out remain valid.
    const char* propertyName() const override { return _name.c_str(); }
    // The same answer for each property, whatever its name suggests; the scripted test varies only
    // the name and the device-specific flag.
    int storageType() const override { return imaqkit::storagetypes::STRING; }
    bool isDeviceSpecific() const override { return _deviceSpecific; }

private:
    std::string _name;
    bool _deviceSpecific;
};

// Property sets that log what the adaptor asks and attaches, and own what
// is attached, as a host's do.
class ScriptedPropertySets : public imaqkit::IEnginePropertySet, public imaqkit::IAdaptorPropertySet {
public:
    ScriptedPropertySets(std::vector<std::string>& log, const std::vector<std::pair<std::string, bool>>& properties)
        : _log(log) {
        for (const auto& [name, deviceSpecific] : properties) _infos.emplace_back(name, deviceSpecific);
    }
    ~ScriptedPropertySets() override {
        // Listeners and get functions share this base, so one list can own them all. Each attach
        // call must bring an object of its own: one passed twice would be deleted twice.
        for (imaqkit::IMAQInterface* object : _owned) delete object;
    }
    // Differs from the other attachListener only in the listener's type. The "engine." prefix is
    // what tells the two apart in the log.
    void attachListener(const char* name, imaqkit::IEnginePropPostSetListener* listener) override {
        _log.push_back(std::string("engine.attachListener ") + name);
        _owned.push_back(listener);
    }
    bool preOpenHook() override { return true; }
    int propertyCount() const override {
        _log.push_back("propertyCount");
        return static_cast<int>(_infos.size());
    }
    void propertyNames(const char** names) const override {
        _log.push_back("propertyNames");
        // Writes one pointer for each property, so the caller has to provide at least
        // propertyCount() slots. The strings remain owned by this object.
        for (std::size_t i = 0; i < _infos.size(); ++i) names[i] = _infos[i].propertyName();
    }
    imaqkit::IPropInfo* propertyInfo(const char* name) const override {
        _log.push_back(std::string("propertyInfo ") + name);
        for (const auto& info : _infos) {
            // The method is const but the interface returns a mutable pointer, hence the cast.
            // Names match exactly, including case and spaces, and an unknown name gives null.
            if (std::string(info.propertyName()) == name) return const_cast<ScriptedPropInfo*>(&info);
        }
        return nullptr;
    }
    void attachListener(const char* name, imaqkit::IPropPostSetListener* listener) override {
        _log.push_back(std::string("attachListener ") + name);
        _owned.push_back(listener);
    }
    void attachGetFunction(const char* name, imaqkit::IPropCustomGetFcn* fcn) override {
        _log.push_back(std::string("attachGetFunction ") + name);
        _owned.push_back(fcn);
    }

private:
    std::vector<std::string>& _log;
    std::vector<ScriptedPropInfo> _infos;
    std::vector<imaqkit::IMAQInterface*> _owned;
};

class ScriptedEngine : public imaqkit::IEngine {
public:
    explicit ScriptedEngine(const std::vector<std::pair<std::string, bool>>& properties) : _sets(log, properties) {}
    // This engine serves only to create and delete an adaptor, without acquiring, so it has no
    // frame to offer.
    imaqkit::IHostFrame* newFrame(imaqkit::frametypes::FRAMETYPE, int, int) override { return nullptr; }
    void deliverFrame(imaqkit::IHostFrame* frame) override { delete frame; }
    // Both accessors return the same object, so engine-level and property-level calls land in one
    // log in the order they were made.
    imaqkit::IEnginePropertySet* enginePropertySet() override { return &_sets; }
    imaqkit::IAdaptorPropertySet* adaptorPropertySet() override { return &_sets; }

    // Declared before _sets, which holds a reference to it: members are built in this order and
    // destroyed in reverse, so the log exists for the whole life of the property sets.
    std::vector<std::string> log;

private:
    ScriptedPropertySets _sets;
};

}  // namespace

TEST_F(AdaptorTest, EachDevicePropertyGetsItsListenerAndGetFunction) {
    for (int device : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(device));
        testsupport::JournalScope journal;
        auto videoInput = host->createVideoInput(device);
        expectWiring(*videoInput, {{"Ipv4Address", 1, 1},
                                   {"CloseConnectionOnStop", 1, 0},
                                   {"Resolution", 0, 1},
                                   {"ResetROIOnResolutionChange", 1, 0},
                                   {"FrameTimestamp", 1, 0},
                                   {"BasicAuthentication", 1, 0},
                                   {"FramePacing", 1, 0},
                                   {"SelectedSourceName", 1, 0}});
        std::vector<std::string> calls = journal.calls();
        EXPECT_EQ(attachments(calls), kDeviceAttachments);
        EXPECT_EQ(countOf(calls, "engine.attachListener SelectedSourceName"), 1u);
        expectNamesAndInfoBeforeUse(calls);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, EmptyPropertySetIsStillAskedForItsNamesAndTheSourceListenerAttached) {
    testsupport::KnobScope knobs(knobsWith([](standin::Knobs& k) { k.emptyAdaptorPropertySet = true; }));
    std::vector<std::string> calls;
    auto videoInput = createJournalled(*host, 1, calls);

    EXPECT_TRUE(attachments(calls).empty());
    EXPECT_TRUE(callsStartingWith(calls, "propertyInfo").empty());
    EXPECT_EQ(countOf(calls, "engine.attachListener SelectedSourceName"), 1u);
    expectNamesAndInfoBeforeUse(calls);
    EXPECT_EQ(videoInput->postSetListenerCount("SelectedSourceName"), 1);
    // An empty property set must not cut the rest of the construction short: both critical
    // sections are still made.
    EXPECT_EQ(callsStartingWith(calls, "createCriticalSection").size(), 2u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, HostPropertiesBesideTheDevicesOwnGetNothing) {
    testsupport::KnobScope knobs(knobsWith([](standin::Knobs& k) {
        // "resolution" differs from the device's own property only in case, and "HostLevelSetting"
        // resembles none of them.
        k.extraHostProperties = {"HostLevelSetting", "resolution"};
    }));
    std::vector<std::string> calls;
    auto videoInput = createJournalled(*host, 2, calls);

    EXPECT_EQ(attachments(calls), kDeviceAttachments);
    // The adaptor does look at each host property's description once; it just attaches nothing
    // afterwards.
    EXPECT_EQ(countOf(calls, "propertyInfo HostLevelSetting"), 1u);
    EXPECT_EQ(countOf(calls, "propertyInfo resolution"), 1u);
    expectWiring(*videoInput, {{"HostLevelSetting", 0, 0}, {"resolution", 0, 0}});
}

// A property set of this test's own shows what the stand-in cannot: host
// properties that bear the very names of the device's.
TEST_F(AdaptorTest, PropertiesNotSpecificToTheDeviceGetNothingWhateverTheirName) {
    // The flag is false for four names the device really uses and true only for "Ipv4Address "
    // with a trailing space. An adaptor that went by name alone would attach to the four.
    ScriptedEngine engine({{"Resolution", false},
                           {"Ipv4Address", false},
                           {"CloseConnectionOnStop", false},
                           {"ResetROIOnResolutionChange", false},
                           {"Ipv4Address ", true},
                           {"Other", false}});
    imaqkit::IAdaptor* adaptor = host->library().createInstance(&engine, host->deviceInfo(1), "RGB24");
    ASSERT_NE(adaptor, nullptr);
    // The test owns the adaptor and deletes it while the engine is still alive. The attached
    // objects go later, when the engine leaves scope, and the log then covers the adaptor's whole
    // life.
    delete adaptor;
    // Only the one device-specific property, a look-alike of no device
    // property, gets the general listener.
    EXPECT_EQ(attachments(engine.log), std::vector<std::string>{"attachListener Ipv4Address "});
    EXPECT_EQ(countOf(engine.log, "engine.attachListener SelectedSourceName"), 1u);
    expectNamesAndInfoBeforeUse(engine.log);
}

TEST_F(AdaptorTest, NamesAreComparedExactly) {
    const std::vector<std::string> lookAlikes = {"resolution",  "RESOLUTION",  "Resolution ",  " Resolution",
                                                 "Resolutions", "ipv4address", "Ipv4Address2", "IPv4Address"};
    // Capturing by reference is enough because knobsWith calls the lambda before it returns. The
    // scope stays open while the object is created below.
    testsupport::KnobScope knobs(knobsWith([&](standin::Knobs& k) { k.extraDeviceSpecificProperties = lookAlikes; }));
    std::vector<std::string> calls;
    auto videoInput = createJournalled(*host, 1, calls);

    for (const auto& name : lookAlikes) {
        SCOPED_TRACE("'" + name + "'");
        // A device-specific property whose name matches none exactly falls back to the general
        // listener: one listener and no get function, unlike the real Resolution with none and
        // one.
        EXPECT_EQ(videoInput->postSetListenerCount(name), 1);
        EXPECT_EQ(videoInput->getFunctionCount(name), 0);
        EXPECT_EQ(countOf(calls, "attachListener " + name), 1u);
        EXPECT_EQ(countOf(calls, "attachGetFunction " + name), 0u);
    }
    // The real properties keep their own wiring even with look-alikes beside them in the same set.
    expectWiring(*videoInput, {{"Ipv4Address", 1, 1}, {"Resolution", 0, 1}});
}
