// Which plug-in the tools load when no --adaptor names one.
#pragma once

#include <string>

namespace tools {

// An installed tool loads the plug-in installed with it: `installedRelative`
// from the folder that holds the running program, whatever prefix the
// package was installed under. A tool that has no installed plug-in beside
// it (one in a build tree) loads `built`, the plug-in its build made.
std::string defaultAdaptorPath(const std::string& programFolder, const std::string& installedRelative,
                               const std::string& built);

// The rule above for this program, with the paths this build was configured with.
std::string defaultAdaptorPath();

}  // namespace tools
