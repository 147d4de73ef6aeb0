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

#include "VisionConstants.h"
#include "VisionDeviceFormat.h"
#include "VisionSettings.h"

namespace {

bool sameName(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// A new block from the host allocator holding `text` cut to fit `capacity`
// bytes, handed to the host through `value` (a char**).
char* newHostText(void* value, std::size_t capacity) {
    char* text = static_cast<char*>(imaqkit::imaqmalloc(capacity));
    *static_cast<char**>(value) = text;
    return text;
}

// A new block from the host allocator holding the whole formatted text,
// however long: a size cut short would be read as another size.
template <typename... Args>
void newWholeHostText(void* value, const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length < 0) return;
    const std::size_t capacity = static_cast<std::size_t>(length) + 1;
    char* text = newHostText(value, capacity);
    if (text != nullptr) std::snprintf(text, capacity, format, args...);
}

}  // namespace

// ---- "SelectedSourceName"

void VisionSourceListener::notify(imaqkit::IEnginePropInfo* /*info*/, void* value) {
    // The host keeps the selected source itself; only the change matters here.
    if (value == nullptr) return;
    _adaptor->with([](VisionAdaptorLink::Adaptor& adaptor) {
        if (adaptor.hostAdaptor().getAdaptorManager()->deviceIsOpen()) restartAcquisition(adaptor);
    });
}

void VisionSourceListener::applyValue() { _adaptor->with(restartAcquisition); }

void VisionSourceListener::restartAcquisition(VisionAdaptorLink::Adaptor& adaptor) {
    imaqkit::IAdaptorManager* manager = adaptor.hostAdaptor().getAdaptorManager();
    if (!manager->deviceIsAcquiring()) return;
    manager->requestStop();
    manager->requestStart();
}

// ---- device properties: post-set

void VisionPropSetListener::notify(imaqkit::IPropInfo* info, void* value) {
    if (value == nullptr || !_adaptor->alive()) return;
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
    _adaptor->with([this](VisionAdaptorLink::Adaptor& adaptor) { apply(adaptor); });
}

void VisionPropSetListener::apply(VisionAdaptorLink::Adaptor& adaptor) {
    const char* name = _prop_info->propertyName();
    const bool deviceWasOpen = adaptor.hostAdaptor().getAdaptorManager()->deviceIsOpen();
    VisionSettings& settings = adaptor.settings();

    if (sameName(name, "Ipv4Address")) {
        if (!isValidIPv4(_string_value)) {
            imaqkit::adaptorError(&adaptor.hostAdaptor(), "VisionAdaptor:applyValue", "Invalid IPv4 address '%s'.",
                                  _string_value.c_str());
            return;
        }
        settings.setIpv4Address(_string_value);
    } else if (sameName(name, "CloseConnectionOnStop")) {
        settings.setCloseConnectionOnStop(_int_value);
    } else if (sameName(name, "ResetROIOnResolutionChange")) {
        settings.setResetRoiOnResolutionChange(_int_value);
    } else if (sameName(name, "Transport")) {
        settings.setTransport(_int_value);
    } else if (sameName(name, "UserName")) {
        settings.setUserName(_string_value);
    } else if (sameName(name, "Password")) {
        settings.setPassword(_string_value);
    } else if (sameName(name, "FrameTimestamp")) {
        settings.setFrameTimestamp(_int_value);
    } else if (sameName(name, "BasicAuthentication")) {
        settings.setBasicAuthentication(_int_value);
    } else if (sameName(name, "FramePacing")) {
        settings.setFramePacing(_int_value);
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

// ---- read-back: "Resolution", "Ipv4Address", "Password" (always empty)

void VisionPropGetListener::getValue(imaqkit::IPropInfo* info, void* value) {
    if (info->storageType() != imaqkit::storagetypes::STRING) return;
    const char* name = info->propertyName();
    // Also once the adaptor has gone: the host's own copy must not show instead.
    if (sameName(name, "Password")) {
        char* text = newHostText(value, 1);
        if (text != nullptr) text[0] = '\0';
        return;
    }
    _adaptor->with([&](const VisionAdaptorLink::Adaptor& adaptor) { produce(adaptor, name, value); });
}

void VisionPropGetListener::produce(const VisionAdaptorLink::Adaptor& adaptor, const char* name, void* value) {
    if (sameName(name, "Resolution")) {
        const VisionDeviceFormat* format = adaptor.formatRecord();
        if (format == nullptr) {
            newWholeHostText(value, "%s", "N/A");
        } else {
            newWholeHostText(value, vision::RESOLUTION_STR, format->getFormatWidth(), format->getFormatHeight());
        }
    } else if (sameName(name, "Ipv4Address")) {
        constexpr std::size_t capacity = 16;
        char* text = newHostText(value, capacity);
        if (text == nullptr) return;
        std::snprintf(text, capacity, "%s", adaptor.settings().ipv4Address().c_str());
    }
}
