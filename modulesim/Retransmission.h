// Sending lost packets again (RFC 4588), as gst-rtsp-server offers it: each
// stream under the plain profile (RTP/AVP), then under the profile with
// feedback (RTP/AVPF), which carries the clients' NACKs and the "rtx"
// payload the packets come again in.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace modulesim {

// Offers both profiles on the factory's paths and keeps each RTP packet
// `milliseconds` to send again; nothing when `milliseconds` is 0.
void offerRetransmission(GstRTSPMediaFactory* factory, int milliseconds);

// Keeps every packet of the media's last `milliseconds` for sending again,
// however many there are. gst-rtsp-server bounds its store by time and by
// 100 packets, fewer than one depth frame of the default size: a packet lost
// early in such a frame would be gone from the store before its NACK came.
void keepPacketsForResending(GstRTSPMedia* media);

}  // namespace modulesim
