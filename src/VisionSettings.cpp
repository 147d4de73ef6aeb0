#include "VisionSettings.h"

VisionSettings::VisionSettings(const char* ipv4Address) { _values.ipv4Address = ipv4Address; }

void VisionSettings::setIpv4Address(const std::string& address) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.ipv4Address = address;
}

void VisionSettings::setCloseConnectionOnStop(std::int64_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.closeConnectionOnStop = value;
}

void VisionSettings::setResetRoiOnResolutionChange(std::int64_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.resetRoiOnResolutionChange = value;
}

void VisionSettings::setTransport(std::int64_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.transport = value;
}

void VisionSettings::setUserName(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.userName = name;
}

void VisionSettings::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.password = password;
}

void VisionSettings::setFrameTimestamp(std::int64_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.frameTimestamp = value;
}

void VisionSettings::setBasicAuthentication(std::int64_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _values.basicAuthentication = value;
}

std::string VisionSettings::ipv4Address() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values.ipv4Address;
}

bool VisionSettings::closesConnectionOnStop() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values.closeConnectionOnStop != 0;
}

bool VisionSettings::resetsRoiOnResolutionChange() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values.resetRoiOnResolutionChange == 1;
}

VisionSettings::Values VisionSettings::values() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values;
}
