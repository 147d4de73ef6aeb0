// How many UDP sockets this process holds: the plug-in does not say which
// transport "Automatic" ended on, but a stream that comes over UDP holds two
// sockets (RTP and RTCP) for as long as it plays, and one interleaved in the
// RTSP connection holds none.
#pragma once

#include <string>

namespace tools {

// -1 when the process's descriptors or the kernel's socket tables cannot be read.
int udpSocketsOfThisProcess();

// What the summary tells for `streams` streams of one run, from the count
// taken while they played and the "Transport" they were opened with.
std::string transportTold(const std::string& transport, int udpSockets, int streams);

}  // namespace tools
