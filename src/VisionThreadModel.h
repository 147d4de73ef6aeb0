// Which thread model this build of the adaptor uses.
//
// VISION_THREAD_MODEL_WIN32: one message-driven Win32 thread per opened
// device. Default on Windows; on other systems the build selects it and the
// Win32 functions come from the stand-in in win32/.
// Otherwise: one POSIX thread per acquisition.
#pragma once

#if defined(_WIN32) && !defined(VISION_THREAD_MODEL_POSIX) && !defined(VISION_THREAD_MODEL_WIN32)
#define VISION_THREAD_MODEL_WIN32 1
#endif

#if defined(VISION_THREAD_MODEL_WIN32)
// Lean: the full <windows.h> brings in the old <winsock.h>, which clashes
// with the <winsock2.h> that the address check needs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>

#include <chrono>
#include <thread>
#endif

#include <cstdint>

namespace vision {

#if defined(VISION_THREAD_MODEL_WIN32)
using ThreadHandle = HANDLE;
#else
using ThreadHandle = pthread_t;
#endif

inline void napFor(std::uint64_t milliseconds) {
#if defined(VISION_THREAD_MODEL_WIN32)
    Sleep(static_cast<DWORD>(milliseconds));
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

}  // namespace vision
