#include "VisionStreamWatch.h"

namespace vision {

constexpr std::chrono::seconds VisionStreamWatch::LOSS_AFTER;

void VisionStreamWatch::startWaiting(Clock::time_point now) {
    // A loss already told stays told until samples come back.
    if (!_lost) _last_sample = now;
}

VisionStreamWatch::Change VisionStreamWatch::sampleArrived(Clock::time_point now) {
    _last_sample = now;
    if (!_lost) return Change::None;
    _lost = false;
    return Change::Back;
}

VisionStreamWatch::Change VisionStreamWatch::noSample(Clock::time_point now) {
    // At 1.9 s of silence nothing changes yet; at exactly 2 s the stream counts as lost.
    if (_lost || now - _last_sample < LOSS_AFTER) return Change::None;
    _lost = true;
    return Change::Lost;
}

void VisionStreamWatch::dataArrived(Clock::time_point now) {
    // Data pushes the deadline back but can't end a loss; only sampleArrived() reports Back.
    if (!_lost) _last_sample = now;
}

VisionStreamWatch::Change VisionStreamWatch::streamFailed(Clock::time_point /*now*/) {
    if (_lost) return Change::None;
    _lost = true;
    return Change::Lost;
}

void VisionStreamWatch::reset() {
    _lost = false;
    _last_sample = Clock::time_point{};
}

double VisionStreamWatch::secondsSinceLastSample(Clock::time_point now) const {
    return std::chrono::duration<double>(now - _last_sample).count();
}

}  // namespace vision
