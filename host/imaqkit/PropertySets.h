// Property sets of an acquisition object and the listener interfaces that
// adaptors attach to them.
#pragma once

#include "IMAQInterface.h"

namespace imaqkit {

// Storage kinds reported by IPropInfo::storageType(). The value pointer a
// listener is handed points to data of that kind.
namespace storagetypes {
constexpr int STRING = 1;  // NUL-terminated text (char*)
constexpr int DOUBLE = 2;  // double
constexpr int INT32 = 3;   // 32-bit integer
constexpr int INT64 = 4;   // 8-byte integer; enumerations deliver their value id
}  // namespace storagetypes

class IPropInfo : public IMAQInterface {
public:
    virtual const char* propertyName() const = 0;
    virtual int storageType() const = 0;
    virtual bool isDeviceSpecific() const = 0;
};

class IEnginePropInfo : public IMAQInterface {
public:
    virtual const char* propertyName() const = 0;
};

// Produces a property's value whenever the host reads it. For a text
// property `value` is a char** that receives a block from imaqmalloc,
// which the host then owns.
class IPropCustomGetFcn : public IMAQInterface {
public:
    virtual void getValue(IPropInfo* info, void* value) = 0;
};

// Told after each successful set of a device property.
class IPropPostSetListener : public IMAQInterface {
public:
    virtual void notify(IPropInfo* info, void* value) = 0;
    virtual void applyValue() = 0;
};

// Told after each successful set of an engine property.
class IEnginePropPostSetListener : public IMAQInterface {
public:
    virtual void notify(IEnginePropInfo* info, void* value) = 0;
    virtual void applyValue() = 0;
};

// Properties of the acquisition object itself, "SelectedSourceName" among
// them. Attached listeners belong to the set.
class IEnginePropertySet : public IMAQInterface {
public:
    virtual void attachListener(const char* name, IEnginePropPostSetListener* listener) = 0;
};

// The device's properties, as the adaptor defined them, and the host's own
// device-level ones. Attached listeners and get functions belong to the set.
class IAdaptorPropertySet : public IMAQInterface {
public:
    // Called by an adaptor right before it opens its connection.
    virtual bool preOpenHook() = 0;
    virtual int propertyCount() const = 0;
    // Fills `names` (propertyCount() entries) with the host's own texts.
    virtual void propertyNames(const char** names) const = 0;
    // Null for a name the set does not hold; not to be deleted by the caller.
    virtual IPropInfo* propertyInfo(const char* name) const = 0;
    virtual void attachListener(const char* name, IPropPostSetListener* listener) = 0;
    virtual void attachGetFunction(const char* name, IPropCustomGetFcn* fcn) = 0;
};

}  // namespace imaqkit
