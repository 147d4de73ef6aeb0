// Which listener and get function each property gets when an adaptor is
// created, as the host's property sets and journal show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdaptorFixture.h"

using testsupport::AdaptorTest;
using testsupport::appearInOrder;
using testsupport::callsStartingWith;
using testsupport::countOf;

namespace {

struct Wiring {
    std::string property;
    int postSetListeners;
    int getFunctions;
};

void expectWiring(const standin::VideoInput& videoInput, const std::vector<Wiring>& expected) {
    for (const Wiring& row : expected) {
        SCOPED_TRACE(row.property);
        EXPECT_EQ(videoInput.postSetListenerCount(row.property), row.postSetListeners);
        EXPECT_EQ(videoInput.getFunctionCount(row.property), row.getFunctions);
    }
}

// Attachments to the adaptor property set, in the order they were made.
std::vector<std::string> attachments(const std::vector<std::string>& calls) {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        if (call.rfind("attachListener ", 0) == 0 || call.rfind("attachGetFunction ", 0) == 0) found.push_back(call);
    }
    return found;
}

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
                                   {"SelectedSourceName", 1, 0}});
        std::vector<std::string> calls = journal.calls();
        EXPECT_EQ(attachments(calls),
                  (std::vector<std::string>{"attachListener Ipv4Address", "attachGetFunction Ipv4Address",
                                            "attachListener CloseConnectionOnStop", "attachGetFunction Resolution",
                                            "attachListener ResetROIOnResolutionChange"}));
        EXPECT_EQ(countOf(calls, "engine.attachListener SelectedSourceName"), 1u);
        EXPECT_TRUE(appearInOrder(calls, {"enginePropertySet", "engine.attachListener SelectedSourceName",
                                          "adaptorPropertySet", "propertyCount", "propertyNames",
                                          "propertyInfo Ipv4Address", "attachListener Ipv4Address",
                                          "attachGetFunction Ipv4Address", "propertyInfo CloseConnectionOnStop",
                                          "attachListener CloseConnectionOnStop"}));
        EXPECT_EQ(countOf(calls, "propertyNames"), 1u);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, EmptyPropertySetIsStillAskedForItsNamesAndTheSourceListenerAttached) {
    testsupport::KnobScope knobs([] {
        standin::Knobs k;
        k.emptyAdaptorPropertySet = true;
        return k;
    }());
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(1);
    std::vector<std::string> calls = journal.calls();

    EXPECT_TRUE(attachments(calls).empty());
    EXPECT_TRUE(callsStartingWith(calls, "propertyInfo").empty());
    EXPECT_TRUE(appearInOrder(calls, {"engine.attachListener SelectedSourceName", "propertyCount", "propertyNames"}));
    EXPECT_EQ(videoInput->postSetListenerCount("SelectedSourceName"), 1);
    EXPECT_EQ(callsStartingWith(calls, "createCriticalSection").size(), 2u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, PropertiesNotSpecificToTheDeviceGetNothingWhateverTheirName) {
    testsupport::KnobScope knobs([] {
        standin::Knobs k;
        k.extraHostProperties = {"Resolution", "Ipv4Address", "CloseConnectionOnStop", "HostLevelSetting"};
        return k;
    }());
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(2);
    std::vector<std::string> calls = journal.calls();

    // The device's own four are wired once each, and the host's look-alikes
    // were looked at but got nothing.
    EXPECT_EQ(attachments(calls),
              (std::vector<std::string>{"attachListener Ipv4Address", "attachGetFunction Ipv4Address",
                                        "attachListener CloseConnectionOnStop", "attachGetFunction Resolution",
                                        "attachListener ResetROIOnResolutionChange"}));
    EXPECT_EQ(countOf(calls, "propertyInfo HostLevelSetting"), 1u);
    EXPECT_EQ(countOf(calls, "propertyInfo Resolution"), 2u);
    expectWiring(*videoInput, {{"HostLevelSetting", 0, 0}});
}

TEST_F(AdaptorTest, NamesAreComparedExactly) {
    const std::vector<std::string> lookAlikes = {"resolution", "RESOLUTION", "Resolution ", " Resolution",
                                                 "Resolutions", "ipv4address", "Ipv4Address2", "IPv4Address"};
    testsupport::KnobScope knobs([&] {
        standin::Knobs k;
        k.extraDeviceSpecificProperties = lookAlikes;
        return k;
    }());
    testsupport::JournalScope journal;
    auto videoInput = host->createVideoInput(1);
    std::vector<std::string> calls = journal.calls();

    for (const auto& name : lookAlikes) {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_EQ(videoInput->postSetListenerCount(name), 1);
        EXPECT_EQ(videoInput->getFunctionCount(name), 0);
        EXPECT_EQ(countOf(calls, "attachListener " + name), 1u);
        EXPECT_EQ(countOf(calls, "attachGetFunction " + name), 0u);
    }
    expectWiring(*videoInput, {{"Ipv4Address", 1, 1}, {"Resolution", 0, 1}});
}
