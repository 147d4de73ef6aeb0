// When to rebuild a lost stream's pipeline while the acquisition runs: the
// first attempt half a second after the loss, then after 1 s, 2 s and every
// 2 s from then on, for as long as the acquisition lasts. An attempt whose
// pipeline plays but brings no sample within the loss time counts as failed.
#pragma once

#include <chrono>

namespace vision {

class VisionStreamRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // Wait before attempt `attempt` (0 for the first).
    static Clock::duration delayBefore(int attempt);

    void lost(Clock::time_point now);
    bool recovering() const { return _recovering; }
    bool attemptDue(Clock::time_point now) const { return _recovering && now >= _next_attempt; }
    // The rebuilt pipeline plays: samples have `patience` to come.
    void attemptPlayed(Clock::time_point now, Clock::duration patience);
    void attemptFailed(Clock::time_point now);
    int attempts() const { return _attempts; }
    // Samples flow again.
    void recovered() { *this = VisionStreamRecovery(); }

private:
    bool _recovering = false;
    int _attempts = 0;
    Clock::time_point _next_attempt{};
};

}  // namespace vision
