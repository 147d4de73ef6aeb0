#include "RtspCheck.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gst/rtsp/gstrtspconnection.h>
#include <gst/sdp/gstsdpmessage.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ExitCodes.h"

namespace tools {

namespace {

// One decimal, for the messages: 1500 ms reads "1.5 s".
std::string secondsText(std::chrono::milliseconds timeout) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", timeout.count() / 1000.0);
    return text;
}

gint64 microseconds(std::chrono::milliseconds timeout) { return static_cast<gint64>(timeout.count()) * 1000; }

// Sets only the reach and the cause, so what earlier steps stored, such as the url, stays in the
// answer.
RtspAnswer failed(RtspAnswer answer, Reach reach, std::string cause) {
    answer.reach = reach;
    answer.cause = std::move(cause);
    return answer;
}

// ---- the TCP connection

class Socket {
public:
    explicit Socket(int fd) : _fd(fd) {}
    ~Socket() {
        if (_fd >= 0) close(_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return _fd; }
    // Gives the descriptor up without closing it; the destructor then sees -1 and does nothing.
    // connectTo uses this on success, while its early returns leave the closing to the destructor.
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

// A refusal gets its own Reach because it proves that something at the address replied. Other
// errors, such as a missing route, count as Unreachable.
RtspAnswer connectionFailure(RtspAnswer answer, int error, const std::string& address, int port) {
    if (error == ECONNREFUSED)
        return failed(std::move(answer), Reach::Refused,
                      "connection refused: nothing listens on port " + std::to_string(port) + " of " + address);
    return failed(std::move(answer), Reach::Unreachable, std::string("cannot connect: ") + std::strerror(error));
}

// A connected socket, or -1 with the answer saying why not.
int connectTo(const std::string& address, int port, std::chrono::milliseconds timeout, RtspAnswer& answer) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 1 only for a dotted IPv4 address. Host names are not looked up, so
    // "localhost" ends here.
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
        answer = failed(answer, Reach::Unreachable, "'" + address + "' is not an IPv4 address");
        return -1;
    }
    // Non-blocking, because a blocking connect would wait for the system's own time limit and not
    // for `timeout`.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        answer = connectionFailure(answer, errno, address, port);
        return -1;
    }
    // EINPROGRESS is the normal result of a non-blocking connect: the handshake goes on and poll
    // below waits for its end.
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        answer = connectionFailure(answer, errno, address, port);
        return -1;
    }
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready = 0;
    // A signal can interrupt poll before anything is known about the connection, so EINTR leads to
    // another wait and not to a failure.
    do {
        ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        answer = failed(answer, Reach::Unreachable,
                        "no answer to the connection within " + secondsText(timeout) + " (port " +
                            std::to_string(port) + " of " + address + " does not respond)");
        return -1;
    }
    // A socket becomes writable when the connection succeeds and also when it fails; SO_ERROR
    // tells which, with 0 for success. When poll or getsockopt itself failed, errno takes its
    // place.
    int error = 0;
    socklen_t size = sizeof error;
    if (ready < 0 || getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
        answer = connectionFailure(answer, error, address, port);
        return -1;
    }
    return socket.release();
}

// ---- the RTSP exchange, through GStreamer's own RTSP library

struct ConnectionFree {
    void operator()(GstRTSPConnection* connection) const { gst_rtsp_connection_free(connection); }
};
struct MessageFree {
    void operator()(GstRTSPMessage* message) const { gst_rtsp_message_free(message); }
};
struct SdpFree {
    void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
using Connection = std::unique_ptr<GstRTSPConnection, ConnectionFree>;
using Message = std::unique_ptr<GstRTSPMessage, MessageFree>;
using Sdp = std::unique_ptr<GstSDPMessage, SdpFree>;

// Takes over `fd` in every case: the GSocket closes it once its last reference goes, and where no
// GSocket could be made it is closed here. The caller must not close it again. A null result means
// failure.
Connection rtspConnection(int fd, const std::string& address, int port) {
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(fd, &error);
    if (socket == nullptr) {
        g_clear_error(&error);
        close(fd);
        return nullptr;
    }
    GstRTSPConnection* connection = nullptr;
    // The socket is already connected, so the library needs no connect call of its own. If this
    // call fails, `connection` stays null and the unref below releases the socket.
    gst_rtsp_connection_create_from_socket(socket, address.c_str(), static_cast<guint16>(port), nullptr, &connection);
    g_object_unref(socket);  // the connection holds its own reference
    return Connection(connection);
}

Message describeRequest(const std::string& url) {
    GstRTSPMessage* request = nullptr;
    if (gst_rtsp_message_new_request(&request, GST_RTSP_DESCRIBE, url.c_str()) != GST_RTSP_OK) return nullptr;
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_CSEQ, "1");
    // Asks for SDP, the one format readDescription can parse.
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_ACCEPT, "application/sdp");
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_USER_AGENT, "zentrav-tools");
    return Message(request);
}

// Words for a failed exchange on an open connection. checkRtsp uses it for the send as well as for
// the receive, so each text begins with "connected".
std::string receiveFailure(GstRTSPResult result, std::chrono::milliseconds timeout) {
    switch (result) {
        case GST_RTSP_ETIMEOUT:
            return "connected, but no answer to DESCRIBE within " + secondsText(timeout);
        case GST_RTSP_EEOF:
            return "connected, but the connection was closed without an answer";
        default: {
            // gst_rtsp_strresult returns a newly allocated string, so it is copied into `cause`
            // before g_free.
            gchar* text = gst_rtsp_strresult(result);
            std::string cause = std::string("connected, but the answer cannot be read (") + text + ")";
            g_free(text);
            return cause;
        }
    }
}

// The encoding name and clock rate of a medium's rtpmap ("96 H264/90000").
bool mediumEncoding(const GstSDPMedia* media, std::string& encoding, int& clockRate) {
    const gchar* rtpmap = gst_sdp_media_get_attribute_val(media, "rtpmap");
    char name[64] = {0};
    int rate = 0;
    // The payload number is skipped and not counted by sscanf: "96 H264/90000" gives 2, and "96
    // H264" gives 1 and leaves the rate at 0. Both are accepted; below 1 there is no name. The
    // width 63 leaves room for the terminating zero in `name`.
    if (rtpmap == nullptr || std::sscanf(rtpmap, "%*d %63[^/]/%d", name, &rate) < 1) return false;
    encoding = name;
    clockRate = rate;
    return true;
}

// The medium the plug-in's pipeline depays, among all those described (the
// depth stream's payload is described as an application medium).
RtspAnswer readDescription(RtspAnswer answer, GstRTSPMessage* response, const std::string& expectedEncoding) {
    // The body still belongs to `response`, so it is not freed here and is read only while the
    // response lives.
    guint8* body = nullptr;
    guint size = 0;
    gst_rtsp_message_get_body(response, &body, &size);
    GstSDPMessage* parsed = nullptr;
    gst_sdp_message_new(&parsed);
    const Sdp sdp(parsed);
    if (size == 0 || gst_sdp_message_parse_buffer(body, size, sdp.get()) != GST_SDP_OK)
        return failed(std::move(answer), Reach::NotAStream, "the module's answer holds no stream description");
    // Collects the encodings that did not match, for the failure text: with H265 and JPEG
    // described and H264 expected, it reads "the stream is H265, JPEG, not H264 ...".
    std::string found;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp.get()); ++m) {
        std::string encoding;
        int clockRate = 0;
        // A medium without a usable rtpmap is passed over and does not appear in `found`.
        if (!mediumEncoding(gst_sdp_message_get_media(sdp.get(), m), encoding, clockRate)) continue;
        // Encoding names in SDP are not case-sensitive. The first match wins, and the reach keeps
        // the Ok it started with.
        if (g_ascii_strcasecmp(encoding.c_str(), expectedEncoding.c_str()) == 0) {
            answer.encoding = encoding;
            answer.clockRate = clockRate;
            return answer;
        }
        found += (found.empty() ? "" : ", ") + encoding;
    }
    return failed(std::move(answer), Reach::NotAStream,
                  "the stream is " + (found.empty() ? std::string("of no known encoding") : found) + ", not " +
                      expectedEncoding + " as the plug-in reads it");
}

bool schemeIs(const gchar* challenge, const char* scheme) {
    const std::size_t length = std::strlen(scheme);
    return g_ascii_strncasecmp(challenge, scheme, length) == 0 &&
           (challenge[length] == ' ' || challenge[length] == '\0');
}

// The module asks for credentials. The check itself sends none, so a
// request for them is the answer; whether the module takes those given is
// for the plug-in's open to find out.
RtspAnswer credentialsAnswer(RtspAnswer answer, GstRTSPMessage* response) {
    answer.askedForCredentials = true;
    std::string cause = "the module asks for credentials (401 Unauthorized";
    bool basic = false, digest = false;
    gchar* challenge = nullptr;
    for (gint i = 0; gst_rtsp_message_get_header(response, GST_RTSP_HDR_WWW_AUTHENTICATE, &challenge, i) == GST_RTSP_OK;
         ++i) {
        if (i == 0) cause += std::string(", ") + challenge;
        basic = basic || schemeIs(challenge, "Basic");
        digest = digest || schemeIs(challenge, "Digest");
    }
    cause += "), and none were given";
    answer.basicOnly = basic && !digest;
    if (basic && !digest)
        cause +=
            "; it asks by Basic authentication alone, which sends the password readable by anyone on the path, "
            "and the plug-in sends it that way only with --property BasicAuthentication=Allowed";
    return failed(std::move(answer), Reach::Credentials, cause);
}

// Goes from the general to the particular: first whether the message is an RTSP response at all,
// then its status. Only 200 leads on to the description.
RtspAnswer readResponse(RtspAnswer answer, GstRTSPMessage* response, const std::string& expectedEncoding) {
    // The library can also parse messages that are not RTSP responses, HTTP replies among them, so
    // a successful receive does not prove an RTSP server.
    if (gst_rtsp_message_get_type(response) != GST_RTSP_MESSAGE_RESPONSE)
        return failed(std::move(answer), Reach::NotAStream, "the server on the port answers, but not in RTSP");
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    const gchar* reason = nullptr;
    gst_rtsp_message_parse_response(response, &code, &reason, nullptr);
    if (code == GST_RTSP_STS_OK) return readDescription(std::move(answer), response, expectedEncoding);
    if (code == GST_RTSP_STS_UNAUTHORIZED) return credentialsAnswer(std::move(answer), response);
    // The reason phrase may be null; the number alone is then shown. A 503 would read "the module
    // answered 503 Service Unavailable".
    const std::string status = std::to_string(static_cast<int>(code)) + " " + (reason != nullptr ? reason : "");
    if (code == GST_RTSP_STS_NOT_FOUND)
        return failed(std::move(answer), Reach::NotAStream, "the module has no stream at this path (" + status + ")");
    return failed(std::move(answer), Reach::NotAStream, "the module answered " + status);
}

}  // namespace

std::string rtspUrl(const std::string& address, const std::string& path) { return "rtsp://" + address + "/" + path; }

// The time-out applies to the connection, the send and the receive separately, so 2 s can add up
// to about 6 s. `port` is used for the connection only and does not appear in the url.
RtspAnswer checkRtsp(const std::string& address, const std::string& path, const std::string& expectedEncoding,
                     std::chrono::milliseconds timeout, int port) {
    RtspAnswer answer;
    answer.url = rtspUrl(address, path);
    // On failure connectTo has already filled in the reach and the cause. On success the
    // descriptor passes straight to rtspConnection, which owns it from then on.
    const int fd = connectTo(address, port, timeout, answer);
    if (fd < 0) return answer;
    const Connection connection = rtspConnection(fd, address, port);
    const Message request = describeRequest(answer.url);
    if (!connection || !request) return failed(std::move(answer), Reach::Silent, "cannot start an RTSP exchange");
    const GstRTSPResult sent = gst_rtsp_connection_send_usec(connection.get(), request.get(), microseconds(timeout));
    if (sent != GST_RTSP_OK) return failed(std::move(answer), Reach::Silent, receiveFailure(sent, timeout));
    // An empty message for the receive call to fill; the unique_ptr frees it on each of the
    // returns below.
    GstRTSPMessage* received = nullptr;
    gst_rtsp_message_new(&received);
    const Message response(received);
    const GstRTSPResult result =
        gst_rtsp_connection_receive_usec(connection.get(), response.get(), microseconds(timeout));
    // Bytes came but do not parse, which points to another kind of server and not to a silent one,
    // so this is tested before the general failure.
    if (result == GST_RTSP_EPARSE)
        return failed(std::move(answer), Reach::NotAStream, "the server on the port answers, but not in RTSP");
    if (result != GST_RTSP_OK) return failed(std::move(answer), Reach::Silent, receiveFailure(result, timeout));
    return readResponse(std::move(answer), response.get(), expectedEncoding);
}

const char* reachName(Reach reach) {
    switch (reach) {
        case Reach::Ok:
            return "ok";
        case Reach::Refused:
            return "refused";
        case Reach::Unreachable:
            return "unreachable";
        case Reach::Silent:
            return "silent";
        case Reach::Credentials:
            return "credentials";
        case Reach::NotAStream:
            return "not a stream";
    }
    // Reached only by a value outside the enumerators; a new Reach needs its own case here, in
    // exitStatusFor and in nextStep.
    return "?";
}

int exitStatusFor(Reach reach) {
    switch (reach) {
        case Reach::Ok:
            return EXIT_OK;
        case Reach::Refused:
            return EXIT_REFUSED;
        case Reach::Unreachable:
            return EXIT_UNREACHABLE;
        case Reach::Silent:
            return EXIT_SILENT;
        case Reach::Credentials:
            return EXIT_CREDENTIALS;
        case Reach::NotAStream:
            return EXIT_NOT_A_STREAM;
    }
    // A value outside the enumerators still yields a failing status and is not taken for success.
    return EXIT_FAILED;
}

std::string nextStep(Reach reach, const std::string& address) {
    switch (reach) {
        case Reach::Ok:
            return "";
        case Reach::Refused:
            return "Check that " + address + " is the module's address and that the module has started.";
        case Reach::Unreachable:
            return "Check that the module is powered and connected, and that no firewall drops RTSP (TCP port 554) "
                   "to " +
                   address + ".";
        case Reach::Silent:
            return "The module at " + address + " accepts connections but does not serve; restart it.";
        case Reach::Credentials:
            return "The module requires credentials: give them with --property UserName=NAME and --password-file "
                   "FILE (or ZENTRAV_PASSWORD).";
        case Reach::NotAStream:
            return "Check that " + address + " is a Zentrav vision module and not another device.";
    }
    return "";
}

std::string udpTransportHint() {
    return "--property Transport=UDP: a path that blocks UDP, or a module that offers only TCP, sends no frame that "
           "way; leave Transport at Automatic (or give --property Transport=TCP) to receive over TCP.";
}

}  // namespace tools
