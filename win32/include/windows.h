// A small stand-in for the part of the Win32 API that the adaptor's Win32
// thread model uses, so that model builds and runs on Linux. Only threads,
// thread message queues, waits and handles are provided, with the behaviour
// the adaptor relies on:
// - a thread has no message queue until its first GetMessageA, so a post to
//   it fails until then (and again once the thread has ended);
// - WM_QUIT makes GetMessageA return 0;
// - WaitForSingleObject honours its time-out;
// - a handle is closed once; a second CloseHandle fails.
// Widths follow the Windows ABI where it matters to callers (DWORD is 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* HANDLE;
typedef void* HWND;
typedef void* LPVOID;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::size_t SIZE_T;
typedef long LONG;

#ifndef WINAPI
#define WINAPI
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define WM_APP 0x8000

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_INVALID_THREAD_ID 1444u

extern "C" {

// Only creation flags 0 (run at once) are supported; the stack size and the
// security attributes are ignored. Null on failure (see GetLastError).
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// A pseudo handle that stands for the calling thread; it needs no closing.
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);

// The priority is recorded for the thread, not applied to the Linux
// scheduler: a real-time class would let a frame loop that spins at end of
// stream starve the machine.
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Thread messages only: `window` must be null. A filter range of 0, 0
// takes every message.
BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

void WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

}  // extern "C"
