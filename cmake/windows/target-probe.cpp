// Compiled (never linked) by the mingw-w64 cross build beside the plug-in:
// fails when GLib's configuration header of the build does not describe the
// target, or when the Windows headers the plug-in needs are not those of a
// Windows x64 target.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <glib.h>

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32) || !defined(_WIN64)
#error "the cross build must target Windows x64"
#endif
#if !defined(G_OS_WIN32) || defined(G_OS_UNIX)
#error "GLib's configuration in use is not the Windows one"
#endif

static_assert(sizeof(glong) == sizeof(long), "glong must match the target's long");
static_assert(sizeof(long) == 4, "Windows x64 is LLP64");
static_assert(sizeof(gsize) == sizeof(std::size_t), "gsize must match size_t");
static_assert(sizeof(gssize) == sizeof(std::ptrdiff_t), "gssize must match ptrdiff_t");
static_assert(sizeof(gintptr) == sizeof(void*) && sizeof(guintptr) == sizeof(void*), "pointer-sized integers");
static_assert(sizeof(gint64) == 8 && sizeof(guint64) == 8, "64-bit integers");
static_assert(sizeof(DWORD) == 4, "DWORD is 32 bits");
static_assert(GLIB_SIZEOF_VOID_P == sizeof(void*) && GLIB_SIZEOF_LONG == sizeof(long) &&
                  GLIB_SIZEOF_SIZE_T == sizeof(std::size_t),
              "GLib's size constants");

// inet_pton with AF_INET comes from Windows Sockets 2.
int probeInetPton(const char* text, in_addr* address) { return inet_pton(AF_INET, text, address); }
