// The device catalogue and the device properties as the host receives them,
// through the stand-in host and through recording catalogue objects of this
// test that log every call the adaptor makes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"

using standin::PropertyDescription;
using testsupport::AdaptorTest;

namespace {

using CallLog = std::vector<std::string>;

class RecordingFormat : public imaqkit::IFormatRecord {
public:
    RecordingFormat(CallLog& log, int id, std::string name) : _log(log), _id(id), _name(std::move(name)) {}
    ~RecordingFormat() override { delete _data; }
    int formatId() const override { return _id; }
    const char* formatName() const override { return _name.c_str(); }
    void attachAdaptorData(imaqkit::IMAQInterface* data) override {
        delete _data;
        _data = data;
        std::ostringstream entry;
        entry << "attachAdaptorData " << _name;
        if (auto* format = dynamic_cast<vision::VisionDeviceFormat*>(data)) {
            entry << " " << format->getFormatWidth() << "x" << format->getFormatHeight() << "x"
                  << format->getFormatNumBands() << " 0x" << std::hex << format->getFormatFrameType();
        } else {
            entry << " (not a VisionDeviceFormat)";
        }
        _log.push_back(entry.str());
    }
    imaqkit::IMAQInterface* adaptorData() const override { return _data; }

private:
    CallLog& _log;
    int _id;
    std::string _name;
    imaqkit::IMAQInterface* _data = nullptr;
};

// Logs what the adaptor does to a device and owns the formats it creates. The plain getters and
// formatByName leave no trace in the log, so the adaptor may call them freely without upsetting an
// expected call list.
class RecordingDevice : public imaqkit::IDeviceInfo {
public:
    RecordingDevice(CallLog& log, int id, std::string name) : _log(log), _id(id), _name(std::move(name)) {}
    int deviceId() const override { return _id; }
    const char* deviceName() const override { return _name.c_str(); }
    void setDeviceOption(bool option) override {
        _log.push_back(std::string("setDeviceOption ") + (option ? "true" : "false"));
    }
    imaqkit::IFormatRecord* createFormat(int formatId, const char* formatName) override {
        _log.push_back("createFormat " + std::to_string(formatId) + " " + formatName);
        // Held by unique_ptr so that the raw pointer returned below stays valid when the vector
        // grows and moves its elements.
        _formats.push_back(std::make_unique<RecordingFormat>(_log, formatId, formatName));
        return _formats.back().get();
    }
    // Only logs: the format has belonged to this device since createFormat, so taking ownership
    // here would free it twice.
    void addFormat(imaqkit::IFormatRecord* format, bool flag) override {
        _log.push_back(std::string("addFormat ") + format->formatName() + (flag ? " true" : " false"));
    }
    // Finds a format from the moment it is created, whether or not addFormat was called. The name
    // is compared by content and must not be null; an unknown name gives nullptr.
    imaqkit::IFormatRecord* formatByName(const char* formatName) const override {
        for (const auto& format : _formats) {
            if (std::string(format->formatName()) == formatName) return format.get();
        }
        return nullptr;
    }

private:
    CallLog& _log;
    int _id;
    std::string _name;
    std::vector<std::unique_ptr<RecordingFormat>> _formats;
};

// Root of the ownership chain: destroying the catalogue frees its devices, they free their
// formats, and those free the attached adaptor data. The allocator check in the catalogue test
// depends on this chain.
class RecordingCatalog : public imaqkit::IHardwareCatalog {
public:
    explicit RecordingCatalog(CallLog& log) : _log(log) {}
    imaqkit::IDeviceInfo* createDevice(int deviceId, const char* deviceName) override {
        _log.push_back("createDevice " + std::to_string(deviceId) + " " + deviceName);
        _devices.push_back(std::make_unique<RecordingDevice>(_log, deviceId, deviceName));
        return _devices.back().get();
    }
    // Logs the listing without taking the pointer, because createDevice already stored the device
    // in _devices.
    void addDevice(imaqkit::IDeviceInfo* device) override {
        _log.push_back(std::string("addDevice ") + device->deviceName());
    }

private:
    CallLog& _log;
    std::vector<std::unique_ptr<RecordingDevice>> _devices;
};

// Handles are small numbers, so the log shows which property each call is about.
class RecordingBuilder : public imaqkit::IPropertyBuilder {
public:
    explicit RecordingBuilder(CallLog& log) : _log(log) {}
    // The initial value is put in quotes so that an empty one is still visible in the log, as ''.
    imaqkit::PropertyHandle newStringProperty(const char* name, const char* initialValue) override {
        return add("newStringProperty " + std::string(name) + " '" + initialValue + "'");
    }
    // An enumeration is born with its first value, so that value appears in the creation entry and
    // not as an appendEnumValue call.
    imaqkit::PropertyHandle newEnumProperty(const char* name, const char* firstValueName,
                                            std::int64_t firstValueId) override {
        return add("newEnumProperty " + std::string(name) + " " + firstValueName + " " + std::to_string(firstValueId));
    }
    void appendEnumValue(imaqkit::PropertyHandle property, const char* valueName, std::int64_t valueId) override {
        _log.push_back("appendEnumValue #" + number(property) + " " + valueName + " " + std::to_string(valueId));
    }
    void setReadOnlyMode(imaqkit::PropertyHandle property, const char* mode) override {
        _log.push_back("setReadOnlyMode #" + number(property) + " " + mode);
    }
    void registerProperty(imaqkit::PropertyHandle property) override {
        _log.push_back("registerProperty #" + number(property));
    }

private:
    // Numbers the new property and disguises the number as a handle. Counting starts at 1, so no
    // handle is null, and the fifth property created is logged with "-> #5". The handle points at
    // nothing and must not be dereferenced; number() turns it back into its digits.
    imaqkit::PropertyHandle add(const std::string& entry) {
        ++_count;
        _log.push_back(entry + " -> #" + std::to_string(_count));
        return reinterpret_cast<imaqkit::PropertyHandle>(static_cast<std::uintptr_t>(_count));
    }
    static std::string number(imaqkit::PropertyHandle handle) {
        return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
    }
    CallLog& _log;
    int _count = 0;
};

// Logs into the same list as the builder, so source and property calls of one run can be checked
// together.
class RecordingSources : public imaqkit::ISourceCatalog {
public:
    explicit RecordingSources(CallLog& log) : _log(log) {}
    void addSource(const char* sourceName, int sourceId) override {
        _log.push_back("addSource " + std::string(sourceName) + " " + std::to_string(sourceId));
    }

private:
    CallLog& _log;
};

// Tells whether the text is a dotted IPv4 address from one of the three private ranges. Text that
// inet_pton can't parse is simply not private.
bool isPrivateIPv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    // Host byte order puts the first octet in the top bits, which the shifts below rely on.
    std::uint32_t value = ntohl(address.s_addr);
    return (value >> 24) == 10 || (value >> 20) == ((172u << 4) | 1u) || (value >> 16) == ((192u << 8) | 168u);
}

// Each property's moves (create, further values, mode, register), in the
// order of definition, for a given initial address.
std::vector<CallLog> propertyMoves(const std::string& address) {
    return {
        {"newStringProperty Ipv4Address '" + address + "' -> #1", "setReadOnlyMode #1 whileRunning",
         "registerProperty #1"},
        {"newEnumProperty CloseConnectionOnStop Disabled 0 -> #2", "appendEnumValue #2 Enabled 1",
         "setReadOnlyMode #2 whileRunning", "registerProperty #2"},
        {"newStringProperty Resolution '' -> #3", "setReadOnlyMode #3 always", "registerProperty #3"},
        {"newEnumProperty ResetROIOnResolutionChange Enabled 1 -> #4", "appendEnumValue #4 Disabled 0",
         "setReadOnlyMode #4 whileRunning", "registerProperty #4"},
        {"newEnumProperty Transport Automatic 0 -> #5", "appendEnumValue #5 UDP 1", "appendEnumValue #5 TCP 2",
         "setReadOnlyMode #5 whileRunning", "registerProperty #5"},
        {"newStringProperty UserName '' -> #6", "setReadOnlyMode #6 whileRunning", "registerProperty #6"},
        {"newStringProperty Password '' -> #7", "setReadOnlyMode #7 whileRunning", "registerProperty #7"},
        {"newEnumProperty FrameTimestamp Delivery 0 -> #8", "appendEnumValue #8 Capture 1",
         "setReadOnlyMode #8 whileRunning", "registerProperty #8"},
        {"newEnumProperty BasicAuthentication Refused 0 -> #9", "appendEnumValue #9 Allowed 1",
         "setReadOnlyMode #9 whileRunning", "registerProperty #9"},
        {"newEnumProperty FramePacing Arrival 0 -> #10", "appendEnumValue #10 PipelineClock 1",
         "setReadOnlyMode #10 whileRunning", "registerProperty #10"},
    };
}

// What was called and how often, whatever the order.
CallLog sorted(CallLog log) {
    // The log is taken by value, so sorting leaves the caller's copy in its recorded order.
    std::sort(log.begin(), log.end());
    return log;
}

// The host lists properties in the order they were made, and a property is
// the device's, with its values and mode, once registered: each property's
// moves in order, the properties in the table's order, nothing else about
// them and each call once. `others` are the calls beside the properties.
void expectPropertyCalls(const CallLog& log, const std::string& address, const CallLog& others) {
    // Three checks work together. Each property's own moves must come in order, the creations must
    // follow the table, and the sorted comparison at the end catches extra, missing and repeated
    // calls. Moves of different properties may interleave, so creating several properties first
    // and registering them later would still pass.
    CallLog expected = others;
    CallLog creations;
    for (const CallLog& moves : propertyMoves(address)) {
        SCOPED_TRACE(moves.front());
        EXPECT_TRUE(testsupport::appearInOrder(log, moves));
        expected.insert(expected.end(), moves.begin(), moves.end());
        creations.push_back(moves.front());
    }
    EXPECT_TRUE(testsupport::appearInOrder(log, creations));
    EXPECT_EQ(sorted(log), sorted(expected));
}

// Reads the address from the first property of device 1, so the tests need no copy of it. With no
// properties the result is empty, which avoids front() on an empty vector and lets the caller's
// comparisons fail instead.
std::string factoryAddress(standin::Host& host) {
    auto properties = host.deviceProperties(1);
    return properties.empty() ? std::string() : properties.front().initialValue;
}

}  // namespace

TEST_F(AdaptorTest, CatalogueListsTheTwoDevicesWithOneFormatEach) {
    struct Row {
        int id;
        const char* device;
        const char* format;
        int width, height, bands;
        unsigned frameType;
    };
    const Row rows[] = {{1, "Color Device", "RGB24", 1920, 1080, 3, 0x01030000u},
                        {2, "Depth Device", "MONO16", 480, 270, 1, 0x11010004u}};

    auto devices = host->devices();
    ASSERT_EQ(devices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Row& row = rows[i];
        const standin::DeviceSummary& device = devices[i];
        SCOPED_TRACE(row.device);
        EXPECT_EQ(device.id, row.id);
        EXPECT_EQ(device.name, row.device);
        EXPECT_FALSE(device.deviceOption);
        ASSERT_EQ(device.formats.size(), 1u);
        const standin::FormatSummary& format = device.formats[0];
        EXPECT_EQ(format.id, 0);
        EXPECT_EQ(format.name, row.format);
        EXPECT_TRUE(format.flag);
        auto* record = dynamic_cast<vision::VisionDeviceFormat*>(format.adaptorData);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->getFormatWidth(), row.width);
        EXPECT_EQ(record->getFormatHeight(), row.height);
        EXPECT_EQ(record->getFormatNumBands(), row.bands);
        EXPECT_EQ(static_cast<unsigned>(record->getFormatFrameType()), row.frameType);
    }
}

TEST_F(AdaptorTest, CatalogueAddsEachFormatAndDeviceWholeWithItsRecordAttached) {
    // Baseline for the leak check, taken before the catalogue asks for its first block.
    standin::AllocatorStats start = standin::allocatorStats();
    CallLog log;
    {
        // The inner scope destroys the catalogue, and with it the attached records, before the
        // allocator is read again. The log is declared outside because it is still needed then.
        RecordingCatalog catalog(log);
        host->library().getAvailHW(&catalog);
    }
    // A format is whole, its record attached with the catalogue's values,
    // before it is added; a device is whole before it is listed, colour first.
    const CallLog color{"createDevice 1 Color Device", "createFormat 0 RGB24",
                        "attachAdaptorData RGB24 1920x1080x3 0x1030000", "addFormat RGB24 true",
                        "addDevice Color Device"};
    const CallLog depth{"createDevice 2 Depth Device", "createFormat 0 MONO16",
                        "attachAdaptorData MONO16 480x270x1 0x11010004", "addFormat MONO16 true",
                        "addDevice Depth Device"};
    EXPECT_TRUE(testsupport::appearInOrder(log, color));
    EXPECT_TRUE(testsupport::appearInOrder(log, depth));
    EXPECT_TRUE(testsupport::appearInOrder(log, {"addDevice Color Device", "addDevice Depth Device"}));
    CallLog expected = color;
    expected.insert(expected.end(), depth.begin(), depth.end());
    // The option calls are expected once per device but in no particular place, so they join only
    // the sorted comparison and not the ordered lists above.
    expected.insert(expected.end(), {"setDeviceOption false", "setDeviceOption false"});
    EXPECT_EQ(sorted(log), sorted(expected)) << "each call once, and nothing else";
    EXPECT_TRUE(capture.lines().empty());
    standin::AllocatorStats end = standin::allocatorStats();
    EXPECT_EQ(end.liveBlocks, start.liveBlocks) << "the records went with the catalogue that owned them";
    EXPECT_EQ(end.badFrees, start.badFrees);
}

TEST_F(AdaptorTest, BothDevicesGetTheSourceAndEveryPropertyAsDefined) {
    const std::string address = factoryAddress(*host);
    EXPECT_TRUE(isPrivateIPv4(address)) << "factory-default address '" << address << "'";

    using Kind = PropertyDescription::Kind;
    for (int deviceId : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(deviceId));
        auto properties = host->deviceProperties(deviceId);
        ASSERT_EQ(properties.size(), 10u);
        struct Expected {
            const char* name;
            Kind kind;
            std::string initial;
            std::vector<std::pair<std::string, std::int64_t>> values;
            const char* mode;
        };
        const Expected expected[] = {
            {"Ipv4Address", Kind::Text, address, {}, "whileRunning"},
            {"CloseConnectionOnStop", Kind::Enumeration, "Disabled", {{"Disabled", 0}, {"Enabled", 1}}, "whileRunning"},
            {"Resolution", Kind::Text, "", {}, "always"},
            {"ResetROIOnResolutionChange",
             Kind::Enumeration,
             "Enabled",
             {{"Enabled", 1}, {"Disabled", 0}},
             "whileRunning"},
            {"Transport", Kind::Enumeration, "Automatic", {{"Automatic", 0}, {"UDP", 1}, {"TCP", 2}}, "whileRunning"},
            {"UserName", Kind::Text, "", {}, "whileRunning"},
            {"Password", Kind::Text, "", {}, "whileRunning"},
            {"FrameTimestamp", Kind::Enumeration, "Delivery", {{"Delivery", 0}, {"Capture", 1}}, "whileRunning"},
            {"BasicAuthentication", Kind::Enumeration, "Refused", {{"Refused", 0}, {"Allowed", 1}}, "whileRunning"},
            {"FramePacing", Kind::Enumeration, "Arrival", {{"Arrival", 0}, {"PipelineClock", 1}}, "whileRunning"},
        };
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(properties[i].name, expected[i].name);
            EXPECT_EQ(properties[i].kind, expected[i].kind);
            EXPECT_EQ(properties[i].initialValue, expected[i].initial);
            EXPECT_EQ(properties[i].enumValues, expected[i].values);
            EXPECT_EQ(properties[i].readOnlyMode, expected[i].mode);
        }
        auto sources = host->deviceSources(deviceId);
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].name, "input1");
        EXPECT_EQ(sources[0].id, 1);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, PropertiesAreDefinedMoveByMoveWhateverTheSecondArgument) {
    const std::string address = factoryAddress(*host);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // let the compiler deduce it.
    for (const char* second : {static_cast<const char*>(nullptr), "RGB24", "anything"}) {
        SCOPED_TRACE(second ? second : "(null)");
        CallLog log;
        // A new builder for each pass restarts the numbering at #1, as propertyMoves expects.
        RecordingBuilder builder(log);
        RecordingSources sources(log);
        host->library().getDeviceAttributes(host->deviceInfo(1), second, &builder, &sources);
        expectPropertyCalls(log, address, {"addSource input1 1"});
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AdaptorTest, UnknownDeviceIsReportedAndStillGetsEveryPropertyButNoSource) {
    const std::string address = factoryAddress(*host);
    // The ids just above and just below the known 1 and 2, and a negative one.
    for (int unknownId : {3, 0, -1}) {
        SCOPED_TRACE("device id " + std::to_string(unknownId));
        // Exactly one error line is expected per id, so the lines of the previous pass must go
        // first.
        capture.clear();
        CallLog log;
        // Shares the log with the builder, so creating a format on the unknown device or setting
        // its option would break the exact call list.
        RecordingDevice device(log, unknownId, "Ghost Device");
        RecordingBuilder builder(log);
        RecordingSources sources(log);
        host->library().getDeviceAttributes(&device, "RGB24", &builder, &sources);

        // With no other calls allowed beside the properties, an addSource entry fails the
        // comparison.
        expectPropertyCalls(log, address, {});
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{testsupport::errorLine(
                      "imaq:vision:devicenotfound", "Unable to find the image acquisition device.", false)}));
    }
}
