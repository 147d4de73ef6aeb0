// Help for a mistyped property name: the names nearest to it, or all of
// them when none is near.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Whether `names` holds `name`: the host takes names as they are spelt.
bool hasPropertyName(const std::vector<std::string>& names, const std::string& name);

// "no property NAME; did you mean A?" (or "A or B?"), else "no property
// NAME; the properties are A, B, ...".
std::string unknownPropertyText(const std::string& name, const std::vector<std::string>& names);

}  // namespace tools
