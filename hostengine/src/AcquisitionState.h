// The acquisition side of one acquisition object: open and acquiring
// states, settings, the running acquisition's progress and the frames kept
// for the user. The frame loop's calls land here from the adaptor's own
// thread, so everything is under one short-held mutex that is never held
// while the adaptor is called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "standin/Host.h"

namespace standin {

class AcquisitionState {
public:
    struct Roi {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Settings.
    void setTriggerMode(TriggerMode mode);
    TriggerMode triggerMode() const;
    void setFramesPerTrigger(int frames);
    int framesPerTrigger() const;
    void setFrameGrabInterval(int interval);
    int frameGrabInterval() const;
    void setRoi(const Roi& roi);
    Roi roi() const;

    // States, written by the host's control operations.
    bool isOpen() const;
    void setOpen(bool open);
    bool isAcquiring() const;
    bool isStopping() const;  // between beginStopping and endAcquisition
    // A new acquisition: counters and kept frames start afresh, triggered
    // at once with an immediate trigger.
    void beginAcquisition();
    // The same acquisition running again after a stop (counters kept).
    void resumeAcquisition();
    // While stopping, nothing is pending any more but the device still
    // counts as acquiring, for the adaptor's stopCapture to see.
    void beginStopping();
    void endAcquisition();
    bool trigger();
    bool hasFramesLeft() const;
    std::uint64_t generation() const;

    // The frame loop.
    bool acquisitionPending() const;
    bool frameIsWanted() const;
    void countFrame();
    // Keeps the frame (moving it out of `frame`) for the acquisition that
    // wants it; false, and `frame` left as it was, when none does.
    bool deliver(Frame& frame);

    // The user.
    std::size_t framesAvailable() const;
    std::uint64_t framesAcquired() const;
    std::uint64_t samplesCounted() const;
    std::uint64_t framesDiscarded() const;
    std::vector<Frame> takeFrames();
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitUntilStopped(std::chrono::milliseconds timeout) const;

    // The host thread that stops completed acquisitions: waits for one
    // (its generation), false once quit() was called.
    bool waitForCompletion(std::uint64_t& generation);
    void quit();

    // What the host's own thread has to do: stop an acquisition that has all
    // its frames (completion, for generation), and answer the adaptor's
    // requests made on a thread of the adaptor's own, in the order made.
    enum class Request { Stop, Start, Close };
    struct HostWork {
        bool completion = false;
        std::uint64_t generation = 0;
        std::vector<Request> requests;
    };
    void postRequest(Request request);
    // Waits for work; false once quit() was called.
    bool waitForWork(HostWork& work);

private:
    bool pendingLocked() const;
    bool framesLeftLocked() const;

    mutable std::mutex _mutex;
    // Frames and the end of an acquisition, for the user's waits; the host
    // thread waits on _work alone, so that a delivered frame wakes it only
    // when it completes the acquisition.
    mutable std::condition_variable _changed;
    std::condition_variable _work;  // a completion, a request, or quit

    TriggerMode _triggerMode = TriggerMode::Immediate;
    int _framesPerTrigger = 10;
    int _grabInterval = 1;
    Roi _roi;

    bool _open = false;
    bool _acquiring = false;
    bool _stopping = false;
    bool _triggered = false;
    std::uint64_t _generation = 0;
    std::uint64_t _delivered = 0;
    std::uint64_t _counted = 0;
    std::uint64_t _discarded = 0;
    std::vector<Frame> _frames;

    bool _completionPending = false;
    std::uint64_t _completionGeneration = 0;
    bool _quit = false;
    std::vector<Request> _requests;
};

}  // namespace standin
