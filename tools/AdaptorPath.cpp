/*
 * Chooses a plug-in path by looking beside the executable that /proc/self/exe links to, with each
 * failed lookup falling back to the built path instead of throwing.
 */
#include "AdaptorPath.h"

#include <filesystem>
#include <system_error>

namespace tools {

namespace {

std::string runningProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

}  // namespace

std::string defaultAdaptorPath(const std::string& programFolder, const std::string& installedRelative,
                               const std::string& built) {
    if (programFolder.empty()) return built;
    // The normalising is purely textual: folder /opt/x/bin with ../lib/p.so gives /opt/x/lib/p.so,
    // and symbolic links are not resolved.
    const std::filesystem::path installed =
        (std::filesystem::path(programFolder) / installedRelative).lexically_normal();
    std::error_code error;
    return std::filesystem::is_regular_file(installed, error) ? installed.string() : built;
}

std::string defaultAdaptorPath() {
    return defaultAdaptorPath(runningProgramFolder(), VISION_INSTALLED_ADAPTOR_RELATIVE, VISION_ADAPTOR_PATH);
}

}  // namespace tools
