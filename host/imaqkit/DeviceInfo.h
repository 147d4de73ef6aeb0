// Catalogue objects: devices, their formats and sources, and the builder of
// device properties.
#pragma once

#include <cstdint>

#include "IMAQInterface.h"

namespace imaqkit {

class IFormatRecord : public IMAQInterface {
public:
    virtual int formatId() const = 0;
    virtual const char* formatName() const = 0;
    // The record takes the data over; it is deleted with the record.
    virtual void attachAdaptorData(IMAQInterface* data) = 0;
    virtual IMAQInterface* adaptorData() const = 0;
};

class IDeviceInfo : public IMAQInterface {
public:
    virtual int deviceId() const = 0;
    virtual const char* deviceName() const = 0;
    virtual void setDeviceOption(bool option) = 0;
    virtual IFormatRecord* createFormat(int formatId, const char* formatName) = 0;
    virtual void addFormat(IFormatRecord* format, bool flag) = 0;
    // Null when the device has no format of that name.
    virtual IFormatRecord* formatByName(const char* formatName) const = 0;
};

class IHardwareCatalog : public IMAQInterface {
public:
    virtual IDeviceInfo* createDevice(int deviceId, const char* deviceName) = 0;
    virtual void addDevice(IDeviceInfo* device) = 0;
};

class ISourceCatalog : public IMAQInterface {
public:
    virtual void addSource(const char* sourceName, int sourceId) = 0;
};

// Handle of a property under construction; only the builder looks inside.
struct PropertyDefinition;
using PropertyHandle = PropertyDefinition*;

class IPropertyBuilder : public IMAQInterface {
public:
    virtual PropertyHandle newStringProperty(const char* name, const char* initialValue) = 0;
    virtual PropertyHandle newEnumProperty(const char* name, const char* firstValueName, std::int64_t firstValueId) = 0;
    virtual void appendEnumValue(PropertyHandle property, const char* valueName, std::int64_t valueId) = 0;
    // "whileRunning" or "always".
    virtual void setReadOnlyMode(PropertyHandle property, const char* mode) = 0;
    virtual void registerProperty(PropertyHandle property) = 0;
};

}  // namespace imaqkit
