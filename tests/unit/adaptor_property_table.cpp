// The table of device properties against what the host sees: every row is
// defined as the row says, a new adaptor starts from the values the host
// shows as initial, and a set through the host changes the one settings
// field of its property and no other.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "VisionAdaptor.h"
#include "VisionPropertyTable.h"
#include "VisionSettings.h"

using standin::PropertyDescription;
using testsupport::AdaptorTest;
using Property = vision::VisionPropertyTable::Property;

namespace {

using Values = vision::VisionSettings::Values;

template <typename Enum>
std::string idText(Enum value) {
    return std::to_string(static_cast<std::int64_t>(value));
}

// Where each property that the adaptor keeps lands in its settings, told
// here apart from the table: a text as it is, an enumeration's value by its id.
struct Field {
    const char* property;
    std::string (*read)(const Values&);
};
const Field kFields[] = {
    {"Ipv4Address", [](const Values& v) { return v.ipv4Address; }},
    {"CloseConnectionOnStop", [](const Values& v) { return idText(v.closeConnectionOnStop); }},
    {"ResetROIOnResolutionChange", [](const Values& v) { return idText(v.resetRoiOnResolutionChange); }},
    {"Transport", [](const Values& v) { return idText(v.transport); }},
    {"UserName", [](const Values& v) { return v.userName; }},
    {"Password", [](const Values& v) { return v.password; }},
    {"FrameTimestamp", [](const Values& v) { return idText(v.frameTimestamp); }},
    {"BasicAuthentication", [](const Values& v) { return idText(v.basicAuthentication); }},
    {"FramePacing", [](const Values& v) { return idText(v.framePacing); }},
};

// Every field read, by property name.
std::map<std::string, std::string> fieldsOf(const Values& values) {
    std::map<std::string, std::string> fields;
    for (const Field& field : kFields) fields[field.property] = field.read(values);
    return fields;
}

// How `text`, the host's text of a value, shows in the settings.
std::string storedAs(const PropertyDescription& property, const std::string& text) {
    for (const auto& [name, id] : property.enumValues) {
        if (name == text) return std::to_string(id);
    }
    return text;
}

// A value of each property other than its initial one: the enumerations'
// other values and back, a text that passes the row's check.
std::vector<std::string> otherValues(const PropertyDescription& property) {
    std::vector<std::string> values;
    if (property.kind == PropertyDescription::Kind::Enumeration) {
        for (const auto& [name, id] : property.enumValues) {
            if (name != property.initialValue) values.push_back(name);
        }
        values.push_back(property.initialValue);
    } else {
        values = {property.name == "Ipv4Address" ? "127.0.0.23" : "some text of " + property.name};
    }
    return values;
}

}  // namespace

// So that a property added to the table is added here too.
TEST_F(AdaptorTest, EveryPropertyTheAdaptorKeepsHasAFieldOfThisTest) {
    std::vector<std::string> kept;
    for (const Property& row : vision::VisionPropertyTable::all()) {
        if (row.takesSets()) kept.push_back(row.name());
    }
    std::vector<std::string> known;
    for (const Field& field : kFields) known.push_back(field.property);
    EXPECT_EQ(kept, known);
}

TEST_F(AdaptorTest, TheHostGetsEveryRowAsTheRowSays) {
    for (int deviceId : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(deviceId));
        const std::vector<PropertyDescription> properties = host->deviceProperties(deviceId);
        const vision::VisionPropertyTable::Rows rows = vision::VisionPropertyTable::all();
        ASSERT_EQ(properties.size(), rows.count);
        for (std::size_t i = 0; i < rows.count; ++i) {
            const Property& row = rows.first[i];
            const PropertyDescription& property = properties[i];
            SCOPED_TRACE(row.name());
            EXPECT_EQ(property.name, row.name());
            EXPECT_EQ(property.readOnlyMode, row.readOnlyText());
            if (row.kind() == vision::VisionPropertyTable::Kind::Text) {
                EXPECT_EQ(property.kind, PropertyDescription::Kind::Text);
                EXPECT_EQ(property.initialValue, row.initialText());
                EXPECT_TRUE(property.enumValues.empty());
                continue;
            }
            EXPECT_EQ(property.kind, PropertyDescription::Kind::Enumeration);
            std::vector<std::pair<std::string, std::int64_t>> values;
            for (const auto* value = row.valuesBegin(); value != row.valuesEnd(); ++value)
                values.emplace_back(value->name, value->id);
            EXPECT_EQ(property.enumValues, values);
            EXPECT_EQ(property.initialValue, values.front().first);
        }
    }
}

// The host's initial values are what the user sees before any set; the
// adaptor must already work with them.
TEST_F(AdaptorTest, NewAdaptorStartsFromTheValuesTheHostShowsAsInitial) {
    for (int deviceId : {1, 2}) {
        SCOPED_TRACE("device " + std::to_string(deviceId));
        auto videoInput = host->createVideoInput(deviceId);
        const std::map<std::string, std::string> fields =
            fieldsOf(testsupport::visionAdaptor(*videoInput)->settings().values());
        std::size_t checked = 0;
        for (const PropertyDescription& property : host->deviceProperties(deviceId)) {
            const auto field = fields.find(property.name);
            if (field == fields.end()) continue;
            EXPECT_EQ(field->second, storedAs(property, property.initialValue)) << property.name;
            ++checked;
        }
        EXPECT_EQ(checked, fields.size()) << "a kept property that the host does not show";
    }
}

// A row that stored into another property's field would pass every test of
// its own property that reads the setting back through that same row.
TEST_F(AdaptorTest, EachSetChangesItsOwnSettingAndNoOther) {
    auto videoInput = host->createVideoInput(1);
    const vision::VisionSettings& settings = testsupport::visionAdaptor(*videoInput)->settings();
    for (const PropertyDescription& property : host->deviceProperties(1)) {
        if (fieldsOf(settings.values()).count(property.name) == 0) continue;
        for (const std::string& text : otherValues(property)) {
            SCOPED_TRACE(property.name + " = " + text);
            std::map<std::string, std::string> expected = fieldsOf(settings.values());
            expected[property.name] = storedAs(property, text);
            ASSERT_TRUE(videoInput->setProperty(property.name, text));
            EXPECT_EQ(fieldsOf(settings.values()), expected);
        }
    }
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}

// The look-up the wiring and the listeners make: exact names only.
TEST_F(AdaptorTest, RowsAreFoundByTheirExactNameOnly) {
    for (const Property& row : vision::VisionPropertyTable::all()) EXPECT_EQ(vision::VisionPropertyTable::find(row.name()), &row);
    for (const char* name : {"resolution", "Ipv4address", "Ipv4Address ", "", "SelectedSourceName"})
        EXPECT_EQ(vision::VisionPropertyTable::find(name), nullptr) << "'" << name << "'";
}
