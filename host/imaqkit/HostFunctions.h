// Free functions of the host library: messages, time, critical sections.
#pragma once

#include "Export.h"

namespace imaqkit {

class IAdaptor;
class ICriticalSection;
class IAutoCriticalSection;

// Warning to the user; always returns.
IMAQKIT_API void adaptorWarn(const char* id, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Error to the user, against an adaptor or none. The stand-in host returns;
// callers carry on as if it had.
IMAQKIT_API void adaptorError(const IAdaptor* adaptor, const char* id, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Seconds on the host's monotonic clock, for frame time stamps.
IMAQKIT_API double getCurrentTime();

// A new critical section, owned (and deleted) by the caller; null on failure.
IMAQKIT_API ICriticalSection* createCriticalSection();

// A scoped holder on `section`; when `enterNow` is true it has entered the
// section before it is returned. Deleting the holder leaves the section if
// it holds it. Null on failure.
IMAQKIT_API IAutoCriticalSection* createAutoCriticalSection(ICriticalSection* section, bool enterNow);

}  // namespace imaqkit
