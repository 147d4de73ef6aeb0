#include "VisionSettings.h"

#include "VisionMutexLocker.h"

VisionSettings::VisionSettings(const char* ipv4Address) { _values.ipv4Address = ipv4Address; }

void VisionSettings::setIpv4Address(const std::string& address) {
    VisionMutexLocker lock(_mutex);
    _values.ipv4Address = address;
}

void VisionSettings::setCloseConnectionOnStop(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.closeConnectionOnStop = value;
}

void VisionSettings::setResetRoiOnResolutionChange(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.resetRoiOnResolutionChange = value;
}

void VisionSettings::setTransport(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.transport = value;
}

void VisionSettings::setUserName(const std::string& name) {
    VisionMutexLocker lock(_mutex);
    _values.userName = name;
}

void VisionSettings::setPassword(const std::string& password) {
    VisionMutexLocker lock(_mutex);
    _values.password = password;
}

void VisionSettings::setFrameTimestamp(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.frameTimestamp = value;
}

void VisionSettings::setBasicAuthentication(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.basicAuthentication = value;
}

void VisionSettings::setFramePacing(std::int64_t value) {
    VisionMutexLocker lock(_mutex);
    _values.framePacing = value;
}

std::string VisionSettings::ipv4Address() const {
    VisionMutexLocker lock(_mutex);
    return _values.ipv4Address;
}

bool VisionSettings::closesConnectionOnStop() const {
    VisionMutexLocker lock(_mutex);
    return _values.closeConnectionOnStop != 0;
}


VisionSettings::Values VisionSettings::values() const {
    VisionMutexLocker lock(_mutex);
    return _values;
}
