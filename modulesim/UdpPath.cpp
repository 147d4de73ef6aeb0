#include "UdpPath.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace modulesim {

namespace {

uint64_t mix(uint64_t x) {
    // splitmix64's finaliser: every input bit reaches every output bit.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class SinkLoss {
public:
    explicit SinkLoss(const UdpPath& path) : _path(path) {}

    bool drops(GstBuffer* packet) {
        if (_path.dropAll) return true;
        guint8 head[12] = {};
        if (gst_buffer_extract(packet, 0, head, sizeof head) != sizeof head || isRtcp(head)) return false;
        const uint64_t draw = mix(mix(mix(_path.seed) ^ _path.stream) ^ extendedSequence(head));
        return double(draw >> 11) * 0x1.0p-53 < _path.rtpLossShare;
    }

private:
    // RTP and RTCP share the UDP sinks' code path; RTCP's packet types
    // (200 to 204) put the second byte where no RTP payload type lies
    // (the rule RFC 5761 gives for telling them apart).
    static bool isRtcp(const guint8* head) { return (head[0] >> 6) == 2 && head[1] >= 192 && head[1] <= 223; }

    // Each sender's sequence with its wrap-arounds, so that the losses do not
    // repeat every 65536 packets, and with the sender's place among those
    // seen (0 for the stream itself, 1 for the packets it sends again), so
    // that senders are lost apart.
    uint64_t extendedSequence(const guint8* head) {
        const uint32_t ssrc = uint32_t(head[8]) << 24 | uint32_t(head[9]) << 16 | uint32_t(head[10]) << 8 | head[11];
        auto sender = _senders.find(ssrc);
        if (sender == _senders.end()) sender = _senders.emplace(ssrc, Sequence{_senders.size()}).first;
        Sequence& s = sender->second;
        const unsigned sequence = unsigned(head[2]) << 8 | head[3];
        if (s.seen && sequence < s.last && s.last - sequence > 0x8000) ++s.wraps;
        s.seen = true;
        s.last = sequence;
        return s.place << 48 | s.wraps << 16 | sequence;
    }

    struct Sequence {
        uint64_t place;
        bool seen = false;
        unsigned last = 0;
        uint64_t wraps = 0;
    };

    const UdpPath _path;
    std::map<uint32_t, Sequence> _senders;
};

void releaseSinkLoss(gpointer data) { delete static_cast<SinkLoss*>(data); }

gboolean dropFromList(GstBuffer** packet, guint, gpointer loss) {
    if (static_cast<SinkLoss*>(loss)->drops(*packet)) {
        gst_buffer_unref(*packet);
        *packet = nullptr;
    }
    return TRUE;
}

GstPadProbeReturn onUdpPackets(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* loss = static_cast<SinkLoss*>(user);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0)
        return loss->drops(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    gst_buffer_list_foreach(list, dropFromList, loss);
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

bool isUdpSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "multiudpsink") == 0;
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    if (!isUdpSink(element)) return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (pad == nullptr) return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onUdpPackets,
                      new SinkLoss(*static_cast<const UdpPath*>(data)), releaseSinkLoss);
    gst_object_unref(pad);
}

void releasePath(gpointer data, GClosure*) { delete static_cast<UdpPath*>(data); }

}  // namespace

void applyUdpPath(GstRTSPMedia* media, const UdpPath& path) {
    // The server adds the UDP sinks to the media's pipeline, which holds the
    // media's own bin, when the first client sets up a UDP transport.
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(bin));
    gst_object_unref(bin);
    if (pipeline == nullptr) return;
    g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), new UdpPath(path), releasePath,
                          GConnectFlags(0));
    gst_object_unref(pipeline);
}

}  // namespace modulesim
