#include "VisionVersionCheck.h"

#include "VisionConstants.h"
#include "imaqkit.h"

namespace vision {

namespace {
constexpr unsigned LINUX_LAST_WARNED = 0x010802;    // 1.8.2
constexpr unsigned WINDOWS_FIRST_QUIET = 0x010F02;  // 1.15.2
}  // namespace

unsigned packGstVersion(unsigned major, unsigned minor, unsigned micro) {
    // Major sits highest, so for components up to 255 integer order is version order: 1.8.3 packs
    // to 0x010803, just above 0x010802 for 1.8.2.
    return ((major & 0xFFu) << 16) | ((minor & 0xFFu) << 8) | (micro & 0xFFu);
}

bool gstVersionDrawsWarning(unsigned packed, bool windowsBuild) {
    // The Windows bound is the first version without a warning, the Linux bound the last one with
    // it, hence < here and <= below.
    if (windowsBuild) return packed < WINDOWS_FIRST_QUIET;
    return packed <= LINUX_LAST_WARNED;
}

GstVersion recommendedGstVersion(bool windowsBuild) {
    if (windowsBuild) return GstVersion{1, 15, 2};
    return GstVersion{1, 8, 3};
}

void warnAboutOldGstVersion(unsigned major, unsigned minor, unsigned micro, bool windowsBuild) {
    if (!gstVersionDrawsWarning(packGstVersion(major, minor, micro), windowsBuild)) return;
    const GstVersion recommended = recommendedGstVersion(windowsBuild);
    imaqkit::adaptorWarn(GSTREAMER_NOT_OK_ID,
                         "%s: Adaptor not tested with GStreamer version %d.%d.%d. Please consider updating to "
                         "version %d.%d.%d or more recent.",
                         DRIVER_DESCRIPTION, static_cast<int>(major), static_cast<int>(minor), static_cast<int>(micro),
                         static_cast<int>(recommended.major), static_cast<int>(recommended.minor),
                         static_cast<int>(recommended.micro));
}

}  // namespace vision
