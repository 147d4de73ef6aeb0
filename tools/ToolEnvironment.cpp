#include "ToolEnvironment.h"

#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "CredentialLog.h"
#include "VisionConstants.h"
#include "standin/Host.h"

namespace tools {

namespace {

constexpr const char* PASSWORD_VARIABLE = "ZENTRAV_PASSWORD";

// An empty value counts as unset, so GSETTINGS_BACKEND= still gets the default.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

void prepareLibraries(std::vector<std::string> secrets) {
    if (!isSet("GSETTINGS_BACKEND")) setenv("GSETTINGS_BACKEND", "memory", 1);
    if (isatty(STDERR_FILENO) != 1 && !isSet("GST_DEBUG_COLOR_MODE") && !isSet("GST_DEBUG_NO_COLOR"))
        setenv("GST_DEBUG_NO_COLOR", "1", 1);
    hideCredentialsInGStreamerLog(std::move(secrets));
    gst_init(nullptr, nullptr);
}

std::optional<std::string> takeEnvironmentPassword() {
    const char* value = std::getenv(PASSWORD_VARIABLE);
    if (value == nullptr) return std::nullopt;
    std::string password = value;
    unsetenv(PASSWORD_VARIABLE);
    return password;
}

const char* toolsVersion() { return vision::DRIVER_VERSION; }

std::string versionText(const std::string& program, const std::string& adaptorPath, bool& pluginLoaded) {
    std::string text = program + " " + toolsVersion() + "\n";
    pluginLoaded = false;
    try {
        standin::Host host(adaptorPath);
        const auto devices = host.devices();
        if (devices.empty()) {
            text += "plug-in: " + adaptorPath + " lists no device\n";
        } else {
            auto input = host.createVideoInput(devices.front().id);
            text += std::string("plug-in: ") + input->adaptor()->getDriverDescription() + " " +
                    input->adaptor()->getDriverVersion() + " (" + adaptorPath + ")\n";
            // Reached only when the adaptor answered both calls: a throw above leaves this false
            // and adds nothing of the line to the text.
            pluginLoaded = true;
        }
    } catch (const std::exception& failure) {
        text += "plug-in: cannot load it: " + std::string(failure.what()) + "\n";
    }
    gchar* gstreamer = gst_version_string();
    text += std::string(gstreamer) + "\n";
    g_free(gstreamer);
    return text;
}

}  // namespace tools
