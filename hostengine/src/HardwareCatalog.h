// The devices an adaptor listed through getAvailHW.
#pragma once

#include <memory>
#include <vector>

#include "DeviceInfo.h"
#include "HostHeap.h"
#include "imaqkit/DeviceInfo.h"

namespace standin {

class HardwareCatalog : public imaqkit::IHardwareCatalog {
public:
    STANDIN_HOST_HEAP_OBJECT

    imaqkit::IDeviceInfo* createDevice(int deviceId, const char* deviceName) override;
    void addDevice(imaqkit::IDeviceInfo* device) override;

    // A listed device; null for an unknown id.
    DeviceInfo* device(int deviceId) const;
    std::vector<DeviceSummary> summaries() const;

private:
    std::vector<std::unique_ptr<DeviceInfo>> _created;
    std::vector<DeviceInfo*> _listed;
};

}  // namespace standin
