// Credentials a client must show before the module streams to it, as a
// protected camera asks for them: Digest, Basic or either, one user. A client
// without them, or with wrong ones, gets "401 Unauthorized".
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include "ServerOptions.h"

namespace modulesim {

// Does nothing when the options require no credentials.
void requireCredentials(GstRTSPServer* server, const ServerOptions& options);

// Lets the clients that showed the credentials use the factory's path.
void admitAuthenticatedClients(GstRTSPMediaFactory* factory, const ServerOptions& options);

}  // namespace modulesim
