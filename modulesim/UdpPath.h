// What the network between the module and its clients does to packets sent
// over UDP: random loss of RTP packets, or, as a firewall that blocks UDP,
// the loss of everything. Streams interleaved in the RTSP connection (TCP)
// pass untouched, as they would on a real network that loses packets: TCP
// sends them again.
//
// The packets are dropped where the server hands them to its UDP sinks, so
// no root and no network namespace are needed. Whether a packet is lost
// depends only on the seed, the stream and the packet's sequence number,
// which starts at 0 in every session when packets are lost: the same seed
// loses the same packets in every run, whenever the client joined and
// however fast the machine is. Packets the module sends again (on a sender
// of their own) are lost at the same rate, apart from the stream's.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace modulesim {

struct UdpPath {
    double rtpLossShare = 0;  // 0 to 1, RTP packets only
    bool dropAll = false;     // RTP and RTCP: nothing arrives
    unsigned seed = 1;
    unsigned stream = 0;  // tells the streams' losses apart
    bool losesPackets() const { return dropAll || rtpLossShare > 0; }
};

// Applies the path to every UDP sink the media's pipeline gets from now on.
void applyUdpPath(GstRTSPMedia* media, const UdpPath& path);

}  // namespace modulesim
