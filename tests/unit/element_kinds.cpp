// The element table against the GStreamer that is installed: each kind's
// factory makes an element that the plug-in knows as that kind and no
// other, from the plugin its row names; and every element that a device's
// description parses into comes from a plugin that the start-up check loads.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "GStreamerSuite.h"
#include "VisionConstants.h"
#include "VisionDevices.h"
#include "VisionElementKinds.h"
#include "VisionElements.h"
#include "VisionGstHolders.h"

namespace vision {

void PrintTo(const ElementKind& kind, std::ostream* os) { *os << kind.factory; }
void PrintTo(const DeviceDescription& device, std::ostream* os) { *os << device.name; }

}  // namespace vision

namespace {

using vision::ElementKind;

// Ours alone: a new element's floating reference, sunk.
vision::ElementRef owned(GstElement* element) {
    return vision::ElementRef(element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
}

std::string pluginOf(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name = factory != nullptr ? gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    return name != nullptr ? name : "";
}

bool registryHasPlugin(const char* name) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    if (plugin == nullptr) return false;
    gst_object_unref(plugin);
    return true;
}

// Whether the plugin a row or the start-up check names provides `element`:
// by its own name, or, where no plugin has that name any more (GStreamer
// 1.22's videoconvert), as the element of that name, which is what the
// start-up check then loads.
bool providedBy(GstElement* element, const char* plugin) {
    if (pluginOf(element) == plugin) return true;
    GstElementFactory* factory = gst_element_get_factory(element);
    return !registryHasPlugin(plugin) && factory != nullptr && g_str_equal(GST_OBJECT_NAME(factory), plugin);
}

class ElementKindTest : public testsupport::GStreamerSuite<testing::TestWithParam<ElementKind>> {};

TEST_P(ElementKindTest, ItsFactoryMakesAnElementKnownAsItFromItsPlugin) {
    const ElementKind& kind = vision::kindOf(GetParam().element);  // the row itself, not the test's copy
    vision::ElementRef element(owned(gst_element_factory_make(kind.factory, nullptr)));
    ASSERT_TRUE(element) << "no factory \"" << kind.factory << "\"";

    EXPECT_EQ(vision::kindOfElement(element.get()), &kind);
    for (const ElementKind& other : vision::ELEMENT_KINDS)
        EXPECT_EQ(vision::elementIs(element.get(), other.element), &other == &kind) << other.factory;
    EXPECT_TRUE(providedBy(element.get(), kind.plugin))
        << kind.factory << " comes from \"" << pluginOf(element.get()) << "\", not \"" << kind.plugin << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, ElementKindTest, testing::ValuesIn(vision::ELEMENT_KINDS),
                         [](const testing::TestParamInfo<ElementKind>& info) {
                             return std::string(info.param.factory);
                         });

class ElementOfNoKindTest : public testsupport::GStreamerSuite<> {};

TEST_F(ElementOfNoKindTest, IsNoneOfThem) {
    vision::ElementRef identity(owned(gst_element_factory_make("identity", nullptr)));
    ASSERT_TRUE(identity);
    EXPECT_EQ(vision::kindOfElement(identity.get()), nullptr);
    for (const ElementKind& kind : vision::ELEMENT_KINDS) EXPECT_FALSE(vision::elementIs(identity.get(), kind.element));
    EXPECT_FALSE(vision::isRtspSource(identity.get()));
}

class DescriptionTest : public testsupport::GStreamerSuite<testing::TestWithParam<vision::DeviceDescription>> {};

// Parsed only, never started: nothing is sent anywhere.
TEST_P(DescriptionTest, EachElementIsOfTheDevicesKindsAndComesFromACheckedPlugin) {
    const vision::DeviceDescription& device = GetParam();
    char description[150];
    std::snprintf(description, sizeof description, device.pipelineTemplate, "127.0.0.1");
    GError* error = nullptr;
    vision::ElementRef parsed(owned(gst_parse_launch(description, &error)));
    ASSERT_TRUE(parsed) << (error != nullptr ? error->message : description);
    g_clear_error(&error);

    std::vector<std::string> kinds;
    vision::forEachElement(parsed.get(), [&](GstElement* element) {
        const ElementKind* kind = vision::kindOfElement(element);
        ASSERT_NE(kind, nullptr) << GST_ELEMENT_NAME(element) << " is of no kind of the table";
        EXPECT_TRUE(kind->devices.has(device.id)) << kind->factory;
        EXPECT_EQ(kind->origin, vision::Origin::Description) << kind->factory;
        const bool checked = std::any_of(vision::PLUGINS_STR.begin(), vision::PLUGINS_STR.end(),
                                         [&](const char* plugin) { return providedBy(element, plugin); });
        EXPECT_TRUE(checked) << kind->factory << " comes from \"" << pluginOf(element)
                             << "\", which the start-up check does not load";
        kinds.push_back(kind->factory);
    });
    std::vector<std::string> expected;
    for (const ElementKind& kind : vision::ELEMENT_KINDS)
        if (kind.origin == vision::Origin::Description && kind.devices.has(device.id)) expected.push_back(kind.factory);
    std::sort(kinds.begin(), kinds.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kinds, expected);
}

INSTANTIATE_TEST_SUITE_P(Devices, DescriptionTest, testing::ValuesIn(vision::DEVICES),
                         [](const testing::TestParamInfo<vision::DeviceDescription>& info) {
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

}  // namespace
