/*
 * Maps property names to the listeners that are told of a new value; notify hands the value on as
 * an untyped pointer without looking at it. Ownership is kept apart from lookup: one list holds
 * each listener for deletion in the destructor, a set keeps any from being taken twice, and the
 * lists per property merely point at them. An attached listener therefore lives as long as the
 * property set.
 */
#include "EnginePropertySet.h"

#include "Journal.h"
#include "MessageLog.h"

namespace standin {

EnginePropertySet::EnginePropertySet(const std::vector<std::string>& names) {
    for (const auto& name : names) _properties.push_back(std::make_unique<Property>(name));
}

EnginePropertySet::~EnginePropertySet() {
    for (auto* listener : _owned) delete listener;
}

void EnginePropertySet::attachListener(const char* name, imaqkit::IEnginePropPostSetListener* listener) {
    const char* shown = name != nullptr ? name : "";
    Journal::note(std::string("engine.attachListener ") + shown);
    if (listener == nullptr) return;
    // The insertion is also the duplicate test. A listener attached again, to the same name or
    // another, stops here and is deleted only once.
    if (!_ownedSet.insert(listener).second) {
        MessageLog::hostError("standin:property:sharedListener",
                              "A listener attached to engine property '%s' is already attached elsewhere.", shown);
        return;
    }
    // Taken over before the name is looked up, so a listener for an unknown name is still deleted
    // with the set, though never notified.
    _owned.push_back(listener);
    Property* property = find(name);
    if (property == nullptr) {
        MessageLog::hostError("standin:property:unknownProperty",
                              "A listener was attached to '%s', which is not an engine property.", shown);
        return;
    }
    property->listeners.push_back(listener);
}

EnginePropertySet::Property* EnginePropertySet::find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& property : _properties) {
        // The std::string makes this compare text; two char pointers would compare addresses.
        if (property->info.propertyName() == std::string(name)) return property.get();
    }
    return nullptr;
}

bool EnginePropertySet::has(const std::string& name) const { return find(name.c_str()) != nullptr; }

std::vector<std::string> EnginePropertySet::names() const {
    std::vector<std::string> list;
    for (const auto& property : _properties) list.push_back(property->info.propertyName());
    return list;
}

int EnginePropertySet::listenerCount(const std::string& name) const {
    Property* property = find(name.c_str());
    return property != nullptr ? static_cast<int>(property->listeners.size()) : 0;
}

void EnginePropertySet::notify(const std::string& name, void* value) {
    Property* property = find(name.c_str());
    // An unknown name is ignored silently here, while attachListener reports one.
    if (property == nullptr) return;
    // A copy: a listener's request may not add listeners, but be safe.
    auto listeners = property->listeners;
    for (auto* listener : listeners) listener->notify(&property->info, value);
}

}  // namespace standin
