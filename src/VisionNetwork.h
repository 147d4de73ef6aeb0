// How a device's pipeline reaches the module over the network: which lower
// transport carries the stream, and the credentials a protected module asks
// for. Both are applied to the RTSP source after the description is parsed,
// so the descriptions stay as they are and never hold a credential.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace vision {

// "Transport": the ids of its values ("Automatic", "UDP", "TCP").
enum class Transport : std::int64_t { Automatic = 0, Udp = 1, Tcp = 2 };

// A "Transport" id as the host holds it; anything unknown counts as Automatic.
Transport transportFromId(std::int64_t id);

// "BasicAuthentication": the ids of its values ("Refused", "Allowed").
enum class BasicAuthentication : std::int64_t { Refused = 0, Allowed = 1 };

// Anything but "Allowed" refuses.
BasicAuthentication basicAuthenticationFromId(std::int64_t id);

struct NetworkOptions {
    Transport transport = Transport::Automatic;
    BasicAuthentication basicAuthentication = BasicAuthentication::Refused;
    std::string userName;
    std::string password;  // for the RTSP source alone: never in a message or a log line
    bool hasCredentials() const { return !userName.empty() || !password.empty(); }
};

// How often an RTP session reports to the module. Frequent reports cost
// CPU at every packet they carry; they pay only where the module offered
// feedback (it resends lost packets) or while a picture is asked for.
struct ReportPace {
    struct Setting {
        guint64 minIntervalNs = 0;
        gdouble bytesPerSecond = 0;
        gint receiverBytesPerSecond = 0;
        gint senderBytesPerSecond = 0;
    };
    Setting regular;               // the session's own, as GStreamer set it up
    bool feedbackOffered = false;  // reports often for good
};

// Sets up the session of a sender that has just joined (`manager`, an RTSP
// source's RTP bin, has made its `jitterbuffer`): lost packets are asked
// for at once, and a session under the feedback profile reports often.
ReportPace setUpNewSender(GstElement* manager, GstElement* jitterbuffer, guint sessionId);

// Makes `session` report often, or as it did by itself.
void reportOften(GstElement* session, const ReportPace& pace, bool often);

// Sets every RTSP source in `top` up for `options`.
void configureRtspSources(GstElement* top, const NetworkOptions& options);

// The address of the module that asked `source` (an RTSP source set up by
// configureRtspSources, or any other object) for the password by Basic
// authentication while it was refused; empty when none did.
std::string moduleRefusedBasicAuthentication(GstObject* source);

}  // namespace vision
