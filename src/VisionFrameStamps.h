// The time stamp of each delivered frame: the host's clock at delivery, as
// always, or, when the user asks for capture times ("FrameTimestamp" is
// "Capture"), the instant the module captured the frame, on the host's clock.
//
// The module's RTP timestamps and its RTCP sender reports give each frame its
// capture instant on the module's wall clock, which reaches the appsink with
// the frame (VisionCaptureTimes.h) once the first report has come. That
// instant becomes a host stamp through its age: the host's
// clock now minus how long ago, on the wall clock, the frame was captured. So
// capture stamps hold when the module's clock and the host's wall clock
// agree (both on NTP or PTP); two streams of one module are comparable in any
// case, since both come from the module's one clock.
//
// Frames without a capture time (before the first sender report, or after a
// reconnection until the next) are stamped at delivery.
//
// Used by the frame loop on the acquisition thread; use() comes from an open,
// on a host thread.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

#include "VisionCaptureTimes.h"

namespace vision {

// The instant `captureNtp` (as captureTimeOf gives it) on the host's clock,
// from the host's clock and the wall clock (microseconds since 1970) read
// at the same moment.
double captureInstantOnHostClock(GstClockTime captureNtp, double hostNow, std::int64_t wallNowUs);

class VisionFrameStamps {
public:
    enum class Source { Delivery, Capture };

    // For the frames of the connection being opened. A new connection's first
    // frames carry no capture time, so telling starts over by itself.
    void use(Source source) { _source = source; }

    // The stamp of a frame of `sample` delivered now, `hostNow` being the
    // host's clock just read. `started` is true for the first frame stamped
    // with its capture time after frames that were not (the user is told).
    double stampFor(GstSample* sample, double hostNow, bool& started);

private:
    std::atomic<Source> _source{Source::Delivery};
    bool _capture_times_flow = false;  // the acquisition thread's alone
};

}  // namespace vision
