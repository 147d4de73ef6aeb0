#include "KnobRegistry.h"

#include "Allocator.h"

namespace standin {

KnobRegistry& KnobRegistry::instance() {
    static KnobRegistry* registry = new KnobRegistry();
    return *registry;
}

Knobs KnobRegistry::get() const {
    Knobs copy;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        copy = _knobs;
    }
    // Overwrites the copied field, since the allocator holds the current value. _mutex is already
    // released here, so the two calls are not one atomic step.
    copy.allocationsBeforeFailure = Allocator::instance().allocationsBeforeFailure();
    return copy;
}

HostKind KnobRegistry::hostKind() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _knobs.hostKind;
}

int KnobRegistry::deliverFrameBlocksMs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _knobs.deliverFrameBlocksMs;
}

void KnobRegistry::set(const Knobs& knobs) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _knobs = knobs;
    }
    Allocator::instance().setAllocationsBeforeFailure(knobs.allocationsBeforeFailure);
}

void KnobRegistry::reset() { set(Knobs()); }

}  // namespace standin
