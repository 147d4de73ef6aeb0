// The media factory of the module's paths.
//
// A shared path keeps one media for all its clients, found again by a key
// the factory makes from the URL. Once every stream ended, a client that
// comes later must not join the old media, which will never send again:
// renewing the factory makes the key of the next client new, so that client
// gets a fresh media while the old one serves its own clients until they
// leave.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

namespace modulesim {

// A new factory (one reference, for gst_rtsp_mount_points_add_factory).
GstRTSPMediaFactory* newMediaFactory();

// From now on, clients of a shared path get a new media.
void renewSharedMedia(GstRTSPMediaFactory* factory);

}  // namespace modulesim
