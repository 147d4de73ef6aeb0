// What a listener learns about the device property it is told about.
#pragma once

#include <string>

#include "HostHeap.h"
#include "imaqkit/PropertySets.h"

namespace standin {

class PropInfo : public imaqkit::IPropInfo {
public:
    STANDIN_HOST_HEAP_OBJECT
    PropInfo(std::string name, int storageType, bool deviceSpecific)
        : _name(std::move(name)), _storageType(storageType), _deviceSpecific(deviceSpecific) {}

    const char* propertyName() const override { return _name.c_str(); }
    int storageType() const override { return _storageType; }
    bool isDeviceSpecific() const override { return _deviceSpecific; }

private:
    const std::string _name;
    const int _storageType;
    const bool _deviceSpecific;
};

}  // namespace standin
