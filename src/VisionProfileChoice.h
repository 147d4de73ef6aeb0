// Which of a module's offers of one stream the RTSP source sets up.
//
// A module may offer each stream twice, as alternatives under one control
// URL: under the plain RTP profile (RTP/AVP) and under the profile with
// feedback (RTP/AVPF), which alone can carry retransmission: the client
// tells of each lost packet (a NACK) and the module sends it again on a
// stream of its own (an "rtx" payload). rtspsrc sets up the first
// alternative and skips the others, which is the plain one in the order
// servers list them; then every lost packet costs pictures. The choice
// below declines a plain offer that has a feedback alternative, and any
// stream that its description makes unplayable.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

namespace vision {

// The indices of `sdp`'s media that are plain offers of a stream that it
// also offers with feedback: same media type, same control.
std::vector<guint> plainOffersWithFeedbackAlternative(const GstSDPMessage* sdp);

// Why a stream cannot be played as its caps (from the module's description)
// describe it, in words that follow "The module describes the stream with";
// empty when it can. A clock rate that is no positive number ("H264/0"):
// GStreamer's RTP manager divides every packet's time by it. A format of
// GStreamer's own payload that reads as no one format: the depayloader
// passes it on unchecked.
std::string whyUnplayable(const GstCaps* caps);

// Makes `rtspSource` (an rtspsrc) set up the feedback alternative of each
// stream that has one and ask for lost packets again, and set up no stream
// that cannot be played (an open of such a module fails as one with no
// stream).
void chooseOffers(GstElement* rtspSource);

// Why `rtspSource` did not set up a stream (whyUnplayable); null when it
// set up every stream.
const std::string* whyNotSetUp(GstObject* rtspSource);

}  // namespace vision
