// Watches a stream's RTP packets where they reach the depayloader, so that
// the pipeline knows whether the stream flows before any picture has come:
// a module that answers no key-frame request may keep a joining client
// waiting seconds for its first whole picture while its packets flow all
// along.
//
// The guard is shared between the pipeline that made it and the probes it
// puts on the depayloader (GStreamer's streaming threads); it holds no
// GStreamer object, so it goes with whichever lets go of it last.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

class VisionStreamGuard {
public:
    // Watches the RTP depayloader of `top`; null when `top` has none (a
    // pipeline that is not an RTP stream).
    static std::shared_ptr<VisionStreamGuard> attach(GstElement* top);

    // RTP packets that reached the depayloader so far.
    std::uint64_t packets() const { return _packets.load(std::memory_order_relaxed); }
    // The module has answered the RTSP source's request to set the stream
    // up (always true of a pipeline without an RTSP source).
    bool streamSetUp() const { return _stream_set_up.load(std::memory_order_relaxed); }

private:
    struct Probe;

    static GstPadProbeReturn onPackets(GstPad* pad, GstPadProbeInfo* info, gpointer probe);
    static void onStreamSetUp(GstElement* source, GstElement* manager, gpointer probe);

    std::atomic<std::uint64_t> _packets{0};
    std::atomic<bool> _stream_set_up{true};
};
