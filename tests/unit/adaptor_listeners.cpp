// Property listeners on a device that is not open: address validation, what
// the read-backs produce, refused sets, and the source listener. The cases
// that need an open or acquiring device are among the stream tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "VisionConstants.h"
#include "VisionPropListeners.h"

using testsupport::AdaptorTest;
using testsupport::countOf;
using testsupport::errorLine;

namespace {

// The text is quoted in full, so blanks at either end and a 300-character input must appear
// unshortened in the message.
std::string invalidAddressLine(const std::string& text) {
    return errorLine("VisionAdaptor:applyValue", "Invalid IPv4 address '" + text + "'.", true);
}

// A property as a host other than the stand-in might describe it.
class PlainPropInfo : public imaqkit::IPropInfo {
public:
    // Name and storage type are chosen freely, so a test can pair them in ways the adaptor's own
    // definitions do not, such as "Resolution" with an integer type.
    PlainPropInfo(std::string name, int storage) : _name(std::move(name)), _storage(storage) {}
    const char* propertyName() const override { return _name.c_str(); }
    int storageType() const override { return _storage; }
    bool isDeviceSpecific() const override { return true; }

private:
    std::string _name;
    int _storage;
};

// Fetches the description that the host itself holds for this input's property, for tests that
// call a listener directly. Callers check the result for null before using it.
imaqkit::IPropInfo* hostPropInfo(standin::VideoInput& videoInput, const char* name) {
    return videoInput.manager()->engine()->adaptorPropertySet()->propertyInfo(name);
}

// Host names, blanks around the address, IPv6 forms, too few or too many parts, parts out of
// range, hexadecimal and leading zeros, and trailing port or prefix. Some, such as "127.1" and
// "0x7f.0.0.1", are accepted by looser parsers like inet_aton. The last two entries have 300 and
// 49 characters, far beyond the 15 of the longest dotted address.
const std::vector<std::string> kInvalidAddresses = {
    "localhost",
    "camera.local",
    " 127.0.0.1",
    "127.0.0.1 ",
    "127.0.0.1\t",
    "",
    "::1",
    "::ffff:127.0.0.1",
    "127.0.0",
    "127.1",
    "127.0.0.1.",
    "127..0.1",
    "256.1.1.1",
    "127.0.0.256",
    "127.0.0.-1",
    "1.2.3.4.5",
    "0x7f.0.0.1",
    "127.0.0.01",
    "0127.0.0.1",
    "127.000.000.001",
    "127.0.0.1:554",
    "127.0.0.1/8",
    "+127.0.0.1",
    "127.0.0.1a",
    std::string(300, '1'),
    "127.0.0.1" + std::string(40, ' '),
};

// The check is about form, not use: network, broadcast and all-zero addresses are accepted too.
const std::vector<std::string> kValidAddresses = {"127.0.0.1",   "127.0.0.0", "127.255.255.255", "127.10.20.30",
                                                  "127.0.0.254", "0.0.0.0",   "255.255.255.255"};

// Keeps trace output short. Text over 40 characters is cut to 37 plus "...", and the count still
// gives the real length, so the 300 ones read as 37 ones, dots and "(300 chars)".
std::string printable(const std::string& text) {
    std::string shown = text.size() > 40 ? text.substr(0, 37) + "..." : text;
    return "'" + shown + "' (" + std::to_string(text.size()) + " chars)";
}

}  // namespace

TEST_F(AdaptorTest, NewAdaptorUsesTheFactoryDefaultAddress) {
    auto videoInput = host->createVideoInput(1);
    // The live adaptor and the catalogue's initial value are checked against one constant; if they
    // differed, the host would advertise an address other than the one in use.
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), vision::FACTORY_DEFAULT_IPV4_ADDRESS);
    EXPECT_EQ(host->deviceProperties(1).at(0).initialValue, vision::FACTORY_DEFAULT_IPV4_ADDRESS);
}

TEST_F(AdaptorTest, InvalidAddressesAreRefusedWithOneErrorAndTheAddressKept) {
    auto videoInput = host->createVideoInput(1);
    // Starts from an address that is not the factory default, so a refusal that fell back to the
    // default would be noticed.
    ASSERT_TRUE(videoInput->setProperty("Ipv4Address", "127.0.0.7"));
    for (const auto& text : kInvalidAddresses) {
        SCOPED_TRACE(printable(text));
        capture.clear();
        // The host's return value is left unchecked here; the refusal is judged by the single
        // message and by the address read back.
        videoInput->setProperty("Ipv4Address", text);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{invalidAddressLine(text)});
        EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.7");
    }
}

TEST_F(AdaptorTest, ValidAddressesAreStoredExactlyWithoutAMessage) {
    for (int device : {1, 2}) {
        auto videoInput = host->createVideoInput(device);
        for (const auto& text : kValidAddresses) {
            SCOPED_TRACE(text + " on device " + std::to_string(device));
            capture.clear();
            ASSERT_TRUE(videoInput->setProperty("Ipv4Address", text));
            EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
            // Compared as text, so an address that was parsed and written out again in another
            // form would fail.
            EXPECT_EQ(videoInput->getProperty("Ipv4Address"), text);
        }
    }
}

TEST_F(AdaptorTest, AddressCheckAcceptsOnlyDottedDecimal) {
    auto videoInput = host->createVideoInput(1);
    vision::VisionPropSetListener listener(testsupport::visionAdaptor(*videoInput)->listenerLink());
    for (const auto& text : kInvalidAddresses) EXPECT_FALSE(listener.isValidIPv4(text)) << printable(text);
    for (const auto& text : kValidAddresses) EXPECT_TRUE(listener.isValidIPv4(text)) << printable(text);
}

TEST_F(AdaptorTest, SettingsWhileClosedDrawNoMessage) {
    standin::Knobs k;
    k.extraDeviceSpecificProperties = {"resolution"};
    testsupport::KnobScope knobs(k);
    auto videoInput = host->createVideoInput(2);
    struct Set {
        const char* property;
        const char* value;
    };
    for (const Set& set : {Set{"CloseConnectionOnStop", "Enabled"}, Set{"CloseConnectionOnStop", "Disabled"},
                           Set{"ResetROIOnResolutionChange", "Disabled"}, Set{"ResetROIOnResolutionChange", "Enabled"},
                           Set{"Ipv4Address", "127.0.0.3"}, Set{"resolution", "1x1"}, Set{"FrameTimestamp", "Delivery"},
                           Set{"FrameTimestamp", "Capture"}}) {
        SCOPED_TRACE(std::string(set.property) + " = " + set.value);
        EXPECT_TRUE(videoInput->setProperty(set.property, set.value));
        EXPECT_EQ(videoInput->getProperty(set.property), set.value);
    }
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
    // The look-alike went to no setting of the adaptor.
    EXPECT_EQ(videoInput->getProperty("Resolution"), "480x270");
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.3");
    const vision::VisionSettings::Values settings = testsupport::visionAdaptor(*videoInput)->settings().values();
    EXPECT_EQ(settings.frameTimestamp, vision::FrameTimestamp::Capture);
    EXPECT_EQ(settings.resetRoiOnResolutionChange, vision::ResetRoiOnResolutionChange::Enabled);
}

// A size read back cut short would be taken for another size: 65535 x 65535
// must not read as 65535 x 655.
TEST_F(AdaptorTest, ResolutionReadsWidthThenHeightWhole) {
    struct Row {
        int device;
        int width, height;
        const char* text;
    };
    const Row rows[] = {
        {1, 1920, 1080, "1920x1080"},
        {2, 480, 270, "480x270"},
        {2, 1, 2, "1x2"},
        {1, 1234, 5678, "1234x5678"},
        {1, 12345, 1234, "12345x1234"},
        {1, 16384, 8192, "16384x8192"},
        {2, 65535, 65535, "65535x65535"},
        {1, 0, 0, "0x0"},
        {2, -1, -20, "-1x-20"},
        {1, 2147483647, 1, "2147483647x1"},
        {2, 2147483647, -2147483647 - 1, "2147483647x-2147483648"},
    };
    auto color = host->createVideoInput(1);
    auto depth = host->createVideoInput(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        vision::VisionDeviceFormat* record = testsupport::visionFormat(*host, row.device, row.device == 1 ? "RGB24" : "MONO16");
        ASSERT_NE(record, nullptr);
        record->setFormatWidth(row.width);
        record->setFormatHeight(row.height);
        EXPECT_EQ((row.device == 1 ? color : depth)->getProperty("Resolution"), row.text);
    }
    EXPECT_TRUE(capture.lines().empty());
}

// A read-back the host asks for: device, property, the address set first
// (empty: none), and the text every read gives.
struct ReadBackCase {
    // Also becomes the test's name suffix, so it must be unique and free of blanks and
    // punctuation.
    const char* name;
    int device;
    const char* property;
    const char* address;
    std::string text;
};

// Lets a failing case be printed by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadBackCase& c) { return out << c.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class ReadBack : public AdaptorTest, public testing::WithParamInterface<ReadBackCase> {};

// The host owns and frees what a get function returns, so every read must be
// a block of the host's allocator of its own: one shared buffer would be
// freed twice, one kept back would leak.
TEST_P(ReadBack, EveryReadIsANewBlockOfTheHostAllocatorThatTheHostFrees) {
    const ReadBackCase& c = GetParam();
    auto videoInput = host->createVideoInput(c.device);
    if (*c.address != '\0') {
        ASSERT_TRUE(videoInput->setProperty("Ipv4Address", c.address));
    }
    imaqkit::IPropInfo* info = hostPropInfo(*videoInput, c.property);
    ASSERT_NE(info, nullptr);

    vision::VisionPropGetListener getter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    standin::AllocatorStats start = standin::allocatorStats();
    char* first = nullptr;
    char* second = nullptr;
    getter.getValue(info, &first);
    getter.getValue(info, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, c.text.c_str());
    EXPECT_STREQ(second, c.text.c_str());
    EXPECT_EQ(standin::allocatorStats().liveBlocks, start.liveBlocks + 2);
    imaqkit::imaqfree(first);
    imaqkit::imaqfree(second);
    EXPECT_EQ(standin::allocatorStats().liveBlocks, start.liveBlocks);

    // The same through the host, which frees each value once it has it.
    constexpr int kReads = 20;
    start = standin::allocatorStats();
    for (int i = 0; i < kReads; ++i) ASSERT_EQ(videoInput->getProperty(c.property), c.text);
    standin::AllocatorStats end = standin::allocatorStats();
    EXPECT_GE(end.allocations - start.allocations, kReads);
    EXPECT_EQ(end.liveBlocks, start.liveBlocks);
    EXPECT_EQ(end.badFrees, start.badFrees);
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    testing::Values(ReadBackCase{"ColorResolution", 1, "Resolution", "", "1920x1080"},
                    ReadBackCase{"ColorFactoryAddress", 1, "Ipv4Address", "", vision::FACTORY_DEFAULT_IPV4_ADDRESS},
                    ReadBackCase{"DepthResolution", 2, "Resolution", "", "480x270"},
                    ReadBackCase{"DepthLongestAddress", 2, "Ipv4Address", "127.255.255.255", "127.255.255.255"}),
    [](const testing::TestParamInfo<ReadBackCase>& info) { return std::string(info.param.name); });

TEST_F(AdaptorTest, GetFunctionWritesNothingForOtherKindsOrNames) {
    auto videoInput = host->createVideoInput(1);
    vision::VisionPropGetListener getter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    struct Row {
        const char* property;
        int storage;
    };
    for (const Row& row :
         {Row{"Resolution", imaqkit::storagetypes::INT64}, Row{"Ipv4Address", imaqkit::storagetypes::DOUBLE},
          Row{"Ipv4Address", imaqkit::storagetypes::INT32}, Row{"resolution", imaqkit::storagetypes::STRING},
          Row{"CloseConnectionOnStop", imaqkit::storagetypes::STRING}}) {
        SCOPED_TRACE(std::string(row.property) + " kind " + std::to_string(row.storage));
        PlainPropInfo info(row.property, row.storage);
        char sentinel[] = "untouched";
        char* value = sentinel;
        standin::AllocatorStats start = standin::allocatorStats();
        getter.getValue(&info, &value);
        EXPECT_EQ(value, sentinel);
        EXPECT_EQ(standin::allocatorStats().allocations, start.allocations);
    }
}

TEST_F(AdaptorTest, LongestValidAddressReadsBackWhole) {
    auto videoInput = host->createVideoInput(1);
    vision::VisionPropSetListener setter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    vision::VisionPropGetListener getter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    PlainPropInfo info("Ipv4Address", imaqkit::storagetypes::STRING);
    char address[] = "255.255.255.255";
    setter.notify(&info, address);
    char* value = nullptr;
    getter.getValue(&info, &value);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "255.255.255.255");
    imaqkit::imaqfree(value);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, NotificationWithoutAValueRecordsAndAppliesNothing) {
    auto videoInput = host->createVideoInput(1);
    ASSERT_TRUE(videoInput->setProperty("Ipv4Address", "127.0.0.9"));
    capture.clear();
    vision::VisionPropSetListener setter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    imaqkit::IPropInfo* info = hostPropInfo(*videoInput, "Ipv4Address");
    ASSERT_NE(info, nullptr);

    // Applied, the empty text that a new listener holds would be refused.
    setter.notify(info, nullptr);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.9");

    // What was recorded last is what applyValue works on.
    char text[] = "127.0.0.11";
    setter.notify(info, text);
    std::strcpy(text, "bad");
    setter.notify(info, nullptr);
    setter.applyValue();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.11");
}

TEST_F(AdaptorTest, RefusedSetsChangeNothing) {
    auto videoInput = host->createVideoInput(1);
    ASSERT_TRUE(videoInput->setProperty("Ipv4Address", "127.0.0.12"));
    capture.clear();
    struct Set {
        const char* property;
        const char* value;
        // What the property reads before and after the refused set: the resolution of device 1 or
        // the enumeration's initial value.
        const char* unchanged;
    };
    // Covers sets of the read-only property, names in the wrong case, an id given in place of a
    // name, empty text, an unknown name and a trailing blank.
    for (const Set& set :
         {Set{"Resolution", "640x480", "1920x1080"}, Set{"Resolution", "", "1920x1080"},
          Set{"CloseConnectionOnStop", "enabled", "Disabled"}, Set{"CloseConnectionOnStop", "1", "Disabled"},
          Set{"CloseConnectionOnStop", "", "Disabled"}, Set{"ResetROIOnResolutionChange", "Off", "Enabled"},
          Set{"ResetROIOnResolutionChange", "Enabled ", "Enabled"}, Set{"FrameTimestamp", "capture", "Delivery"},
          Set{"FrameTimestamp", "1", "Delivery"}}) {
        SCOPED_TRACE(std::string(set.property) + " = '" + set.value + "'");
        capture.clear();
        EXPECT_FALSE(videoInput->setProperty(set.property, set.value));
        // The raw messages are needed here, because kind and id are checked separately and the
        // wording is left open except for the property name.
        std::vector<standin::Message> messages = standin::messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, standin::MessageKind::Error);
        EXPECT_NE(messages[0].text.find(set.property), std::string::npos) << messages[0].text;
        // Searching backwards from position 0 tests for a prefix only, so npos means that the id
        // does not start with "VisionAdaptor".
        EXPECT_EQ(messages[0].id.rfind("VisionAdaptor", 0), std::string::npos) << "refused before any listener";
        EXPECT_EQ(videoInput->getProperty(set.property), set.unchanged);
    }
    EXPECT_EQ(videoInput->getProperty("Ipv4Address"), "127.0.0.12");
}

TEST_F(AdaptorTest, SourceChangeWhileClosedRequestsNothing) {
    auto videoInput = host->createVideoInput(1);
    // Opened after the input is created, so that calls made during creation don't count.
    testsupport::JournalScope journal;
    ASSERT_TRUE(videoInput->setProperty("SelectedSourceName", "input1"));
    std::vector<std::string> calls = journal.calls();
    EXPECT_GE(countOf(calls, "deviceIsOpen"), 1u) << "the listener asks whether the device is open";
    EXPECT_EQ(countOf(calls, "requestStop"), 0u);
    EXPECT_EQ(countOf(calls, "requestStart"), 0u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, SourceNotificationWithoutAValueAsksNothing) {
    auto videoInput = host->createVideoInput(1);
    vision::VisionSourceListener listener(testsupport::visionAdaptor(*videoInput)->listenerLink());
    testsupport::JournalScope journal;
    listener.notify(nullptr, nullptr);
    EXPECT_TRUE(journal.calls().empty()) << testing::PrintToString(journal.calls());
}
