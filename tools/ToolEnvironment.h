// What every tool does before anything else, so that its output is its own:
// GStreamer's log only when the user asks for it (GST_DEBUG), and no noise
// from libraries that GStreamer's plugins pull in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools {

// Call first in main, before the plug-in is loaded:
// - GSettings keeps its settings in memory unless GSETTINGS_BACKEND is set:
//   the network libraries under GStreamer read proxy settings through it,
//   and its desktop back end complains on every read by an account without
//   a writable home (a service account);
// - GStreamer's log goes without colour codes when standard error is not a
//   terminal, unless the user chose a colour mode;
// - GStreamer is initialised here, so the plug-in leaves its log settings
//   alone: nothing is logged unless GST_DEBUG asks for it, and what is logged
//   shows none of `secrets` nor any other credential (CredentialLog.h).
// Take the password from the environment first (takeEnvironmentPassword):
// GStreamer starts its plug-in scanner as a child process here.
void prepareLibraries(std::vector<std::string> secrets = {});

// ZENTRAV_PASSWORD, if set, removed from the environment so that no child
// process (GStreamer's plug-in scanner, anything a plug-in starts) inherits it.
std::optional<std::string> takeEnvironmentPassword();

// "PROGRAM VERSION", then the plug-in at `adaptorPath` with its version as
// it reports it (or why it could not be loaded), then GStreamer's version.
// `pluginLoaded` tells whether the plug-in answered.
std::string versionText(const std::string& program, const std::string& adaptorPath, bool& pluginLoaded);

// The version of the tools, the package's version.
const char* toolsVersion();

}  // namespace tools
