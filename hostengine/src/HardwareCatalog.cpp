/*
 * Keeps the devices an adaptor describes, in two steps: createDevice makes and owns a device,
 * addDevice lists it. Lookups and summaries see listed devices only, in listing order. Refused
 * calls are reported to the message log and leave the catalogue as it was.
 */
#include "HardwareCatalog.h"

#include "MessageLog.h"

namespace standin {

imaqkit::IDeviceInfo* HardwareCatalog::createDevice(int deviceId, const char* deviceName) {
    if (deviceName == nullptr) {
        MessageLog::hostError("standin:catalog:badDevice", "Device %d was created without a name.", deviceId);
        return nullptr;
    }
    // Each device has its own heap block, so the pointers given out and those in _listed stay
    // valid when the vector grows.
    _created.push_back(std::make_unique<DeviceInfo>(deviceId, deviceName));
    return _created.back().get();
}

void HardwareCatalog::addDevice(imaqkit::IDeviceInfo* device) {
    DeviceInfo* own = nullptr;
    for (const auto& created : _created) {
        // Only the address is compared, so a foreign or null pointer is refused without being
        // dereferenced.
        if (created.get() == device) own = created.get();
    }
    if (own == nullptr) {
        MessageLog::hostError("standin:catalog:foreignDevice", "The catalogue was given a device it did not create.");
        return;
    }
    // Ids are checked here and not in createDevice: two created devices may share an id, but only
    // the first one added is listed. Adding the same device twice is refused here too.
    if (this->device(own->deviceId()) != nullptr) {
        MessageLog::hostError("standin:catalog:duplicateDevice", "The catalogue already lists a device with id %d.",
                              own->deviceId());
        return;
    }
    _listed.push_back(own);
}

DeviceInfo* HardwareCatalog::device(int deviceId) const {
    for (DeviceInfo* listed : _listed) {
        if (listed->deviceId() == deviceId) return listed;
    }
    return nullptr;
}

std::vector<DeviceSummary> HardwareCatalog::summaries() const {
    std::vector<DeviceSummary> list;
    for (DeviceInfo* listed : _listed) list.push_back(listed->summary());
    return list;
}

}  // namespace standin
