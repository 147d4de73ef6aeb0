// Taking RTSP requests out of what a server's connection has received: over
// TCP a client sends interleaved packets (RTCP: '$', channel, a 16-bit
// length, data) between its requests, which the test servers skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Drops the interleaved packets that lie whole at the front of `received`,
// then returns where the head of the request that follows ends (the position
// of its blank line, "\r\n\r\n"); npos while a packet or the head is not all
// there yet.
inline std::size_t requestHeadEnd(std::string& received) {
    while (!received.empty() && received[0] == '$') {
        if (received.size() < 4) return std::string::npos;
        const std::size_t length = (std::size_t(std::uint8_t(received[2])) << 8) | std::uint8_t(received[3]);
        if (received.size() < 4 + length) return std::string::npos;
        received.erase(0, 4 + length);
    }
    return received.find("\r\n\r\n");
}

}  // namespace testsupport
