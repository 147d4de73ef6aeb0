#include "VisionStreamGuard.h"

#include <gst/video/video.h>

#include <algorithm>
#include <utility>

#include "VisionDebug.h"
#include "VisionElements.h"
#include "VisionGstHolders.h"
#include "VisionMutexLocker.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

// More damaged pictures than the depayloader can hold back at once; the
// oldest go first.
constexpr std::size_t MAX_DAMAGED = 64;

// How long a stream waits for the key frame it asked for before it asks
// again: some ten frames, well past a module's answer on any network that
// carries video at all.
constexpr GstClockTime ASK_AGAIN_AFTER = 250 * GST_MSECOND;

// How long the streaming thread that feeds the depayloader rests at the
// first packet of each picture. The jitterbuffer hands each packet that
// comes in order to that thread, and a thread that found its queue empty is
// woken for each one: some 190 wakes a depth picture, which made a depth
// stream cost a quarter more CPU than one whose sink waits for the clock
// (and so holds that thread while packets come). Resting lets the picture's packets,
// which the module sends in one burst, gather in the queue, which the thread
// then empties without a wake. A picture goes on only with its last packet,
// so it comes no later unless its whole burst is shorter than the rest.
constexpr gulong GATHER_US = 1000;

}  // namespace

// What a probe or a signal handler holds of the guard: a share of it, let go
// when GStreamer drops the probe or the handler with the pad.
struct VisionStreamGuard::Probe {
    std::shared_ptr<VisionStreamGuard> guard;
    static gpointer share(const std::shared_ptr<VisionStreamGuard>& guard) { return new Probe{guard}; }
    static void release(gpointer probe) { delete static_cast<Probe*>(probe); }
    static void releaseClosure(gpointer probe, GClosure* /*closure*/) { release(probe); }
    static VisionStreamGuard& of(gpointer probe) { return *static_cast<Probe*>(probe)->guard; }
    static const std::shared_ptr<VisionStreamGuard>& sharedOf(gpointer probe) {
        return static_cast<Probe*>(probe)->guard;
    }
};

std::shared_ptr<VisionStreamGuard> VisionStreamGuard::attach(GstElement* top) {
    ElementRef depayloader(findElement(top, isDepayloader));
    if (!depayloader) return nullptr;
    PadRef sink(gst_element_get_static_pad(depayloader.get(), "sink"));
    if (!sink) return nullptr;
    PadRef src(gst_element_get_static_pad(depayloader.get(), "src"));
    if (!src) return nullptr;
    auto guard = std::make_shared<VisionStreamGuard>(VisionPayloadCheck::forDepayloader(depayloader.get()));
    gst_pad_add_probe(sink.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onPackets, Probe::share(guard), Probe::release);
    gst_pad_add_probe(src.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onPictures, Probe::share(guard), Probe::release);
    // The source makes its RTP manager once the module has answered the
    // request to set the stream up.
    ElementRef source(findElement(top, isRtspSource));
    if (source) {
        guard->_stream_set_up = false;
        g_signal_connect_data(source.get(), "new-manager", G_CALLBACK(onStreamSetUp), Probe::share(guard),
                              Probe::releaseClosure, GConnectFlags(0));
    }
    GST_DEBUG_OBJECT(depayloader.get(), "watching the packets that reach it");
    return guard;
}

GstPadProbeReturn VisionStreamGuard::onPackets(GstPad* pad, GstPadProbeInfo* info, gpointer probe) {
    VisionStreamGuard& guard = Probe::of(probe);
    if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        // Sent by a jitterbuffer that is told to (do-lost); the next packet
        // comes after the gap whether or not it is marked.
        if (gst_event_has_name(GST_PAD_PROBE_INFO_EVENT(info), "GstRTPPacketLost")) guard._loss_announced = true;
        return GST_PAD_PROBE_OK;
    }
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) return refuseInList(guard, pad, info);
    return guard.admit(pad, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// A list goes on without its refused packets, as a list of its own when it
// had any.
GstPadProbeReturn VisionStreamGuard::refuseInList(VisionStreamGuard& guard, GstPad* pad, GstPadProbeInfo* info) {
    GstBufferList* packets = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint count = gst_buffer_list_length(packets);
    GstBufferList* admitted = nullptr;
    for (guint i = 0; i < count; ++i) {
        GstBuffer* packet = gst_buffer_list_get(packets, i);
        if (guard.admit(pad, packet)) {
            if (admitted != nullptr) gst_buffer_list_add(admitted, gst_buffer_ref(packet));
        } else if (admitted == nullptr) {
            admitted = gst_buffer_list_new_sized(count);
            for (guint before = 0; before < i; ++before)
                gst_buffer_list_add(admitted, gst_buffer_ref(gst_buffer_list_get(packets, before)));
        }
    }
    if (admitted == nullptr) return GST_PAD_PROBE_OK;
    if (gst_buffer_list_length(admitted) == 0) {
        gst_buffer_list_unref(admitted);
        return GST_PAD_PROBE_DROP;
    }
    gst_buffer_list_unref(packets);  // the probe's data is ours to replace
    GST_PAD_PROBE_INFO_DATA(info) = admitted;
    return GST_PAD_PROBE_OK;
}

// The packet is refused, or noted and let through.
bool VisionStreamGuard::admit(GstPad* pad, GstBuffer* packet) {
    if (_check.accepts(packet)) {
        notePacket(pad, packet);
        return true;
    }
    _refused.fetch_add(1, std::memory_order_relaxed);
    GST_LOG_OBJECT(pad, "refused a packet of %" GST_TIME_FORMAT ": no valid payload of the depayloader's format",
                   GST_TIME_ARGS(GST_BUFFER_PTS(packet)));
    // As if it had been lost, but the loss is known exactly: only its own
    // picture is damaged. The depayloader sees the gap in the sequence
    // numbers and throws away what it gathered of that picture.
    markDamaged(GST_BUFFER_PTS(packet));
    if (_seen_packet && !_awaiting_whole) askForKeyFrame(pad, GST_BUFFER_PTS(packet));
    _awaiting_whole = true;
    return false;
}

void VisionStreamGuard::notePacket(GstPad* pad, GstBuffer* packet) {
    _packets.fetch_add(1, std::memory_order_relaxed);
    const GstClockTime time = GST_BUFFER_PTS(packet);
    if (_gather && time != _last_packet_time) g_usleep(GATHER_US);
    // The first packet may be any of its picture's: it counts as after a gap.
    if (!_seen_packet || _loss_announced || GST_BUFFER_IS_DISCONT(packet))
        gapBefore(pad, time);
    else
        askAgainWhileWaiting(pad, time);
    _seen_packet = true;
    _loss_announced = false;
    _last_packet_time = time;
}

void VisionStreamGuard::gapBefore(GstPad* pad, GstClockTime packetTime) {
    _awaiting_whole = true;
    markDamaged(packetTime);
    reportOften(true);
    // A joining depayloader asks for a key frame itself.
    if (!_seen_packet) {
        _last_request_time = packetTime;
        return;
    }
    markDamaged(_last_packet_time);
    GST_DEBUG_OBJECT(pad, "packets lost before %" GST_TIME_FORMAT ": asking for a key frame",
                     GST_TIME_ARGS(packetTime));
    askForKeyFrame(pad, packetTime);
}

void VisionStreamGuard::askAgainWhileWaiting(GstPad* pad, GstClockTime packetTime) {
    if (!_awaiting_whole || !GST_CLOCK_TIME_IS_VALID(packetTime) || !GST_CLOCK_TIME_IS_VALID(_last_request_time) ||
        packetTime < _last_request_time + ASK_AGAIN_AFTER)
        return;
    GST_DEBUG_OBJECT(pad, "no whole picture %" GST_TIME_FORMAT " after asking: asking for a key frame again",
                     GST_TIME_ARGS(packetTime - _last_request_time));
    askForKeyFrame(pad, packetTime);
}

// The depayloader may ask too; requests that come before the session's next
// report leave as one.
void VisionStreamGuard::askForKeyFrame(GstPad* pad, GstClockTime packetTime) {
    reportOften(true);
    _last_request_time = packetTime;
    gst_pad_push_event(pad,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, ++_key_frame_requests));
}

void VisionStreamGuard::markDamaged(GstClockTime pictureTime) {
    if (!GST_CLOCK_TIME_IS_VALID(pictureTime)) {
        _drop_next = true;
        return;
    }
    if (std::find(_damaged.begin(), _damaged.end(), pictureTime) != _damaged.end()) return;
    if (_damaged.size() >= MAX_DAMAGED) _damaged.erase(_damaged.begin());
    _damaged.push_back(pictureTime);
}

GstPadProbeReturn VisionStreamGuard::onPictures(GstPad* pad, GstPadProbeInfo* info, gpointer probe) {
    VisionStreamGuard& guard = Probe::of(probe);
    // A list holds the pieces of one picture.
    GstBuffer* picture = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0
                             ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                             : GST_PAD_PROBE_INFO_BUFFER(info);
    if (picture == nullptr || guard.passes(picture)) return GST_PAD_PROBE_OK;
    GST_LOG_OBJECT(pad, "dropped the picture of %" GST_TIME_FORMAT ": damaged, or depends on a damaged one",
                   GST_TIME_ARGS(GST_BUFFER_PTS(picture)));
    return GST_PAD_PROBE_DROP;
}

// Pictures come out in the order of their packets, so a damaged time older
// than this picture's will never come.
bool VisionStreamGuard::passes(GstBuffer* picture) {
    const GstClockTime time = GST_BUFFER_PTS(picture);
    bool damaged = std::exchange(_drop_next, false);
    if (GST_CLOCK_TIME_IS_VALID(time)) {
        damaged = damaged || std::find(_damaged.begin(), _damaged.end(), time) != _damaged.end();
        _damaged.erase(std::remove_if(_damaged.begin(), _damaged.end(), [&](GstClockTime t) { return t <= time; }),
                       _damaged.end());
    }
    if (damaged) return false;
    if (_awaiting_whole && GST_BUFFER_FLAG_IS_SET(picture, GST_BUFFER_FLAG_DELTA_UNIT)) return false;
    _awaiting_whole = false;
    reportOften(false);
    return true;
}

// The one handler of the source's new manager: the stream is set up, and
// each sender's session is set up as its jitterbuffer appears.
void VisionStreamGuard::onStreamSetUp(GstElement* /*source*/, GstElement* manager, gpointer probe) {
    VisionStreamGuard& guard = Probe::of(probe);
    guard._stream_set_up.store(true, std::memory_order_relaxed);
    if (g_signal_lookup("new-jitterbuffer", G_OBJECT_TYPE(manager)) == 0) return;
    g_signal_connect_data(manager, "new-jitterbuffer", G_CALLBACK(onNewSender), Probe::share(Probe::sharedOf(probe)),
                          Probe::releaseClosure, GConnectFlags(0));
}

void VisionStreamGuard::onNewSender(GstElement* manager, GstElement* jitterbuffer, guint sessionId, guint /*ssrc*/,
                                    gpointer probe) {
    VisionStreamGuard& guard = Probe::of(probe);
    const ReportPace pace = setUpNewSender(manager, jitterbuffer, sessionId);
    {
        VisionMutexLocker lock(guard._pace_mutex);
        guard._pace = pace;
    }
    if (pace.feedbackOffered) return;
    GstElement* session = nullptr;
    g_signal_emit_by_name(manager, "get-session", sessionId, &session);
    g_weak_ref_set(&guard._plain_session, session);
    if (session != nullptr) gst_object_unref(session);
}

// Requests that leave with the next report only: a plain session that waits
// for a picture reports often until it comes.
void VisionStreamGuard::reportOften(bool often) {
    if (often == _reports_often) return;
    auto* session = static_cast<GstElement*>(g_weak_ref_get(&_plain_session));
    if (session == nullptr) return;
    _reports_often = often;
    ReportPace pace;
    {
        VisionMutexLocker lock(_pace_mutex);
        pace = _pace;
    }
    vision::reportOften(session, pace, often);  // the free function, which the member hides
    GST_DEBUG_OBJECT(session, "%s", often ? "a picture is asked for: reporting often" : "reporting as before");
    gst_object_unref(session);
}

}  // namespace vision
