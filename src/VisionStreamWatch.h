// Notices when a stream stops delivering during an acquisition, and when it
// comes back, so that each is told to the user once rather than never (a dead
// module otherwise looks like an acquisition that simply gets no frames).
#pragma once

#include <chrono>

namespace vision {

class VisionStreamWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Change { None, Lost, Back };

    // How long the frame loop waits for a sample before the stream counts as lost.
    static constexpr std::chrono::seconds LOSS_AFTER{2};

    // The frame loop begins to wait for samples (start of a run that pulls).
    void startWaiting(Clock::time_point now);
    Change sampleArrived(Clock::time_point now);
    Change noSample(Clock::time_point now);
    // The stream's data comes, though no sample yet: a stream not lost stays so.
    void dataArrived(Clock::time_point now);
    // The pipeline says the stream is gone (an error, its end): lost at once.
    Change streamFailed(Clock::time_point now);
    // How long since the last sample came (or the wait began).
    double secondsSinceLastSample(Clock::time_point now) const;
    bool lost() const { return _lost; }
    // A new acquisition starts from a stream not known to be lost.
    void reset();

private:
    Clock::time_point _last_sample{};
    bool _lost = false;
};

}  // namespace vision
