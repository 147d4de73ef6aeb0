// Scripted modules that answer too slowly, lie about a length or stop
// answering at one request: the servers of the tests and figures of the
// plug-in's bounds.
#pragma once

#include <string>

#include "ScriptedRtspServer.h"

namespace testsupport {

// Every answer one byte per 100 ms, each long enough to last minutes.
inline RtspHandler tricklesEveryAnswer() {
    return [](const RtspRequest& request) {
        RtspReply reply = moduleLikeReply(request);
        reply.headers.emplace_back("Server", std::string(2000, 'z'));
        return reply.deliveredAs(RtspReply::Delivery::Trickled);
    };
}

inline RtspHandler neverAnswers() {
    return [](const RtspRequest&) { return RtspReply::never(); };
}

inline RtspHandler liesAboutTheDescriptionsLength() { return stallingAt("DESCRIBE", RtspReply::Delivery::LyingLength); }
inline RtspHandler stallsSetup() { return stallingAt("SETUP", RtspReply::Delivery::Never); }
inline RtspHandler stallsPlay() { return stallingAt("PLAY", RtspReply::Delivery::Never); }

}  // namespace testsupport
