// Capture times on the GStreamer side: where a buffer's capture instant is
// read, and how it is kept across an RTP depayloader.
//
// rtspsrc attaches to every RTP packet, once the module's first sender
// report has mapped RTP time to the module's clock, a reference timestamp of
// kind timestamp/x-ntp: the packet's capture instant in nanoseconds since
// 1900. Depayloaders usually pass it on to the frame they make, the decoder
// and videoconvert carry it to the appsink; but rtph264depay builds some
// frames anew (a key frame to which it adds the stream's parameter sets) and
// leaves it behind. The carrier mends that: it notes the capture instant of
// the packets that go in and gives a frame that comes out without one the
// instant of the packets of its own time.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "VisionMutex.h"
#include "VisionThreadSafety.h"

namespace vision {

// Seconds from 1900 (the NTP epoch of sender reports) to 1970 (the Unix epoch).
constexpr std::uint64_t NTP_TO_UNIX_SECONDS = 2208988800u;

// The capture instant rtspsrc attached to a buffer, in nanoseconds since 1900
// on the sender's clock; GST_CLOCK_TIME_NONE when it attached none.
GstClockTime captureTimeOf(GstBuffer* buffer);

class VisionCaptureTimeCarrier {
public:
    // An RTP packet on its way in.
    void noteIncoming(GstBuffer* packet);
    // A frame on its way out: when it has no capture instant but the packets
    // of its time had one, `frame` (made writable, possibly another buffer)
    // gets it. Frames more than a second from the last noted packet are left
    // as they are.
    void mendOutgoing(GstBuffer*& frame);

    // Probes on the element's sink and source pads that carry capture times
    // through it, for as long as the element lives. False when it has not
    // both pads.
    static bool carryThrough(GstElement* depayloader);

private:
    // The depayloader's streaming thread notes and mends; the lock keeps a
    // depayloader that pushes from another thread safe all the same.
    VisionMutex _mutex;
    GstClockTime _packet_time VISION_GUARDED_BY(_mutex) = GST_CLOCK_TIME_NONE;     // buffer time of the last packet noted
    GstClockTime _packet_capture VISION_GUARDED_BY(_mutex) = GST_CLOCK_TIME_NONE;  // and its capture instant
};

}  // namespace vision
