// The one table of the GStreamer elements that the devices' pipelines are
// made of: each kind's factory, the plugin that provides it, what it is for
// and which devices use it. Every other place asks it: the devices'
// descriptions are checked against it as the plug-in compiles
// (VisionDevices.h), the start-up check's plugin list is taken from it
// (VisionConstants.h), and the code that picks an element out of a pipeline
// compares with its factory names (VisionElements.h). Plain data without
// GStreamer, so that the compiler can read it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace vision {

// The rows of ELEMENT_KINDS, by name, in the table's order.
enum class Element { RtspSource, H264Depayloader, GstDepayloader, H264Decoder, Converter, AppSink };

// Where a pipeline's element comes from.
enum class Origin {
    Description,  // named in the devices' descriptions; its plugin is checked at start-up
    Open          // added by the open after the parse
};

// Device ids (VisionDevices.h), a bit each.
class DeviceSet {
public:
    constexpr DeviceSet(std::initializer_list<int> ids) {
        for (int id : ids) _bits |= 1u << id;
    }
    constexpr bool has(int id) const { return ((_bits >> id) & 1u) != 0; }
    constexpr unsigned bits() const { return _bits; }

private:
    unsigned _bits = 0;
};

struct ElementKind {
    Element element;
    const char* factory;  // GStreamer's factory name, as a description writes it
    const char* plugin;   // the plugin that provides it, by the name the start-up check loads
    Origin origin;
    DeviceSet devices;  // whose pipelines hold it
    const char* purpose;
};

// In the order a picture passes them. The appsink's plugin is not checked at
// start-up: it comes in GStreamer's base plugins, the package that the check
// of "videoconvert" names when that is missing. GStreamer 1.22 moved
// videoconvert into the plugin "videoconvertscale"; the start-up check then
// finds the element by the old plugin's name.
// clang-format off
inline constexpr ElementKind ELEMENT_KINDS[] = {
    // element                 factory         plugin          origin               devices (ids), purpose
    {Element::RtspSource,      "rtspsrc",      "rtsp",         Origin::Description, {1, 2},
     "talks RTSP to the module and receives the stream's RTP packets"},
    {Element::H264Depayloader, "rtph264depay", "rtp",          Origin::Description, {1},
     "takes the H.264 stream out of the RTP packets"},
    {Element::GstDepayloader,  "rtpgstdepay",  "rtp",          Origin::Description, {2},
     "takes the 16-bit depth pictures out of GStreamer's own RTP payload"},
    {Element::H264Decoder,     "avdec_h264",   "libav",        Origin::Description, {1},
     "decodes H.264 into pictures"},
    {Element::Converter,       "videoconvert", "videoconvert", Origin::Description, {1},
     "converts the decoded pictures to packed RGB"},
    {Element::AppSink,         "appsink",      "app",          Origin::Open,        {1, 2},
     "holds the pictures, in the device's pixel format, for the frame loop"},
};
// clang-format on

constexpr std::size_t ELEMENT_KIND_COUNT = sizeof ELEMENT_KINDS / sizeof ELEMENT_KINDS[0];

constexpr const ElementKind& kindOf(Element element) { return ELEMENT_KINDS[static_cast<std::size_t>(element)]; }

// ---- compile-time reading of the table and of descriptions

namespace element_kinds {

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool rowsFollowTheirNames() {
    for (std::size_t row = 0; row < ELEMENT_KIND_COUNT; ++row)
        if (static_cast<std::size_t>(ELEMENT_KINDS[row].element) != row) return false;
    return ELEMENT_KIND_COUNT == static_cast<std::size_t>(Element::AppSink) + 1;
}

// Whether `word` stands at `at`, ended by a space or by the text's end.
constexpr bool wordAt(const char* at, const char* word) {
    while (*word != '\0' && *at == *word) {
        ++at;
        ++word;
    }
    return *word == '\0' && (*at == ' ' || *at == '\0');
}

// The row whose factory stands at `at`; ELEMENT_KIND_COUNT for none.
constexpr std::size_t rowAt(const char* at) {
    std::size_t row = 0;
    while (row < ELEMENT_KIND_COUNT && !wordAt(at, ELEMENT_KINDS[row].factory)) ++row;
    return row;
}

constexpr bool describedFor(std::size_t row, int deviceId) {
    return ELEMENT_KINDS[row].origin == Origin::Description && ELEMENT_KINDS[row].devices.has(deviceId);
}

// The next link of a description after `at` ("a ! b": b), or null after the last.
constexpr const char* nextLink(const char* at) {
    while (*at != '\0' && *at != '!') ++at;
    if (*at == '\0') return nullptr;
    ++at;
    while (*at == ' ') ++at;
    return at;
}

constexpr bool checkedAtStartUp(std::size_t row) { return ELEMENT_KINDS[row].origin == Origin::Description; }

// Whether an earlier row checked at start-up names the same plugin.
constexpr bool pluginNamedBefore(std::size_t row) {
    for (std::size_t earlier = 0; earlier < row; ++earlier)
        if (checkedAtStartUp(earlier) && sameText(ELEMENT_KINDS[earlier].plugin, ELEMENT_KINDS[row].plugin))
            return true;
    return false;
}

constexpr std::size_t checkedPluginCount() {
    std::size_t count = 0;
    for (std::size_t row = 0; row < ELEMENT_KIND_COUNT; ++row)
        if (checkedAtStartUp(row) && !pluginNamedBefore(row)) ++count;
    return count;
}

}  // namespace element_kinds

static_assert(element_kinds::rowsFollowTheirNames(), "ELEMENT_KINDS holds one row per Element, in its order");

// Whether `description` names, link after link, exactly the elements of the
// descriptions that the table gives to `deviceId`, in the table's order.
constexpr bool describesItsElements(const char* description, int deviceId) {
    using namespace element_kinds;
    std::size_t next = 0;  // the first row not yet named
    for (const char* link = description; link != nullptr; link = nextLink(link)) {
        const std::size_t row = rowAt(link);
        if (row == ELEMENT_KIND_COUNT || row < next || !describedFor(row, deviceId)) return false;
        for (; next < row; ++next)
            if (describedFor(next, deviceId)) return false;  // a kind of the device left out
        next = row + 1;
    }
    for (; next < ELEMENT_KIND_COUNT; ++next)
        if (describedFor(next, deviceId)) return false;
    return true;
}

// The plugins that provide the elements of the descriptions, each once, in
// the table's order.
constexpr std::array<const char*, element_kinds::checkedPluginCount()> pluginsOfDescriptions() {
    using namespace element_kinds;
    std::array<const char*, checkedPluginCount()> plugins{};
    std::size_t count = 0;
    for (std::size_t row = 0; row < ELEMENT_KIND_COUNT; ++row)
        if (checkedAtStartUp(row) && !pluginNamedBefore(row)) plugins[count++] = ELEMENT_KINDS[row].plugin;
    return plugins;
}

}  // namespace vision
