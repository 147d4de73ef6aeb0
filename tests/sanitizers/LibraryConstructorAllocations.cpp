// Linked into every program of a sanitized build. What shared libraries'
// constructors allocate while the program starts belongs to those libraries,
// and LeakSanitizer is told so: it tracks no allocation from before the first
// library constructor runs until the program's own constructors run.
//
// The one such report without this is GLib's: its constructor allocates the
// first quark table, and once GStreamer's types pass 2048 quarks g_quark_new
// moves to a larger table and drops the old one on purpose, so that lookups
// need no lock (gquark.c: "This leaks the old quarks array"). A suppression
// cannot name it: Debian builds GLib without frame pointers or symbols, so the
// report's stack ends at g_malloc, as a leak of ours through g_malloc would,
// and the full unwinder that would show the loader below it slows every
// allocation enough that the stream tests lose frames.
//
// None of this project's libraries has a constructor that allocates (no
// global object with dynamic initialisation), so nothing of ours is hidden.
#include <sanitizer/lsan_interface.h>

namespace {

// The dynamic loader runs a program's pre-initialisers before any library
// constructor, and the program's own constructors after all of them.
void stopTrackingForLibraryConstructors(int, char**, char**) { __lsan_disable(); }

__attribute__((section(".preinit_array"),
               used)) void (*const preinitialiser)(int, char**, char**) = stopTrackingForLibraryConstructors;

__attribute__((constructor)) void trackFromHereOn() { __lsan_enable(); }

}  // namespace
