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
// stream whose clock rate cannot be divided by.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

namespace vision {

// The indices of `sdp`'s media that are plain offers of a stream that it
// also offers with feedback: same media type, same control.
std::vector<guint> plainOffersWithFeedbackAlternative(const GstSDPMessage* sdp);

// False when a stream's caps give it a clock rate that is no positive
// number ("H264/0" in the description): every RTP time GStreamer's RTP
// manager turns into its own is divided by it. Caps without a clock rate
// pass: the jitterbuffer asks for one and drops what has none.
bool playableClockRate(const GstCaps* caps);

// Makes `rtspSource` (an rtspsrc) set up the feedback alternative of each
// stream that has one and ask for lost packets again, and set up no stream
// without a playable clock rate (an open of such a module fails as one with
// no stream).
void chooseOffers(GstElement* rtspSource);

// The clock rate, as its caps gave it, of a stream that `rtspSource` did not
// set up for it (see chooseOffers); null when it set up every stream.
const std::string* unplayableClockRate(GstObject* rtspSource);

}  // namespace vision
