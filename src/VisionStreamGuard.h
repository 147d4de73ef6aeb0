// Guards a stream at its depayloader.
//
// Flow: it counts the RTP packets that reach the depayloader, so that the
// pipeline knows whether the stream flows before any picture has come (a
// module that answers no key-frame request may keep a joining client
// waiting seconds for its first whole picture while its packets flow).
//
// Damage: no picture made from incomplete data, or from data that depends on
// a lost picture, goes on to the decoder. The jitterbuffer marks the packet
// after a gap in the sequence (DISCONT), and every packet of a picture
// carries that picture's time stamp. So a gap damages the picture of the
// packet before it (its end may be lost) and the picture of the packet after
// it (its start may be lost); what the depayloader makes of those two is
// dropped, and after them every picture that depends on another (a delta
// unit) until one that does not: an undamaged key frame for H.264, the next
// whole frame for raw depth. At the gap the module is asked for a key frame,
// and again every quarter second while none comes: a request travels over
// UDP, and one that is lost would leave the stream waiting for the module's
// next key frame of its own, seconds away.
//
// Refusal: a packet that cannot be a valid payload for the depayloader
// (VisionPayloadCheck.h) never reaches it. It counts as lost, save that the
// guard knows which packet is missing: the picture of its time is damaged,
// the delta units after it are dropped until a whole picture, and a key
// frame is asked for.
//
// The guard is shared between the pipeline that made it and the probes it
// puts on the depayloader; it holds no GStreamer object, so it goes with
// whichever lets go of it last. The damage state belongs to the streaming
// thread that pushes through the depayloader; the counts are read anywhere.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "VisionMutex.h"
#include "VisionNetwork.h"
#include "VisionPayloadCheck.h"
#include "VisionThreadSafety.h"

namespace vision {

class VisionStreamGuard {
public:
    // Watches the RTP depayloader of `top`; null when `top` has none (a
    // pipeline that is not an RTP stream).
    static std::shared_ptr<VisionStreamGuard> attach(GstElement* top);
    explicit VisionStreamGuard(VisionPayloadCheck check) : _check(check) { g_weak_ref_init(&_plain_session, nullptr); }
    ~VisionStreamGuard() { g_weak_ref_clear(&_plain_session); }
    VisionStreamGuard(const VisionStreamGuard&) = delete;
    VisionStreamGuard& operator=(const VisionStreamGuard&) = delete;

    // RTP packets that reached the depayloader so far; refused ones are not among them.
    std::uint64_t packets() const { return _packets.load(std::memory_order_relaxed); }
    // The module has answered the RTSP source's request to set the stream
    // up (always true of a pipeline without an RTSP source).
    bool streamSetUp() const { return _stream_set_up.load(std::memory_order_relaxed); }
    // Packets kept from the depayloader as no valid payload of its format.
    std::uint64_t packetsRefused() const { return _refused.load(std::memory_order_relaxed); }

    // Lets the packets of each picture gather before the depayloader takes
    // the first of them (see GATHER_US); set before the pipeline plays. A
    // pipeline whose sink waits for the clock needs none: the waiting sink
    // holds the streaming thread, and the packets gather meanwhile.
    void gatherPictures() { _gather = true; }

private:
    struct Probe;

    static GstPadProbeReturn onPackets(GstPad* pad, GstPadProbeInfo* info, gpointer probe);
    static GstPadProbeReturn onPictures(GstPad* pad, GstPadProbeInfo* info, gpointer probe);
    static GstPadProbeReturn refuseInList(VisionStreamGuard& guard, GstPad* pad, GstPadProbeInfo* info);
    bool admit(GstPad* pad, GstBuffer* packet);
    void notePacket(GstPad* pad, GstBuffer* packet);
    void gapBefore(GstPad* pad, GstClockTime packetTime);
    void askAgainWhileWaiting(GstPad* pad, GstClockTime packetTime);
    void askForKeyFrame(GstPad* pad, GstClockTime packetTime);
    void markDamaged(GstClockTime pictureTime);
    bool passes(GstBuffer* picture);
    static void onStreamSetUp(GstElement* source, GstElement* manager, gpointer probe);
    static void onNewSender(GstElement* manager, GstElement* jitterbuffer, guint sessionId, guint ssrc,
                            gpointer probe);
    void reportOften(bool often);

    std::atomic<std::uint64_t> _packets{0};
    std::atomic<bool> _stream_set_up{true};
    std::atomic<std::uint64_t> _refused{0};
    const VisionPayloadCheck _check;
    bool _gather = false;

    // Streaming thread only.
    bool _seen_packet = false;
    bool _loss_announced = false;                          // the jitterbuffer told of a lost packet
    GstClockTime _last_packet_time = GST_CLOCK_TIME_NONE;  // of the packet before
    std::vector<GstClockTime> _damaged;                    // times of pictures to drop
    bool _drop_next = false;                               // a damaged picture without a time
    bool _awaiting_whole = false;                          // drop delta units until a whole picture
    guint _key_frame_requests = 0;
    GstClockTime _last_request_time = GST_CLOCK_TIME_NONE;  // packet time of the last request, ours or the depayloader's
    // The session of a module that offered no feedback reports often only
    // while a whole picture is awaited. Set on the thread that makes each
    // sender's jitterbuffer (a module may start a new sender at any time),
    // read by the streaming thread when the pace changes.
    VisionMutex _pace_mutex;
    ReportPace _pace VISION_GUARDED_BY(_pace_mutex);
    GWeakRef _plain_session;  // null under the feedback profile; thread-safe itself
    bool _reports_often = false;  // streaming thread only
};

}  // namespace vision
