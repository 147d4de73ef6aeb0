// One warning that may come with every sample (a sample of the wrong size,
// say 30 times a second): told the first time, then summarised with how many
// more came, at most once every few seconds, instead of flooding the user.
#pragma once

#include <chrono>
#include <cstdint>

namespace vision {

class VisionRepeatedWarning {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds SUMMARY_EVERY{5};

    enum class Action { Tell, Summarise, Quiet };

    // One more occurrence at `now`. On Summarise, `repeats` holds how many
    // came since the last time the user heard of it.
    Action occurred(Clock::time_point now, std::uint64_t& repeats);

private:
    bool _told = false;
    Clock::time_point _last_told{};
    std::uint64_t _repeats = 0;
};

}  // namespace vision
