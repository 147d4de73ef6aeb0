// A media of the server whose description tells clients that they may ask
// for a key frame, and whose RTCP sender reports map RTP time to the capture
// clock: to the instant a frame was taken, not the one its packets were sent.
//
// A client that joins a running stream between key frames, or loses a
// packet, can ask the sender for a key frame with RTCP (PLI or FIR). A
// GStreamer client asks only when the session description announces it
// ("a=rtcp-fb:PT nack pli", "a=rtcp-fb:PT ccm fir"), and GStreamer's server
// does not announce it by itself. When such a request arrives, the server's
// RTP session sends a force-key-unit event upstream, through the payloader
// to the encoder, which makes the next frame a key frame.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace modulesim {

// The type to give a media factory (gst_rtsp_media_factory_set_media_gtype).
GType keyFrameMediaType();

// Stops the requests that reach this encoder from upstream, as a camera
// that answers none does: its key frames come at its interval alone. With
// `first` of 0 or more only that many are stopped, the first ones, as a path
// that loses them would. Each ignored request is told on standard output
// (kSaidKeyFrameRequestIgnored).
void ignoreKeyFrameRequests(GstElement* encoder, int first = -1);

}  // namespace modulesim
