// The device settings the user sets through the host's properties
// ("Ipv4Address", "CloseConnectionOnStop", "ResetROIOnResolutionChange",
// "Transport", "UserName", "Password", "FrameTimestamp", "BasicAuthentication",
// "FramePacing").
// The property listeners write them on host threads through one setter per
// property; the adaptor reads them when it opens and closes. The acquisition
// thread never reads them: it works with the copy taken when the device
// opened (values()).
#pragma once

#include <cstdint>
#include <string>

#include "VisionMutex.h"
#include "VisionThreadSafety.h"

class VisionSettings {
public:
    struct Values {
        std::string ipv4Address;
        std::int64_t closeConnectionOnStop = 0;       // 0 "Disabled", 1 "Enabled"
        std::int64_t resetRoiOnResolutionChange = 1;  // 1 "Enabled", 0 "Disabled"
        std::int64_t transport = 0;                   // 0 "Automatic", 1 "UDP", 2 "TCP"
        std::string userName;
        std::string password;  // handed to the RTSP source only; never told, logged or read back
        std::int64_t frameTimestamp = 0;              // 0 "Delivery", 1 "Capture"
        std::int64_t basicAuthentication = 0;         // 0 "Refused", 1 "Allowed"
        std::int64_t framePacing = 0;                 // 0 "Arrival", 1 "PipelineClock"
    };

    explicit VisionSettings(const char* ipv4Address);
    VisionSettings(const VisionSettings&) = delete;
    VisionSettings& operator=(const VisionSettings&) = delete;

    // The listener checks the address before it gets here.
    void setIpv4Address(const std::string& address);
    void setCloseConnectionOnStop(std::int64_t value);
    void setResetRoiOnResolutionChange(std::int64_t value);
    void setTransport(std::int64_t value);
    void setUserName(const std::string& name);
    void setPassword(const std::string& password);
    void setFrameTimestamp(std::int64_t value);
    void setBasicAuthentication(std::int64_t value);
    void setFramePacing(std::int64_t value);

    std::string ipv4Address() const;
    bool closesConnectionOnStop() const;
    Values values() const;

private:
    // Listeners may run on another host thread than the one that opens.
    mutable VisionMutex _mutex;
    Values _values VISION_GUARDED_BY(_mutex);
};
