// The acquisition object's own properties ("SelectedSourceName" and the
// acquisition settings). Their values live with the acquisition object; the
// set keeps the names and the listeners, which it owns.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EnginePropInfo.h"
#include "HostHeap.h"
#include "imaqkit/PropertySets.h"

namespace standin {

class EnginePropertySet : public imaqkit::IEnginePropertySet {
public:
    STANDIN_HOST_HEAP_OBJECT
    explicit EnginePropertySet(const std::vector<std::string>& names);
    ~EnginePropertySet() override;
    EnginePropertySet(const EnginePropertySet&) = delete;
    EnginePropertySet& operator=(const EnginePropertySet&) = delete;

    void attachListener(const char* name, imaqkit::IEnginePropPostSetListener* listener) override;

    bool has(const std::string& name) const;
    std::vector<std::string> names() const;
    int listenerCount(const std::string& name) const;
    // Tells the property's listeners, in attachment order.
    void notify(const std::string& name, void* value);

private:
    struct Property {
        explicit Property(const std::string& name) : info(name) {}
        EnginePropInfo info;
        std::vector<imaqkit::IEnginePropPostSetListener*> listeners;
    };

    Property* find(const char* name) const;

    std::vector<std::unique_ptr<Property>> _properties;
    std::vector<imaqkit::IEnginePropPostSetListener*> _owned;
    std::set<imaqkit::IEnginePropPostSetListener*> _ownedSet;
};

}  // namespace standin
