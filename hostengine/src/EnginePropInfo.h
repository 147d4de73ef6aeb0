// What a listener learns about the engine property it is told about.
#pragma once

#include <string>

#include "HostHeap.h"
#include "imaqkit/PropertySets.h"

namespace standin {

class EnginePropInfo : public imaqkit::IEnginePropInfo {
public:
    STANDIN_HOST_HEAP_OBJECT
    explicit EnginePropInfo(std::string name) : _name(std::move(name)) {}

    const char* propertyName() const override { return _name.c_str(); }

private:
    const std::string _name;
};

}  // namespace standin
