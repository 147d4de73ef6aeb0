/*
 * Builds device properties on behalf of an adaptor. The new... methods create a definition and
 * return its address as a handle, later calls refine it through that handle, and registerProperty
 * puts it on the list that registered copies out. Each handle is checked against the definitions
 * owned here before use. Errors go to the message log and leave the definitions unchanged, so an
 * adaptor can carry on after one.
 */
#include "PropertyBuilder.h"

#include <cstring>

#include "MessageLog.h"

namespace standin {

// Common first step of the new... methods, which fill in kind and initial value afterwards. Null
// means the error has already been reported, so they just return it.
imaqkit::PropertyHandle PropertyBuilder::create(const char* name) {
    if (name == nullptr || *name == '\0') {
        MessageLog::hostError("standin:property:badDefinition", "A property was defined without a name.");
        return nullptr;
    }
    // The search covers definitions that were never registered too, so a name is taken from the
    // moment it is created.
    for (const auto& created : _created) {
        if (created->description.name == name) {
            MessageLog::hostError("standin:property:duplicateDefinition", "Property '%s' is defined twice.", name);
            return nullptr;
        }
    }
    // Held by unique_ptr so that the handle keeps its address when the vector grows. Handles die
    // with the builder.
    _created.push_back(std::make_unique<imaqkit::PropertyDefinition>());
    _created.back()->description.name = name;
    return _created.back().get();
}

imaqkit::PropertyHandle PropertyBuilder::newStringProperty(const char* name, const char* initialValue) {
    imaqkit::PropertyHandle handle = create(name);
    if (handle == nullptr) return nullptr;
    handle->description.kind = PropertyDescription::Kind::Text;
    handle->description.initialValue = initialValue != nullptr ? initialValue : "";
    return handle;
}

imaqkit::PropertyHandle PropertyBuilder::newEnumProperty(const char* name, const char* firstValueName,
                                                         std::int64_t firstValueId) {
    // Tested before create, so that a refused enumeration does not leave a definition behind that
    // blocks its name.
    if (firstValueName == nullptr) {
        MessageLog::hostError("standin:property:badDefinition", "Enumeration '%s' was defined without a value.",
                              name != nullptr ? name : "");
        return nullptr;
    }
    imaqkit::PropertyHandle handle = create(name);
    if (handle == nullptr) return nullptr;
    handle->description.kind = PropertyDescription::Kind::Enumeration;
    handle->description.initialValue = firstValueName;
    // The first value is both the initial value and the first entry of the list, so an enumeration
    // is never without a value.
    handle->description.enumValues.emplace_back(firstValueName, firstValueId);
    return handle;
}

imaqkit::PropertyDefinition* PropertyBuilder::own(imaqkit::PropertyHandle property, const char* operation) const {
    for (const auto& created : _created) {
        // Compares addresses without looking into the handle, so a null or foreign one is reported
        // and not dereferenced. The name of the operation tells the reader of the log which call
        // was wrong.
        if (created.get() == property) return created.get();
    }
    MessageLog::hostError("standin:property:badHandle", "%s was given a property handle this builder did not make.",
                          operation);
    return nullptr;
}

void PropertyBuilder::appendEnumValue(imaqkit::PropertyHandle property, const char* valueName, std::int64_t valueId) {
    imaqkit::PropertyDefinition* definition = own(property, "appendEnumValue");
    if (definition == nullptr) return;
    PropertyDescription& description = definition->description;
    // Text properties have no value list, so the kind is checked along with the name. The
    // comparison below also relies on valueName not being null.
    if (description.kind != PropertyDescription::Kind::Enumeration || valueName == nullptr) {
        MessageLog::hostError("standin:property:badDefinition", "Property '%s' cannot take the enumeration value '%s'.",
                              description.name.c_str(), valueName != nullptr ? valueName : "");
        return;
    }
    for (const auto& value : description.enumValues) {
        // Names and ids must both be unique within one enumeration. After ("Off", 0), neither
        // ("Off", 1) nor ("On", 0) is accepted.
        if (value.first == valueName || value.second == valueId) {
            MessageLog::hostError("standin:property:badDefinition",
                                  "Enumeration '%s' already has a value named '%s' or with id %lld.",
                                  description.name.c_str(), valueName, static_cast<long long>(valueId));
            return;
        }
    }
    description.enumValues.emplace_back(valueName, valueId);
}

void PropertyBuilder::setReadOnlyMode(imaqkit::PropertyHandle property, const char* mode) {
    imaqkit::PropertyDefinition* definition = own(property, "setReadOnlyMode");
    if (definition == nullptr) return;
    // The mode must match one of the three spellings exactly, including case. The null test comes
    // first because strcmp cannot take null. A refused mode leaves the one set before in force.
    if (mode == nullptr || (std::strcmp(mode, "whileRunning") != 0 && std::strcmp(mode, "always") != 0 &&
                            std::strcmp(mode, "notReadOnly") != 0)) {
        MessageLog::hostError("standin:property:badReadOnlyMode",
                              "Read-only mode '%s' of property '%s' is not one of 'notReadOnly', 'whileRunning', "
                              "'always'.",
                              mode != nullptr ? mode : "", definition->description.name.c_str());
        return;
    }
    definition->description.readOnlyMode = std::strcmp(mode, "notReadOnly") == 0 ? "" : mode;
}

void PropertyBuilder::registerProperty(imaqkit::PropertyHandle property) {
    imaqkit::PropertyDefinition* definition = own(property, "registerProperty");
    if (definition == nullptr) return;
    // Without this test a second call would list the same property twice in registered.
    if (definition->registered) {
        MessageLog::hostError("standin:property:duplicateDefinition", "Property '%s' is registered twice.",
                              definition->description.name.c_str());
        return;
    }
    definition->registered = true;
    // The list points at the definition and does not copy it, so values or modes set after
    // registration still show up in later results.
    _registered.push_back(definition);
}

std::vector<PropertyDescription> PropertyBuilder::registered() const {
    std::vector<PropertyDescription> list;
    // Copies the descriptions, so the result stays usable after the builder is gone. Definitions
    // that were created but never registered are left out.
    for (const auto* definition : _registered) list.push_back(definition->description);
    return list;
}

}  // namespace standin
