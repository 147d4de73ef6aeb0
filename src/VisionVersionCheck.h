// Which GStreamer versions the adaptor warns about. Both builds' rules live
// here so that either can be checked from any build.
#pragma once

namespace vision {

struct GstVersion {
    unsigned major;
    unsigned minor;
    unsigned micro;
};

// Low 8 bits of each component: major << 16 | minor << 8 | micro.
unsigned packGstVersion(unsigned major, unsigned minor, unsigned micro);

// True for every version older than the one the build recommends.
bool gstVersionDrawsWarning(unsigned packed, bool windowsBuild);

GstVersion recommendedGstVersion(bool windowsBuild);

// Warns through the host when the version in use (as GStreamer reports it)
// is older than the build recommends; the text prints the whole numbers.
void warnAboutOldGstVersion(unsigned major, unsigned minor, unsigned micro, bool windowsBuild);

#if defined(_WIN32)
constexpr bool WINDOWS_BUILD = true;
#else
constexpr bool WINDOWS_BUILD = false;
#endif

}  // namespace vision
