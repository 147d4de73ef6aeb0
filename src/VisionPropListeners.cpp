// The listeners that carry property values between the host's property sets
// and the adaptor.
#include "VisionPropListeners.h"

#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "VisionAdaptor.h"
#include "VisionConstants.h"
#include "VisionDeviceFormat.h"

namespace {

bool sameName(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// A new block from the host allocator holding `text` cut to fit `capacity`
// bytes, handed to the host through `value` (a char**).
char* newHostText(void* value, std::size_t capacity) {
    char* text = static_cast<char*>(imaqkit::imaqmalloc(capacity));
    *static_cast<char**>(value) = text;
    return text;
}

}  // namespace

// ---- "SelectedSourceName"

void VisionSourceListener::notify(imaqkit::IEnginePropInfo* /*info*/, void* value) {
    // The host keeps the selected source itself; only the change matters here.
    if (value == nullptr) return;
    VisionAdaptor* adaptor = _adaptor->load();
    if (adaptor == nullptr || !adaptor->getAdaptorManager()->deviceIsOpen()) return;
    applyValue();
}

void VisionSourceListener::applyValue() {
    VisionAdaptor* adaptor = _adaptor->load();
    if (adaptor == nullptr) return;
    imaqkit::IAdaptorManager* manager = adaptor->getAdaptorManager();
    if (!manager->deviceIsAcquiring()) return;
    manager->requestStop();
    manager->requestStart();
}

// ---- device properties: post-set

void VisionPropSetListener::notify(imaqkit::IPropInfo* info, void* value) {
    if (value == nullptr || _adaptor->load() == nullptr) return;
    _prop_info = info;
    switch (info->storageType()) {
        case imaqkit::storagetypes::STRING:
            _string_value = static_cast<const char*>(value);
            break;
        case imaqkit::storagetypes::INT64:
            std::memcpy(&_int_value, value, sizeof _int_value);
            break;
        default:
            break;
    }
    applyValue();
}

void VisionPropSetListener::applyValue() {
    if (_prop_info == nullptr) return;  // a host's own call before any set: nothing recorded to apply
    VisionAdaptor* adaptor = _adaptor->load();
    if (adaptor == nullptr) return;
    const char* name = _prop_info->propertyName();
    const bool deviceWasOpen = adaptor->getAdaptorManager()->deviceIsOpen();

    if (sameName(name, "Ipv4Address")) {
        if (!isValidIPv4(_string_value)) {
            imaqkit::adaptorError(adaptor, "VisionAdaptor:applyValue", "Invalid IPv4 address '%s'.",
                                  _string_value.c_str());
            return;
        }
        adaptor->_ipv4_address = _string_value;
    } else if (sameName(name, "CloseConnectionOnStop")) {
        adaptor->_close_connection_on_stop = _int_value;
    } else if (sameName(name, "ResetROIOnResolutionChange")) {
        adaptor->_reset_roi_on_resolution_change = _int_value;
    }

    // The close-on-stop setting is read at the next close, so it applies at once.
    if (deviceWasOpen && !sameName(name, "CloseConnectionOnStop")) {
        imaqkit::adaptorWarn("VisionPropSetListener:applyValue",
                             "To apply changes to property '%s', close then reopen the connection.", name);
    }
}

bool VisionPropSetListener::isValidIPv4(std::string address) {
    unsigned char converted[4];
    return inet_pton(AF_INET, address.c_str(), converted) > 0;
}

// ---- read-back: "Resolution", "Ipv4Address"

void VisionPropGetListener::getValue(imaqkit::IPropInfo* info, void* value) {
    const char* name = info->propertyName();
    VisionAdaptor* adaptor = _adaptor->load();
    if (adaptor == nullptr || info->storageType() != imaqkit::storagetypes::STRING) return;

    if (sameName(name, "Resolution")) {
        constexpr std::size_t capacity = 10;
        char* text = newHostText(value, capacity);
        if (text == nullptr) return;
        const VisionDeviceFormat* format = adaptor->getFormatInfo();
        if (format == nullptr) {
            std::snprintf(text, capacity, "%s", "N/A");
        } else {
            std::snprintf(text, capacity, vision::RESOLUTION_STR, format->getFormatWidth(), format->getFormatHeight());
        }
    } else if (sameName(name, "Ipv4Address")) {
        constexpr std::size_t capacity = 16;
        char* text = newHostText(value, capacity);
        if (text == nullptr) return;
        std::snprintf(text, capacity, "%s", adaptor->_ipv4_address.c_str());
    }
}
