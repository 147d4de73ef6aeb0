// The library's five entry points: GStreamer start-up checks, the device
// catalogue, device properties and adaptor creation.
#include <gst/gst.h>

#include <cstdio>
#include <new>

#include "VisionAdaptor.h"
#include "VisionConstants.h"
#include "VisionDebug.h"
#include "VisionDeviceFormat.h"
#include "VisionDevices.h"
#include "VisionPropertyTable.h"
#include "VisionVersionCheck.h"
#include "imaqkit.h"

namespace vision {
namespace {

#if defined(_WIN32)
constexpr const char* PLUGIN_MISSING_FORMAT =
    "%s: Plugin '%s' not found, please make sure to have these installed: 'GStreamer 1.0 system plugins', "
    "'GStreamer 1.0 libav wrapper'.";
#else
constexpr const char* PLUGIN_MISSING_FORMAT =
    "%s: Plugin '%s' not found, please make sure to have these installed: 'gstreamer1.0-plugins-base', "
    "'gstreamer1.0-plugins-good', 'gstreamer1.0-libav'.";
#endif

void warnIfOldGstreamer() {
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    warnAboutOldGstVersion(major, minor, micro, WINDOWS_BUILD);
}

// Leaves GStreamer alone when the host process has already set it up.
void initializeGstreamerOnce() {
    if (gst_is_initialized()) return;
    char failure[128] = {0};
    GError* error = nullptr;
    gst_debug_set_default_threshold(GST_LEVEL_ERROR);
    if (gst_init_check(nullptr, nullptr, &error)) return;
    if (error != nullptr) {
        std::snprintf(failure, sizeof failure, "%s", error->message);
        g_error_free(error);
    } else {
        std::snprintf(failure, sizeof failure, "%s", "Unknown error occurred");
    }
    imaqkit::adaptorError(nullptr, GSTREAMER_NOT_OK_ID, "%s: Unable to initialize GStreamer: %s.",
                          DRIVER_DESCRIPTION, failure);
}

// Looked up in GStreamer's registry, which records every plugin it found
// and whether it loaded when the registry was scanned, without loading
// anything here: loading "libav" maps the whole H.264 decoder and its
// libraries (some 150 shared objects, 37 MB) into every process, also into
// one that opens only the depth device. A plugin loads when its first
// element is made, on the open that needs it.
bool pluginInstalled(GstRegistry* registry, const char* name) {
    GstPlugin* plugin = gst_registry_find_plugin(registry, name);
    if (plugin == nullptr) return false;
    const bool loads = !GST_OBJECT_FLAG_IS_SET(plugin, GST_PLUGIN_FLAG_BLACKLISTED);
    gst_object_unref(plugin);
    return loads;
}

// GStreamer 1.22 moved the videoconvert element out of the plugin of that
// name into "videoconvertscale". What the pipelines need is the element, so
// a plugin name that is also the name of an installed element counts as
// present; anything else would report a missing plugin on every start.
bool elementOfPluginNameInstalled(GstRegistry* registry, const char* name) {
    GstPluginFeature* feature = gst_registry_find_feature(registry, name, GST_TYPE_ELEMENT_FACTORY);
    if (feature == nullptr) return false;
    const gchar* pluginName = gst_plugin_feature_get_plugin_name(feature);
    const bool installed = pluginName != nullptr && pluginInstalled(registry, pluginName);
    gst_object_unref(feature);
    return installed;
}

void checkPlugins() {
    GstRegistry* registry = gst_registry_get();  // GStreamer's own; not ours to release
    for (const char* name : PLUGINS_STR) {
        if (pluginInstalled(registry, name) || elementOfPluginNameInstalled(registry, name)) continue;
        imaqkit::adaptorError(nullptr, GSTREAMER_NOT_OK_ID, PLUGIN_MISSING_FORMAT, DRIVER_DESCRIPTION, name);
    }
}

void addDevice(imaqkit::IHardwareCatalog* catalog, const DeviceDescription& entry) {
    imaqkit::IDeviceInfo* device = catalog->createDevice(entry.id, entry.name);
    device->setDeviceOption(false);
    imaqkit::IFormatRecord* format = device->createFormat(entry.formatId, entry.formatName);
    VisionDeviceFormat* record = new VisionDeviceFormat();  // host allocator, through IMAQInterface
    record->setFormatWidth(entry.width);
    record->setFormatHeight(entry.height);
    record->setFormatNumBands(entry.bands);
    record->setFormatFrameType(entry.frameType);
    format->attachAdaptorData(record);
    device->addFormat(format, true);
    catalog->addDevice(device);
}

// Create, further values, mode, register: a property is the device's, with
// its values and mode, once registered.
void defineProperty(imaqkit::IPropertyBuilder* builder, const VisionPropertyTable::Property& row) {
    imaqkit::PropertyHandle property = nullptr;
    if (row.kind() == VisionPropertyTable::Kind::Enumeration) {
        const VisionPropertyTable::EnumValue* value = row.valuesBegin();
        property = builder->newEnumProperty(row.name(), value->name, value->id);
        for (++value; value != row.valuesEnd(); ++value) builder->appendEnumValue(property, value->name, value->id);
    } else {
        property = builder->newStringProperty(row.name(), row.initialText());
    }
    builder->setReadOnlyMode(property, row.readOnlyText());
    builder->registerProperty(property);
}

}  // namespace
}  // namespace vision

// The entry points, which the host finds by these names, stay outside the namespace.
void initializeAdaptor() {
    vision::warnIfOldGstreamer();
    vision::initializeGstreamerOnce();
    vision::ensureDebugCategory();
    vision::checkPlugins();
}

void uninitializeAdaptor() {
    // GStreamer cannot be brought up a second time in one process, so it stays.
}

void getAvailHW(imaqkit::IHardwareCatalog* catalog) {
    for (const vision::DeviceDescription& entry : vision::DEVICES) vision::addDevice(catalog, entry);
}

void getDeviceAttributes(const imaqkit::IDeviceInfo* device, const char* /*formatName*/,
                         imaqkit::IPropertyBuilder* builder, imaqkit::ISourceCatalog* sources) {
    if (vision::findDevice(device->deviceId()) != nullptr) {
        sources->addSource("input1", 1);
    } else {
        imaqkit::adaptorError(nullptr, vision::DEVICE_NOT_FOUND_ID, "Unable to find the image acquisition device.");
    }
    for (const vision::VisionPropertyTable::Property& row : vision::VisionPropertyTable::all()) vision::defineProperty(builder, row);
}

imaqkit::IAdaptor* createInstance(imaqkit::IEngine* engine, imaqkit::IDeviceInfo* deviceInfo, const char* formatName) {
    void* memory = imaqkit::imaqmalloc(sizeof(vision::VisionAdaptor));
    if (memory == nullptr) return nullptr;
    try {
        return ::new (memory) vision::VisionAdaptor(engine, deviceInfo, formatName);
    } catch (const vision::VisionAdaptor::NoCriticalSection&) {
        imaqkit::imaqfree(memory);  // the user has been told
        return nullptr;
    } catch (...) {
        imaqkit::imaqfree(memory);
        throw;
    }
}
