#include "VisionPropertyTable.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "VisionConstants.h"
#include "VisionDeviceFormat.h"

namespace vision {

namespace {

using Property = VisionPropertyTable::Property;
using ReadOnly = VisionPropertyTable::ReadOnly;
using Values = VisionSettings::Values;

// The size the stream negotiated, whole: a size cut short would be read as
// another size.
bool readResolution(const VisionAdaptorLink::Adaptor* adaptor, std::string& text) {
    if (adaptor == nullptr) return false;
    const VisionDeviceFormat* format = adaptor->formatRecord();
    if (format == nullptr) {
        text = "N/A";
        return true;
    }
    const int width = format->getFormatWidth();
    const int height = format->getFormatHeight();
    const int length = std::snprintf(nullptr, 0, RESOLUTION_STR, width, height);
    if (length < 0) return false;
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), RESOLUTION_STR, width, height);
    text.pop_back();
    return true;
}

// The address the adaptor will use, also after a set it refused. A dotted
// quad has at most 15 characters.
bool readAddress(const VisionAdaptorLink::Adaptor* adaptor, std::string& text) {
    if (adaptor == nullptr) return false;
    constexpr std::size_t longestAddress = 15;
    text = adaptor->settings().get(&Values::ipv4Address).substr(0, longestAddress);
    return true;
}

// Always empty, also once the adaptor has gone: the host's own copy of the
// password must not show instead.
bool readNothing(const VisionAdaptorLink::Adaptor* /*adaptor*/, std::string& text) {
    text.clear();
    return true;
}


constexpr Property PROPERTIES[] = {
    Property::text("Ipv4Address")
        .initially(FACTORY_DEFAULT_IPV4_ADDRESS)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::ipv4Address>()
        .accepting(VisionPropertyTable::isValidIPv4, "Invalid IPv4 address '%s'.")
        .readBack(readAddress),
    // Read at the next close, so it applies at once.
    Property::enumeration("CloseConnectionOnStop")
        .value("Disabled", CloseConnectionOnStop::Disabled)
        .value("Enabled", CloseConnectionOnStop::Enabled)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::closeConnectionOnStop>()
        .appliesAtOnce(),
    Property::text("Resolution").initially("").readOnly(ReadOnly::Always).readBack(readResolution),
    Property::enumeration("ResetROIOnResolutionChange")
        .value("Enabled", ResetRoiOnResolutionChange::Enabled)
        .value("Disabled", ResetRoiOnResolutionChange::Disabled)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::resetRoiOnResolutionChange>(),
    Property::enumeration("Transport")
        .value("Automatic", Transport::Automatic)
        .value("UDP", Transport::Udp)
        .value("TCP", Transport::Tcp)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::transport>(),
    Property::text("UserName").initially("").readOnly(ReadOnly::WhileRunning).storedIn<&Values::userName>(),
    Property::text("Password")
        .initially("")
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::password>()
        .readBack(readNothing),
    Property::enumeration("FrameTimestamp")
        .value("Delivery", FrameTimestamp::Delivery)
        .value("Capture", FrameTimestamp::Capture)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::frameTimestamp>(),
    // Basic authentication sends the password readable by anyone on the path,
    // so it takes the user's word; Digest needs none.
    Property::enumeration("BasicAuthentication")
        .value("Refused", BasicAuthentication::Refused)
        .value("Allowed", BasicAuthentication::Allowed)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::basicAuthentication>(),
    // Frames go to the host as they arrive; paced by the pipeline's clock,
    // each waits for its running time plus the pipeline's latency.
    Property::enumeration("FramePacing")
        .value("Arrival", FramePacing::Arrival)
        .value("PipelineClock", FramePacing::PipelineClock)
        .readOnly(ReadOnly::WhileRunning)
        .storedIn<&Values::framePacing>(),
};

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// What the host needs of every row, checked as the table is compiled.
constexpr bool rowsAreWhole() {
    for (const Property& row : PROPERTIES) {
        const bool enumeration = row.kind() == VisionPropertyTable::Kind::Enumeration;
        if (enumeration != (row.valueCount() > 0)) return false;  // an enumeration starts from its first value
        if (row.checksSets() && (enumeration || row.refusal()[0] == '\0')) return false;  // no refusal fails to compile
        if (!row.takesSets() && row.readOnlyMode() != ReadOnly::Always) return false;  // a set nothing takes
    }
    return true;
}

constexpr bool namesAreUnique() {
    for (const Property* row = std::begin(PROPERTIES); row != std::end(PROPERTIES); ++row) {
        for (const Property* other = row + 1; other != std::end(PROPERTIES); ++other) {
            if (sameText(row->name(), other->name())) return false;
        }
    }
    return true;
}

static_assert(rowsAreWhole(), "every enumeration has values, every check a refusal, every settable row a field");
static_assert(namesAreUnique(), "one row per property");

}  // namespace

VisionPropertyTable::Rows VisionPropertyTable::all() { return Rows{PROPERTIES, std::size(PROPERTIES)}; }

const VisionPropertyTable::Property* VisionPropertyTable::find(const char* name) {
    for (const Property& row : all()) {
        if (std::strcmp(row.name(), name) == 0) return &row;
    }
    return nullptr;
}

VisionSettings::Values VisionPropertyTable::initialSettings() {
    Values settings;
    for (const Property& row : all()) {
        if (!row.takesSets()) continue;
        Value initial;
        if (row.kind() == Kind::Enumeration) {
            initial.id = row.valuesBegin()->id;
        } else {
            initial.text = row.initialText();
        }
        row.store()(settings, initial);
    }
    return settings;
}

bool VisionPropertyTable::isValidIPv4(const std::string& address) {
    unsigned char converted[4];
    return inet_pton(AF_INET, address.c_str(), converted) > 0;
}

}  // namespace vision
