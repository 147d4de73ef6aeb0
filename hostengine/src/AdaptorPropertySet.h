// The device-level properties of one acquisition object: those the adaptor
// defined for the device, then the host's own. Owns whatever listeners and
// get functions are attached to it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostHeap.h"
#include "PropInfo.h"
#include "imaqkit/PropertySets.h"
#include "standin/Diagnostics.h"
#include "standin/Host.h"

namespace standin {

class AdaptorPropertySet : public imaqkit::IAdaptorPropertySet {
public:
    STANDIN_HOST_HEAP_OBJECT
    AdaptorPropertySet(const std::vector<PropertyDescription>& deviceProperties, const Knobs& knobs);
    ~AdaptorPropertySet() override;
    AdaptorPropertySet(const AdaptorPropertySet&) = delete;
    AdaptorPropertySet& operator=(const AdaptorPropertySet&) = delete;

    bool preOpenHook() override;
    int propertyCount() const override;
    void propertyNames(const char** names) const override;
    imaqkit::IPropInfo* propertyInfo(const char* name) const override;
    void attachListener(const char* name, imaqkit::IPropPostSetListener* listener) override;
    void attachGetFunction(const char* name, imaqkit::IPropCustomGetFcn* fcn) override;

    // The host's side. set() refuses, with an error message and nothing
    // changed, a read-only property or an unknown enumeration value; after
    // a set the post-set listeners are told.
    bool has(const std::string& name) const;
    bool set(const std::string& name, const std::string& value, bool running);
    std::string get(const std::string& name);
    std::vector<std::string> names() const;
    int listenerCount(const std::string& name) const;
    int getFunctionCount(const std::string& name) const;

private:
    struct Property {
        Property(const PropertyDescription& description, bool deviceSpecific);
        PropertyDescription description;
        PropInfo info;
        std::string value;         // the text, or the enumeration value's name
        std::int64_t valueId = 0;  // enumerations only
        std::vector<imaqkit::IPropPostSetListener*> listeners;
        std::vector<imaqkit::IPropCustomGetFcn*> getFunctions;
    };

    Property* find(const char* name) const;
    bool writable(const Property& property, bool running) const;
    void notifyText(Property& property);
    void notifyEnumeration(Property& property);
    std::string readText(Property& property, imaqkit::IPropCustomGetFcn* fcn);
    std::string readEnumeration(Property& property, imaqkit::IPropCustomGetFcn* fcn);
    // Takes an attached object over once; false for one already owned.
    bool adopt(imaqkit::IMAQInterface* object, const char* name);

    std::vector<std::unique_ptr<Property>> _properties;
    std::vector<imaqkit::IMAQInterface*> _owned;  // in attachment order
    std::set<imaqkit::IMAQInterface*> _ownedSet;
};

}  // namespace standin
