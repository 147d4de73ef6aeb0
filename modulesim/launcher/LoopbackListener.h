// The listening socket of a server that a test runs beside the module (a
// scripted or a hostile RTSP server), and its wait for the next connection
// that a second descriptor can cut short.
#pragma once

#include <string>

namespace modulesim {

// A TCP socket listening on address:port, close-on-exec, the address
// reusable at once; -1 when it cannot bind or listen there.
int listenOnLoopback(const std::string& address, int port);

// The next connection accepted on `listenFd`, close-on-exec; -1 once
// `wakeFd` is readable (the server stops) or the wait fails.
int acceptUnlessWoken(int listenFd, int wakeFd);

}  // namespace modulesim
