#pragma once

#include "IMAQInterface.h"

namespace imaqkit {

// A lock that one thread holds at a time.
class ICriticalSection : public IMAQInterface {
public:
    virtual void enter() = 0;
    virtual void leave() = 0;
};

// Scoped holder on a section. `enter` on a holder that already holds its
// section returns at once; `leave` on one that does not is a no-op.
class IAutoCriticalSection : public IMAQInterface {
public:
    virtual void enter() = 0;
    virtual void leave() = 0;
};

}  // namespace imaqkit
