#include "VisionStreamRecovery.h"

namespace vision {

VisionStreamRecovery::Clock::duration VisionStreamRecovery::delayBefore(int attempt) {
    using std::chrono::milliseconds;
    switch (attempt) {
        case 0:
            return milliseconds(500);
        case 1:
            return milliseconds(1000);
        default:
            return milliseconds(2000);
    }
}

void VisionStreamRecovery::lost(Clock::time_point now) {
    _recovering = true;
    _attempts = 0;
    _next_attempt = now + delayBefore(0);
}

void VisionStreamRecovery::attemptPlayed(Clock::time_point now, Clock::duration patience) {
    ++_attempts;
    _next_attempt = now + patience;
}

void VisionStreamRecovery::attemptFailed(Clock::time_point now) {
    ++_attempts;
    // `_attempts` is already raised, so a first failure waits 1000 ms and later ones 2000 ms.
    _next_attempt = now + delayBefore(_attempts);
}

}  // namespace vision
