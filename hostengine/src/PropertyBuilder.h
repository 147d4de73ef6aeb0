// Collects the device properties an adaptor defines in getDeviceAttributes.
// Only registered properties belong to the device, in registration order.
#pragma once

#include <memory>
#include <vector>

#include "HostHeap.h"
#include "PropertyDefinition.h"
#include "imaqkit/DeviceInfo.h"
#include "standin/Host.h"

namespace standin {

class PropertyBuilder : public imaqkit::IPropertyBuilder {
public:
    STANDIN_HOST_HEAP_OBJECT

    imaqkit::PropertyHandle newStringProperty(const char* name, const char* initialValue) override;
    imaqkit::PropertyHandle newEnumProperty(const char* name, const char* firstValueName,
                                            std::int64_t firstValueId) override;
    void appendEnumValue(imaqkit::PropertyHandle property, const char* valueName, std::int64_t valueId) override;
    void setReadOnlyMode(imaqkit::PropertyHandle property, const char* mode) override;
    void registerProperty(imaqkit::PropertyHandle property) override;

    std::vector<PropertyDescription> registered() const;

private:
    imaqkit::PropertyHandle create(const char* name);
    // The handle when this builder made it; reports and answers null otherwise.
    imaqkit::PropertyDefinition* own(imaqkit::PropertyHandle property, const char* operation) const;

    std::vector<std::unique_ptr<imaqkit::PropertyDefinition>> _created;
    std::vector<imaqkit::PropertyDefinition*> _registered;
};

}  // namespace standin
