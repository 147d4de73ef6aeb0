#include "VisionRepeatedWarning.h"

namespace vision {

constexpr std::chrono::seconds VisionRepeatedWarning::SUMMARY_EVERY;

VisionRepeatedWarning::Action VisionRepeatedWarning::occurred(Clock::time_point now, std::uint64_t& repeats) {
    if (!_told) {
        _told = true;
        _last_told = now;
        return Action::Tell;
    }
    ++_repeats;
    // A repeat 3 s after the last telling is only counted, and `repeats` stays untouched.
    if (now - _last_told < SUMMARY_EVERY) return Action::Quiet;
    repeats = _repeats;
    _repeats = 0;
    _last_told = now;
    return Action::Summarise;
}

}  // namespace vision
