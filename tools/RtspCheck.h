// Whether a module answers on one of its RTSP paths, and if not, why: the
// first two steps the plug-in's RTSP source takes (a TCP connection to port
// 554, then DESCRIBE), each bounded by a time-out, told apart by cause.
#pragma once

#include <chrono>
#include <string>

namespace tools {

enum class Reach {
    Ok,
    Refused,      // nothing listens on the port
    Unreachable,  // no route, or no answer to the connection
    Silent,       // connected, but no answer (or, later, no frame)
    Credentials,  // the module asks for credentials, or refused the ones given
    NotAStream,   // the answer is not RTSP, or not the stream the plug-in reads
};

struct RtspAnswer {
    Reach reach = Reach::Ok;
    std::string url;
    std::string cause;     // when not Ok: what happened, in words
    std::string encoding;  // the video medium's encoding name, e.g. "H264"
    int clockRate = 0;     // of that encoding
    bool askedForCredentials = false;
    bool basicOnly = false;  // asked for them by Basic authentication alone
};

// "rtsp://ADDRESS/PATH", the URL the plug-in opens (no port: RTSP's 554).
std::string rtspUrl(const std::string& address, const std::string& path);

// Connects to ADDRESS:port and asks for the description of PATH. The answer
// is Ok when the description holds a video medium of `expectedEncoding`.
RtspAnswer checkRtsp(const std::string& address, const std::string& path, const std::string& expectedEncoding,
                     std::chrono::milliseconds timeout, int port = 554);

const char* reachName(Reach reach);  // "refused", "unreachable", ...
int exitStatusFor(Reach reach);      // from ExitCodes.h
// What a user can do about it.
std::string nextStep(Reach reach, const std::string& address);

// What to do when "Transport" "UDP" brought no frame: a path that blocks
// UDP and a module that offers only TCP look alike from here.
std::string udpTransportHint();

}  // namespace tools
