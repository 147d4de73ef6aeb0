#include "VisionVersionCheck.h"

namespace vision {

namespace {
constexpr unsigned LINUX_LAST_WARNED = 0x010802;  // 1.8.2
constexpr unsigned WINDOWS_FIRST_QUIET = 0x010F02;  // 1.15.2
}  // namespace

unsigned packGstVersion(unsigned major, unsigned minor, unsigned micro) {
    return ((major & 0xFFu) << 16) | ((minor & 0xFFu) << 8) | (micro & 0xFFu);
}

bool gstVersionDrawsWarning(unsigned packed, bool windowsBuild) {
    if (windowsBuild) return packed < WINDOWS_FIRST_QUIET;
    return packed <= LINUX_LAST_WARNED;
}

GstVersion recommendedGstVersion(bool windowsBuild) {
    if (windowsBuild) return GstVersion{1, 15, 2};
    return GstVersion{1, 8, 3};
}

}  // namespace vision
