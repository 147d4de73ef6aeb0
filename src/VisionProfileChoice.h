// Which of a module's offers of one stream the RTSP source sets up.
//
// A module may offer each stream twice, as alternatives under one control
// URL: under the plain RTP profile (RTP/AVP) and under the profile with
// feedback (RTP/AVPF), which alone can carry retransmission: the client
// tells of each lost packet (a NACK) and the module sends it again on a
// stream of its own (an "rtx" payload). rtspsrc sets up the first
// alternative and skips the others, which is the plain one in the order
// servers list them; then every lost packet costs pictures. The choice
// below declines a plain offer that has a feedback alternative.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <vector>

namespace vision {

// The indices of `sdp`'s media that are plain offers of a stream that it
// also offers with feedback: same media type, same control.
std::vector<guint> plainOffersWithFeedbackAlternative(const GstSDPMessage* sdp);

// Makes `rtspSource` (an rtspsrc) set up the feedback alternative of each
// stream that has one, and ask for lost packets again.
void preferFeedbackOffers(GstElement* rtspSource);

}  // namespace vision
