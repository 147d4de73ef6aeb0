// What a property handle points to while an adaptor builds the property.
#pragma once

#include "standin/Host.h"

namespace imaqkit {

struct PropertyDefinition {
    standin::PropertyDescription description;
    bool registered = false;
};

}  // namespace imaqkit
