// The fault knobs. The allocation budget lives in the allocator, which
// spends it; everything else is kept here.
#pragma once

#include <mutex>

#include "standin/Diagnostics.h"

namespace standin {

class KnobRegistry {
public:
    static KnobRegistry& instance();

    Knobs get() const;
    // The few knobs read on every frame or request, without copying the rest.
    HostKind hostKind() const;
    int deliverFrameBlocksMs() const;
    void set(const Knobs& knobs);
    void reset();

private:
    KnobRegistry() = default;

    mutable std::mutex _mutex;
    Knobs _knobs;
};

}  // namespace standin
