// The RTSP source's network settings: lower transports, how soon a path
// that carries no UDP gives way to TCP, the module's credentials, and RTCP
// feedback that leaves at once.
#include "VisionNetwork.h"

#include <gst/rtsp/rtsp.h>

#include <cstring>
#include <string>

#include "VisionDebug.h"
#include "VisionElements.h"
#include "VisionMutex.h"
#include "VisionMutexLocker.h"
#include "VisionProfileChoice.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

// rtspsrc tries TCP only once no UDP packet came for its "timeout" (5 s by
// default), which is as long as an open waits for the stream: behind a
// firewall that drops UDP the open would give up first. A module that
// streams at all sends its first packets within milliseconds of PLAY.
constexpr guint64 UDP_GIVES_WAY_TO_TCP_AFTER_US = 1000000;

struct TransportSetting {
    const char* protocols;  // rtspsrc's "protocols", as GStreamer's flag nicks
    guint64 udpTimeoutUs;   // rtspsrc's "timeout"; 0: never retry over TCP
};

// With "UDP" alone there is nothing to retry with; the open tells why it
// got nothing rather than rtspsrc.
TransportSetting settingFor(Transport transport) {
    switch (transport) {
        case Transport::Udp:
            return {"udp+udp-mcast", 0};
        case Transport::Tcp:
            return {"tcp", 0};
        case Transport::Automatic:
        default:
            return {"udp+udp-mcast+tcp", UDP_GIVES_WAY_TO_TCP_AFTER_US};
    }
}

// RTP sessions report every ~5 s and send feedback (a key-frame request,
// RTCP PLI or FIR, or a NACK for a lost packet) early only once before the
// next regular report: a client that joins between key frames, or loses a
// packet, and whose request is lost or not answered, would wait seconds for
// the next one to leave, and as long again for the picture. So while
// feedback helps, reports come at least every 100 ms, and the session may
// spend 50 kB/s on them: GStreamer otherwise takes 5 % of a guessed 64
// kbit/s when the module's description gives no bandwidth (the depth
// stream's does not), which spaces reports 0.3 to 0.7 s apart, and NACKs
// that wait that long come too late for the 30 ms the jitterbuffer holds
// packets. What the session sends stays far below that bound: a report of
// some 100 bytes every 100 ms or so. Reports more often bring no more lost
// packets back in time and cost the stream CPU, and even these cost some of
// it, so they come this often only where they help (docs/networks-and-time.md
// and docs/benchmark.md have the figures).
constexpr guint64 RTCP_MIN_INTERVAL_NS = 100 * GST_MSECOND;
constexpr gint RTCP_BYTES_PER_SECOND = 50000;

// A module that sends lost packets again (see VisionProfileChoice.h) is
// asked for one as soon as its loss shows, and again every few milliseconds
// while it does not come: the jitterbuffer holds packets only as long as the
// description's latency (30 ms), and a module on the same network answers
// well inside that. GStreamer's own choice waits for the packet's expected
// time to pass and starts with 40 ms between requests, so that a lost
// request, or a lost resent packet, would cost pictures.
constexpr gint RETRANSMISSION_DELAY_MS = 0;
constexpr gint RETRANSMISSION_RETRY_MS = 5;

void askForLostPacketsAtOnce(GstElement* jitterbuffer) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterbuffer), "rtx-delay") == nullptr) return;
    g_object_set(jitterbuffer, "rtx-delay", RETRANSMISSION_DELAY_MS, "rtx-retry-timeout", RETRANSMISSION_RETRY_MS,
                 nullptr);
}

// rtspsrc sets each session up under the profile of the offer it took.
bool underFeedbackProfile(GstElement* session) {
    GParamSpec* profileProperty = g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtp-profile");
    if (profileProperty == nullptr || !G_IS_PARAM_SPEC_ENUM(profileProperty)) return false;
    gint value = 0;
    g_object_get(session, "rtp-profile", &value, nullptr);
    const GEnumValue* profile = g_enum_get_value(G_PARAM_SPEC_ENUM(profileProperty)->enum_class, value);
    return profile != nullptr && g_str_has_suffix(profile->value_nick, "avpf");
}

// Keeps the password out of Basic authentication. rtspsrc answers a 401 by
// handing its "user-pw" to the connection, which picks Digest when the
// module offers it and Basic otherwise, and the connection writes the
// Authorization header only as it sends: "before-send" never sees the
// header of the first request that carries it, only (on a request sent
// again) the header an earlier send left in it. So the source holds a decoy
// password, and the user's only from the moment a request shows that the
// connection answered the module's challenge by Digest until the next
// request: the one answer rtspsrc takes in between sets the connection up
// with the user's password, and every later challenge meets the decoy
// again. A request that shows Basic is dropped, and rtspsrc gives up with
// "Unauthorized" at once; what left by Basic held the decoy.
class PasswordGuard {
public:
    PasswordGuard(std::string password, std::string module)
        : _password(std::move(password)), _module(std::move(module)) {
        gchar* decoy = g_uuid_string_random();  // no one's password
        _decoy = decoy;
        g_free(decoy);
    }
    const std::string& decoy() const { return _decoy; }

    std::string refusedBy() const {
        VisionMutexLocker lock(_mutex);
        return _basic_asked ? _module : std::string();
    }

    gboolean beforeSend(GstElement* source, GstRTSPMessage* request) {
        VisionMutexLocker lock(_mutex);
        if (carriesAuthorization(request, "Basic")) {
            if (!_basic_asked) GST_WARNING_OBJECT(source, "the module asks for Basic authentication: refused");
            _basic_asked = true;
            hold(source, false);
            return FALSE;
        }
        if (_holds_password) {
            hold(source, false);
        } else if (carriesAuthorization(request, "Digest")) {
            hold(source, true);
        }
        return TRUE;
    }

private:
    static bool carriesAuthorization(GstRTSPMessage* request, const char* scheme) {
        const std::size_t length = std::strlen(scheme);
        gchar* value = nullptr;
        for (gint i = 0; gst_rtsp_message_get_header(request, GST_RTSP_HDR_AUTHORIZATION, &value, i) == GST_RTSP_OK;
             ++i) {
            if (g_ascii_strncasecmp(value, scheme, length) == 0 && (value[length] == ' ' || value[length] == '\0'))
                return true;
        }
        return false;
    }

    // rtspsrc reads "user-pw" only when it takes a 401, on the thread that
    // emits "before-send".
    void hold(GstElement* source, bool password) VISION_REQUIRES(_mutex) {
        g_object_set(source, "user-pw", password ? _password.c_str() : _decoy.c_str(), nullptr);
        _holds_password = password;
    }

    const std::string _password;
    const std::string _module;
    std::string _decoy;
    mutable VisionMutex _mutex;
    bool _basic_asked VISION_GUARDED_BY(_mutex) = false;
    bool _holds_password VISION_GUARDED_BY(_mutex) = false;
};

constexpr const char* PASSWORD_GUARD_KEY = "vision-password-guard";

gboolean guardPassword(GstElement* source, GstRTSPMessage* request, gpointer guard) {
    return static_cast<PasswordGuard*>(guard)->beforeSend(source, request);
}

std::string moduleOf(GstElement* source) {
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    GstRTSPUrl* url = nullptr;
    std::string host;
    if (location != nullptr && gst_rtsp_url_parse(location, &url) == GST_RTSP_OK && url->host != nullptr)
        host = url->host;
    if (url != nullptr) gst_rtsp_url_free(url);
    g_free(location);
    return host;
}

// As properties, not in the location: the location is logged and shown in
// GStreamer's messages; these are not.
void giveCredentials(GstElement* source, const NetworkOptions& options) {
    if (!options.hasCredentials()) return;
    if (options.basicAuthentication == BasicAuthentication::Allowed) {
        g_object_set(source, "user-id", options.userName.c_str(), "user-pw", options.password.c_str(), nullptr);
        GST_INFO_OBJECT(source, "credentials of user \"%s\", Basic authentication allowed", options.userName.c_str());
        return;
    }
    auto* guard = new PasswordGuard(options.password, moduleOf(source));
    g_object_set_data_full(G_OBJECT(source), PASSWORD_GUARD_KEY, guard,
                           [](gpointer data) { delete static_cast<PasswordGuard*>(data); });
    g_object_set(source, "user-id", options.userName.c_str(), "user-pw", guard->decoy().c_str(), nullptr);
    g_signal_connect(source, "before-send", G_CALLBACK(guardPassword), guard);
    GST_INFO_OBJECT(source, "credentials of user \"%s\", by Digest only", options.userName.c_str());
}

void configureRtspSource(GstElement* source, const NetworkOptions& options) {
    chooseOffers(source);
    const TransportSetting setting = settingFor(options.transport);
    gst_util_set_object_arg(G_OBJECT(source), "protocols", setting.protocols);
    g_object_set(source, "timeout", setting.udpTimeoutUs, nullptr);
    GST_INFO_OBJECT(source, "lower transports %s, TCP after %llu us without UDP", setting.protocols,
                    static_cast<unsigned long long>(setting.udpTimeoutUs));
    giveCredentials(source, options);
}

}  // namespace

Transport transportFromId(std::int64_t id) {
    switch (id) {
        case static_cast<std::int64_t>(Transport::Udp):
            return Transport::Udp;
        case static_cast<std::int64_t>(Transport::Tcp):
            return Transport::Tcp;
        default:
            return Transport::Automatic;
    }
}

BasicAuthentication basicAuthenticationFromId(std::int64_t id) {
    return id == static_cast<std::int64_t>(BasicAuthentication::Allowed) ? BasicAuthentication::Allowed
                                                                         : BasicAuthentication::Refused;
}

std::string moduleRefusedBasicAuthentication(GstObject* source) {
    if (source == nullptr) return "";
    const auto* guard = static_cast<const PasswordGuard*>(g_object_get_data(G_OBJECT(source), PASSWORD_GUARD_KEY));
    return guard != nullptr ? guard->refusedBy() : std::string();
}

ReportPace setUpNewSender(GstElement* manager, GstElement* jitterbuffer, guint sessionId) {
    askForLostPacketsAtOnce(jitterbuffer);
    ReportPace pace;
    GstElement* session = nullptr;
    g_signal_emit_by_name(manager, "get-session", sessionId, &session);
    if (session == nullptr) return pace;
    g_object_get(session, "rtcp-min-interval", &pace.regular.minIntervalNs, "rtcp-fraction",
                 &pace.regular.bytesPerSecond, "rtcp-rr-bandwidth", &pace.regular.receiverBytesPerSecond,
                 "rtcp-rs-bandwidth", &pace.regular.senderBytesPerSecond, nullptr);
    pace.feedbackOffered = underFeedbackProfile(session);
    GST_DEBUG_OBJECT(session, "the module %s feedback: reports every %" GST_TIME_FORMAT " %s",
                     pace.feedbackOffered ? "offered" : "did not offer", GST_TIME_ARGS(RTCP_MIN_INTERVAL_NS),
                     pace.feedbackOffered ? "always" : "only while a picture is asked for");
    if (pace.feedbackOffered) reportOften(session, pace, true);
    gst_object_unref(session);
    return pace;
}

void reportOften(GstElement* session, const ReportPace& pace, bool often) {
    if (often) {
        g_object_set(session, "rtcp-min-interval", RTCP_MIN_INTERVAL_NS, "rtcp-fraction",
                     double(RTCP_BYTES_PER_SECOND), "rtcp-rr-bandwidth", RTCP_BYTES_PER_SECOND, "rtcp-rs-bandwidth",
                     RTCP_BYTES_PER_SECOND, nullptr);
    } else {
        g_object_set(session, "rtcp-min-interval", pace.regular.minIntervalNs, "rtcp-fraction",
                     pace.regular.bytesPerSecond, "rtcp-rr-bandwidth", pace.regular.receiverBytesPerSecond,
                     "rtcp-rs-bandwidth", pace.regular.senderBytesPerSecond, nullptr);
    }
}

void configureRtspSources(GstElement* top, const NetworkOptions& options) {
    forEachElement(top, [&](GstElement* element) {
        if (isRtspSource(element)) configureRtspSource(element, options);
    });
}

}  // namespace vision
