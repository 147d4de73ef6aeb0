/*
 * Keeps the device's properties with their current values and runs the adaptor's listeners and get
 * functions around them. A set passes through lookup, the read-only test and, for an enumeration,
 * a match against its names; only then is the value stored and each listener notified in order of
 * attachment. A get returns the stored value unless a get function is attached, whose answer is
 * checked before it is used. Attached objects belong to this set from the moment adopt accepts
 * them and are deleted with it. Refusals are reported through MessageLog, and callers see just
 * false or a fallback value.
 */
#include "AdaptorPropertySet.h"

#include <cstring>

#include "Allocator.h"
#include "Journal.h"
#include "MessageLog.h"

namespace standin {

namespace {

// The storage type settles what crosses the adaptor boundary: an enumeration travels as a 64-bit
// id, a text as characters. The notify and read methods below have to agree with it.
int storageOf(const PropertyDescription& description) {
    return description.kind == PropertyDescription::Kind::Enumeration ? imaqkit::storagetypes::INT64
                                                                      : imaqkit::storagetypes::STRING;
}

// readOnlyMode stays empty, which writable treats as settable at any time.
PropertyDescription hostTextProperty(const std::string& name) {
    PropertyDescription description;
    description.name = name;
    description.kind = PropertyDescription::Kind::Text;
    return description;
}

// Builds the list for the invalid-value message: the values Mono and RGB give 'Mono', 'RGB'.
std::string valueNames(const PropertyDescription& description) {
    std::string list;
    for (const auto& value : description.enumValues) {
        if (!list.empty()) list += ", ";
        list += "'" + value.first + "'";
    }
    return list;
}

}  // namespace

AdaptorPropertySet::Property::Property(const PropertyDescription& description, bool deviceSpecific)
    : description(description),
      info(description.name, storageOf(description), deviceSpecific),
      value(description.initialValue) {
    // The id has to match the initial value, which for an enumeration is the first value's name.
    // With Mono = 3 and RGB = 7 added in that order, the property starts as Mono with id 3.
    if (!description.enumValues.empty()) valueId = description.enumValues.front().second;
}

AdaptorPropertySet::AdaptorPropertySet(const std::vector<PropertyDescription>& deviceProperties, const Knobs& knobs) {
    // Leaves before the extra properties are added too, so with this knob every lookup by name
    // fails.
    if (knobs.emptyAdaptorPropertySet) return;
    for (const auto& description : deviceProperties) {
        // Each Property has its own heap allocation, so the address of its info, which
        // propertyInfo and the notifications hand out, does not move when the vector grows.
        _properties.push_back(std::make_unique<Property>(description, true));
    }
    for (const auto& name : knobs.extraDeviceSpecificProperties) {
        _properties.push_back(std::make_unique<Property>(hostTextProperty(name), true));
    }
    for (const auto& name : knobs.extraHostProperties) {
        _properties.push_back(std::make_unique<Property>(hostTextProperty(name), false));
    }
}

AdaptorPropertySet::~AdaptorPropertySet() {
    // This body runs before the members are destroyed, so the attached objects go while the
    // Property records that point to them still exist.
    for (imaqkit::IMAQInterface* object : _owned) delete object;
}

bool AdaptorPropertySet::preOpenHook() {
    Journal::note("preOpenHook");
    return true;
}

int AdaptorPropertySet::propertyCount() const {
    Journal::note("propertyCount");
    return static_cast<int>(_properties.size());
}

void AdaptorPropertySet::propertyNames(const char** names) const {
    Journal::note("propertyNames");
    if (names == nullptr) return;
    // The caller's array must have room for propertyCount() pointers; no terminating null is
    // written.
    for (std::size_t i = 0; i < _properties.size(); ++i) names[i] = _properties[i]->info.propertyName();
}

imaqkit::IPropInfo* AdaptorPropertySet::propertyInfo(const char* name) const {
    Journal::note(std::string("propertyInfo ") + (name != nullptr ? name : ""));
    Property* property = find(name);
    return property != nullptr ? &property->info : nullptr;
}

// Takes ownership once per object. Listeners and get functions share the one set, and a second
// attachment is refused because a second entry in _owned would make the destructor delete the
// object twice.
bool AdaptorPropertySet::adopt(imaqkit::IMAQInterface* object, const char* name) {
    if (!_ownedSet.insert(object).second) {
        MessageLog::hostError("standin:property:sharedListener",
                              "An object attached to property '%s' is already attached elsewhere.", name);
        return false;
    }
    _owned.push_back(object);
    return true;
}

void AdaptorPropertySet::attachListener(const char* name, imaqkit::IPropPostSetListener* listener) {
    const char* shown = name != nullptr ? name : "";
    Journal::note(std::string("attachListener ") + shown);
    // Adopted before the name is looked up, so a listener for an unknown property is never
    // notified but is still deleted with this set.
    if (listener == nullptr || !adopt(listener, shown)) return;
    Property* property = find(name);
    if (property == nullptr) {
        MessageLog::hostError("standin:property:unknownProperty",
                              "A listener was attached to '%s', which is not a property.", shown);
        return;
    }
    property->listeners.push_back(listener);
}

void AdaptorPropertySet::attachGetFunction(const char* name, imaqkit::IPropCustomGetFcn* fcn) {
    const char* shown = name != nullptr ? name : "";
    Journal::note(std::string("attachGetFunction ") + shown);
    // As with listeners, ownership passes even when the property turns out to be unknown.
    if (fcn == nullptr || !adopt(fcn, shown)) return;
    Property* property = find(name);
    if (property == nullptr) {
        MessageLog::hostError("standin:property:unknownProperty",
                              "A get function was attached to '%s', which is not a property.", shown);
        return;
    }
    property->getFunctions.push_back(fcn);
}

AdaptorPropertySet::Property* AdaptorPropertySet::find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& property : _properties) {
        if (property->description.name == name) return property.get();
    }
    return nullptr;
}

bool AdaptorPropertySet::has(const std::string& name) const { return find(name.c_str()) != nullptr; }

// Reports the reason itself, so set just returns false. A mode other than the two named here, the
// empty one included, leaves the property writable.
bool AdaptorPropertySet::writable(const Property& property, bool running) const {
    const std::string& mode = property.description.readOnlyMode;
    if (mode == "always") {
        MessageLog::hostError("standin:property:readOnly", "Property '%s' is read-only.",
                              property.description.name.c_str());
        return false;
    }
    if (mode == "whileRunning" && running) {
        MessageLog::hostError("standin:property:readOnlyWhileRunning",
                              "Property '%s' cannot be set while the acquisition is running.",
                              property.description.name.c_str());
        return false;
    }
    return true;
}

bool AdaptorPropertySet::set(const std::string& name, const std::string& value, bool running) {
    Property* property = find(name.c_str());
    if (property == nullptr) {
        MessageLog::hostError("standin:property:unknownProperty", "There is no property named '%s'.", name.c_str());
        return false;
    }
    if (!writable(*property, running)) return false;
    if (property->description.kind == PropertyDescription::Kind::Text) {
        // Stored before the listeners run, so one that looks the property up again finds the new
        // value. Setting an equal value notifies them as well.
        property->value = value;
        notifyText(*property);
        return true;
    }
    for (const auto& choice : property->description.enumValues) {
        // The match is exact, including case. Name and id change together, since notifyEnumeration
        // sends the id while get returns the name.
        if (choice.first == value) {
            property->value = choice.first;
            property->valueId = choice.second;
            notifyEnumeration(*property);
            return true;
        }
    }
    MessageLog::hostError("standin:property:invalidValue",
                          "'%s' is not a valid value for property '%s'. Valid values are: %s.", value.c_str(),
                          name.c_str(), valueNames(property->description).c_str());
    return false;
}

void AdaptorPropertySet::notifyText(Property& property) {
    for (imaqkit::IPropPostSetListener* listener : property.listeners) {
        // A copy per listener: a listener may scribble on what it was given.
        std::vector<char> text(property.value.begin(), property.value.end());
        // The copied range has no terminator and the listener receives only a pointer, so the text
        // "abc" goes out as four bytes.
        text.push_back('\0');
        listener->notify(&property.info, text.data());
    }
}

void AdaptorPropertySet::notifyEnumeration(Property& property) {
    for (imaqkit::IPropPostSetListener* listener : property.listeners) {
        // A new copy for each listener, so that a write through the pointer reaches neither the
        // next listener nor the stored id.
        std::int64_t id = property.valueId;
        listener->notify(&property.info, &id);
    }
}

std::string AdaptorPropertySet::get(const std::string& name) {
    Property* property = find(name.c_str());
    if (property == nullptr) {
        MessageLog::hostError("standin:property:unknownProperty", "There is no property named '%s'.", name.c_str());
        return std::string();
    }
    if (property->getFunctions.empty()) return property->value;
    // The function attached last answers; earlier ones stay owned and counted but are not called.
    // Its answer is returned without replacing the stored value.
    imaqkit::IPropCustomGetFcn* fcn = property->getFunctions.back();
    return property->description.kind == PropertyDescription::Kind::Text ? readText(*property, fcn)
                                                                         : readEnumeration(*property, fcn);
}

// The get function is given the address of a null pointer and may point it at text from
// imaqmalloc, which then belongs to this method. If it leaves the pointer null, the stored value
// is returned.
std::string AdaptorPropertySet::readText(Property& property, imaqkit::IPropCustomGetFcn* fcn) {
    char* text = nullptr;
    fcn->getValue(&property.info, &text);
    if (text == nullptr) return property.value;
    if (!Allocator::instance().isLive(text)) {
        // Not ours to free; a real host would corrupt its heap here.
        MessageLog::hostError("standin:property:foreignValue",
                              "The get function of property '%s' returned text that imaqmalloc did not allocate.",
                              property.description.name.c_str());
        return property.value;
    }
    // Copied first, because the buffer is gone after imaqfree.
    std::string value(text);
    imaqkit::imaqfree(text);
    return value;
}

std::string AdaptorPropertySet::readEnumeration(Property& property, imaqkit::IPropCustomGetFcn* fcn) {
    // Starts from the stored id, so a get function that writes nothing yields the current choice.
    // With Mono = 3 and RGB = 7, writing 7 returns RGB, while writing 5 is reported and returns
    // the stored name.
    std::int64_t id = property.valueId;
    fcn->getValue(&property.info, &id);
    for (const auto& choice : property.description.enumValues) {
        if (choice.second == id) return choice.first;
    }
    MessageLog::hostError("standin:property:invalidValue",
                          "The get function of property '%s' produced %lld, which is not one of its values.",
                          property.description.name.c_str(), static_cast<long long>(id));
    return property.value;
}

std::vector<std::string> AdaptorPropertySet::names() const {
    std::vector<std::string> list;
    for (const auto& property : _properties) list.push_back(property->description.name);
    return list;
}

// An unknown name counts as zero without a message, unlike in get and set.
int AdaptorPropertySet::listenerCount(const std::string& name) const {
    Property* property = find(name.c_str());
    return property != nullptr ? static_cast<int>(property->listeners.size()) : 0;
}

int AdaptorPropertySet::getFunctionCount(const std::string& name) const {
    Property* property = find(name.c_str());
    return property != nullptr ? static_cast<int>(property->getFunctions.size()) : 0;
}

}  // namespace standin
