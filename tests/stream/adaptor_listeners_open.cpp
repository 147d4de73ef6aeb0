// Property listeners against a really open device: the "close then reopen"
// warning, address checks while open, the source listener while open and
// while acquiring. What the open and the close do with the settings is among
// the open and close tests. Every device opens on a simulated module on a
// loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "HostKinds.h"
#include "ModuleSim.h"

using testsupport::countOf;
using testsupport::errorLine;
using testsupport::warningLine;

namespace {

// The device number handed to createVideoInput; every test in these listeners' cases opens this
// one.
constexpr int kDepth = 2;
// An upper bound, not a delay: it only has to outlast a slow start of the stream.
constexpr auto kFrameWait = std::chrono::seconds(20);

// The expected line in full, since the tests compare whole lists of lines. Its source is the
// listener, while the two helpers below name the adaptor, so a comparison also tells which of the
// two spoke.
std::string reopenWarning(const std::string& property) {
    return warningLine("VisionPropSetListener:applyValue",
                       "To apply changes to property '" + property + "', close then reopen the connection.");
}

// The text goes between the quotes unchanged, so an empty value or a trailing space must show up
// in the message exactly as it was set.
std::string invalidAddressError(const std::string& text) {
    return errorLine("VisionAdaptor:applyValue", "Invalid IPv4 address '" + text + "'.", true);
}

std::string keepOpenWarning() {
    return warningLine("VisionAdaptor:closeDevice",
                       "Keeping the connection open because property 'CloseConnectionOnStop' is 'Disabled'.");
}

// A module, a host of the kind the parameter names, and one acquisition
// object on the module's address.
class ListenersOnOpenDevice : public testing::TestWithParam<testsupport::HostKindCase> {
protected:
    void SetUp() override {
        kind = std::make_unique<testsupport::HostKindScope>(GetParam());
        sim = std::make_unique<testsupport::ModuleSim>();
        host = std::make_unique<standin::Host>(testsupport::linkedPlugin());
    }
    void TearDown() override {
        host.reset();
        sim.reset();
        kind.reset();
    }

    // The address must be set before the open, which connects to it. Unlimited frames per trigger
    // keep an acquisition from ending by itself, so a running test stays running until it calls
    // stop().
    std::unique_ptr<standin::VideoInput> videoInputOnModule(int device) {
        auto videoInput = host->createVideoInput(device);
        EXPECT_TRUE(videoInput->setProperty("Ipv4Address", sim->address()));
        videoInput->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        return videoInput;
    }

    // Uses EXPECT because the ASSERT macros return nothing and so cannot stand in a function with
    // a result; after a failed open the test goes on with a closed device.
    std::unique_ptr<standin::VideoInput> openOnModule(int device) {
        auto videoInput = videoInputOnModule(device);
        EXPECT_TRUE(videoInput->open());
        EXPECT_TRUE(videoInput->isOpen());
        // Drops whatever the setup and the open logged, so that a test may compare the captured
        // lines without clearing first.
        capture.clear();
        return videoInput;
    }

    std::unique_ptr<testsupport::HostKindScope> kind;
    // Members are destroyed in reverse order: the host goes first, then the module, and the
    // capture outlives both.
    testsupport::MessageCapture capture;
    std::unique_ptr<testsupport::ModuleSim> sim;
    std::unique_ptr<standin::Host> host;
};

}  // namespace

TEST_P(ListenersOnOpenDevice, AddressSetsWhileOpenAreCheckedAndWarnedAbout) {
    auto videoInput = openOnModule(kDepth);
    struct Row {
        std::string value;
        std::vector<std::string> messages;
        std::string readBack;
    };
    const std::string moduleAddress = sim->address();
    const std::string other = testsupport::unusedLoopbackAddress();
    const Row rows[] = {
        {"localhost", {invalidAddressError("localhost")}, moduleAddress},
        {"", {invalidAddressError("")}, moduleAddress},
        {"127.0.0.1 ", {invalidAddressError("127.0.0.1 ")}, moduleAddress},
        {other, {reopenWarning("Ipv4Address")}, other},
        {other, {reopenWarning("Ipv4Address")}, other},
        {"::1", {invalidAddressError("::1")}, other},
        {moduleAddress, {reopenWarning("Ipv4Address")}, moduleAddress},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.value + "'");
        capture.clear();
        // A host whose error call does not return ends the set there: it fails.
        const bool refused = row.messages.front().rfind("error", 0) == 0;
        EXPECT_EQ(videoInput->setProperty("Ipv4Address", row.value), !(refused && GetParam().kind.errorsUnwind));
        EXPECT_EQ(capture.lines(), row.messages);
        EXPECT_EQ(videoInput->getProperty("Ipv4Address"), row.readBack);
    }
    EXPECT_TRUE(videoInput->isOpen());
}

TEST_P(ListenersOnOpenDevice, OtherSetsWhileOpenWarnExceptCloseConnectionOnStop) {
    standin::Knobs k;
    k.extraDeviceSpecificProperties = {"resolution"};
    testsupport::KnobScope knobs(k);
    auto videoInput = openOnModule(kDepth);
    struct Row {
        const char* property;
        const char* value;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        {"CloseConnectionOnStop", "Enabled", {}},
        {"CloseConnectionOnStop", "Enabled", {}},
        {"CloseConnectionOnStop", "Disabled", {}},
        {"ResetROIOnResolutionChange", "Disabled", {reopenWarning("ResetROIOnResolutionChange")}},
        {"ResetROIOnResolutionChange", "Disabled", {reopenWarning("ResetROIOnResolutionChange")}},
        {"FrameTimestamp", "Capture", {reopenWarning("FrameTimestamp")}},
        {"BasicAuthentication", "Allowed", {reopenWarning("BasicAuthentication")}},
        {"Transport", "TCP", {reopenWarning("Transport")}},
        {"UserName", "operator", {reopenWarning("UserName")}},
        {"Password", "pw-open", {reopenWarning("Password")}},
        {"resolution", "anything", {reopenWarning("resolution")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.property) + " = " + row.value);
        capture.clear();
        EXPECT_TRUE(videoInput->setProperty(row.property, row.value));
        EXPECT_EQ(capture.lines(), row.messages);
    }
    EXPECT_EQ(videoInput->getProperty("Resolution"), "480x270");
}

TEST_P(ListenersOnOpenDevice, RefusedAddressKeepsTheConnectionAddressForTheNextOpen) {
    auto videoInput = openOnModule(kDepth);
    videoInput->setProperty("Ipv4Address", "module.local");
    ASSERT_TRUE(videoInput->close());
    ASSERT_FALSE(videoInput->isOpen());
    capture.clear();
    EXPECT_TRUE(videoInput->open());
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}

TEST_P(ListenersOnOpenDevice, AcceptedAddressIsTheOneTheNextOpenUses) {
    auto videoInput = openOnModule(kDepth);
    const std::string nobody = testsupport::unusedLoopbackAddress();
    videoInput->setProperty("Ipv4Address", nobody);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{reopenWarning("Ipv4Address")});
    ASSERT_TRUE(videoInput->close());

    EXPECT_FALSE(videoInput->open()) << "nothing listens on " << nobody;
    ASSERT_TRUE(videoInput->setProperty("Ipv4Address", sim->address()));
    EXPECT_TRUE(videoInput->open());
}

TEST_P(ListenersOnOpenDevice, SourceChangeWhileOpenButIdleRequestsNothing) {
    auto videoInput = openOnModule(kDepth);
    testsupport::JournalScope journal;
    ASSERT_TRUE(videoInput->setProperty("SelectedSourceName", "input1"));
    std::vector<std::string> calls = journal.calls();
    EXPECT_GE(countOf(calls, "deviceIsAcquiring"), 1u) << "the listener asks whether acquisition runs";
    EXPECT_EQ(countOf(calls, "requestStop"), 0u);
    EXPECT_EQ(countOf(calls, "requestStart"), 0u);
    EXPECT_TRUE(videoInput->isOpen());
    EXPECT_FALSE(videoInput->isRunning());
}

TEST_P(ListenersOnOpenDevice, SourceChangeWhileAcquiringRestartsOnce) {
    auto videoInput = openOnModule(kDepth);
    ASSERT_TRUE(videoInput->start());
    ASSERT_TRUE(videoInput->waitForFrames(1, kFrameWait));

    std::vector<std::string> calls;
    {
        testsupport::JournalScope journal;
        ASSERT_TRUE(videoInput->setProperty("SelectedSourceName", "input1"));
        calls = journal.calls();
    }
    EXPECT_EQ(countOf(calls, "requestStop"), 1u);
    EXPECT_EQ(countOf(calls, "requestStart"), 1u);
    EXPECT_TRUE(testsupport::appearInOrder(calls, {"requestStop", "requestStart"}));

    // Still acquiring after the restart, and frames keep coming.
    EXPECT_TRUE(videoInput->isRunning());
    videoInput->takeFrames();
    EXPECT_TRUE(videoInput->waitForFrames(1, kFrameWait));
    EXPECT_TRUE(videoInput->stop());
}

TEST_P(ListenersOnOpenDevice, SetsThatBreakWhileRunningAreRefusedAndChangeNothing) {
    auto videoInput = openOnModule(kDepth);
    ASSERT_TRUE(videoInput->start());
    capture.clear();
    struct Set {
        const char* property;
        std::string value;
        std::string unchanged;
    };
    for (const Set& set :
         {Set{"Ipv4Address", testsupport::unusedLoopbackAddress(), sim->address()}, Set{"CloseConnectionOnStop", "Enabled", "Disabled"},
          Set{"ResetROIOnResolutionChange", "Disabled", "Enabled"}}) {
        SCOPED_TRACE(set.property);
        capture.clear();
        EXPECT_FALSE(videoInput->setProperty(set.property, set.value));
        std::vector<standin::Message> messages = standin::messages();
        ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(capture.lines());
        EXPECT_EQ(messages[0].kind, standin::MessageKind::Error);
        EXPECT_EQ(messages[0].id.rfind("VisionPropSetListener", 0), std::string::npos);
        EXPECT_EQ(videoInput->getProperty(set.property), set.unchanged);
    }
    ASSERT_TRUE(videoInput->stop());
    // CloseConnectionOnStop is still "Disabled" for the adaptor.
    capture.clear();
    EXPECT_FALSE(videoInput->close());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{keepOpenWarning()});
}

namespace {
INSTANTIATE_TEST_SUITE_P(HostKinds, ListenersOnOpenDevice, testing::ValuesIn(testsupport::hostKinds()),
                         testsupport::hostKindTestName);
}  // namespace
