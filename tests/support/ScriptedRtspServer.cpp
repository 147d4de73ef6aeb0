#include "ScriptedRtspServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "LoopbackListener.h"
#include "ModuleLauncher.h"
#include "RtspFraming.h"

namespace testsupport {

namespace {

constexpr int kRtspPort = 554;
constexpr auto kAddressReleaseWait = std::chrono::seconds(5);

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Parses "METHOD URL RTSP/1.0\r\nName: value\r\n...\r\n\r\n" (the head, without its body).
RtspRequest parseHead(const std::string& head, int connection) {
    RtspRequest request;
    request.connection = connection;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.url;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return request;
}

std::string sdpFor(const std::string& url) {
    const bool colour = url.find("/color") != std::string::npos;
    std::string sdp =
        "v=0\r\n"
        "o=- 1 1 IN IP4 127.0.0.1\r\n"
        "s=scripted module\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "t=0 0\r\n";
    if (colour) {
        sdp +=
            "m=video 0 RTP/AVP 96\r\n"
            "a=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 packetization-mode=1\r\n";
    } else {
        sdp +=
            "m=application 0 RTP/AVP 96\r\n"
            "a=rtpmap:96 X-GST/90000\r\n";
    }
    sdp += "a=control:stream=0\r\n";
    return sdp;
}

// The first transport the client offers, with the server's ports where it asked for UDP.
std::string transportFor(const RtspRequest& request) {
    std::string transport = request.header("Transport");
    transport = transport.substr(0, transport.find(','));
    if (transport.find("TCP") == std::string::npos && transport.find("client_port") != std::string::npos)
        transport += ";server_port=50000-50001";
    return transport;
}

}  // namespace

std::string RtspRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return "";
}

bool RtspRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

RtspReply RtspReply::ok(RtspHeaders headers, std::string body) {
    RtspReply reply;
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

RtspReply RtspReply::unauthorized(RtspHeaders challenge) {
    RtspReply reply;
    reply.status = 401;
    reply.reason = "Unauthorized";
    reply.headers = std::move(challenge);
    return reply;
}

RtspReply RtspReply::never() { return RtspReply{}.deliveredAs(Delivery::Never); }

RtspReply RtspReply::close() { return RtspReply{}.deliveredAs(Delivery::Close); }

RtspReply RtspReply::deliveredAs(Delivery how) const {
    RtspReply reply = *this;
    reply.delivery = how;
    return reply;
}

RtspReply moduleLikeReply(const RtspRequest& request) {
    const std::string& method = request.method;
    if (method == "OPTIONS")
        return RtspReply::ok({{"Public", "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, GET_PARAMETER, TEARDOWN"}});
    if (method == "DESCRIBE") {
        std::string base = request.url;
        if (base.empty() || base.back() != '/') base += '/';
        return RtspReply::ok({{"Content-Type", "application/sdp"}, {"Content-Base", base}}, sdpFor(request.url));
    }
    const RtspHeaders session = {{"Session", "5C0FFEE5;timeout=60"}};
    if (method == "SETUP") {
        RtspHeaders headers = session;
        headers.emplace_back("Transport", transportFor(request));
        return RtspReply::ok(headers);
    }
    if (method == "PLAY") {
        RtspHeaders headers = session;
        headers.emplace_back("Range", "npt=0-");
        return RtspReply::ok(headers);
    }
    if (method == "GET_PARAMETER" || method == "TEARDOWN" || method == "PAUSE") return RtspReply::ok(session);
    RtspReply reply;
    reply.status = 501;
    reply.reason = "Not Implemented";
    return reply;
}

RtspHandler stallingAt(const std::string& stalledMethod, RtspReply::Delivery how) {
    return [stalledMethod, how](const RtspRequest& request) {
        const RtspReply reply = moduleLikeReply(request);
        return request.method == stalledMethod ? reply.deliveredAs(how) : reply;
    };
}

struct ScriptedRtspServer::Connection {
    int fd = -1;
    int index = 0;
    std::thread thread;
};

ScriptedRtspServer::ScriptedRtspServer(RtspHandler handler, const std::string& address) : _handler(std::move(handler)) {
    if (pipe2(_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        listenOn(address);
    } catch (...) {
        close(_wake_pipe[0]);
        close(_wake_pipe[1]);
        throw;
    }
    _accept_thread = std::thread([this] { acceptLoop(); });
}

ScriptedRtspServer::~ScriptedRtspServer() {
    const char byte = 0;
    while (write(_wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {}
    _accept_thread.join();
    for (auto& connection : _connections) {
        connection->thread.join();
        close(connection->fd);
    }
    close(_listen_fd);
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
}

void ScriptedRtspServer::listenOn(const std::string& address) {
    if (address.empty()) {
        _claim = modulesim::claimUsableLoopbackAddress([this](const std::string& candidate) { return tryListen(candidate); });
        if (_claim.held()) return;
        throw std::runtime_error("no loopback address free for a scripted RTSP server on port 554");
    }
    // A given address is usually one its test holds already (a module's it
    // takes over); claimed here when no one holds it.
    _claim = modulesim::AddressClaim(address);
    const auto giveUp = std::chrono::steady_clock::now() + kAddressReleaseWait;
    while (!tryListen(address)) {
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("a scripted RTSP server cannot listen on " + address + " port 554");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ScriptedRtspServer::tryListen(const std::string& address) {
    const int fd = modulesim::listenOnLoopback(address, kRtspPort);
    if (fd < 0) return false;
    _listen_fd = fd;
    _address = address;
    return true;
}

void ScriptedRtspServer::acceptLoop() {
    for (int fd; (fd = modulesim::acceptUnlessWoken(_listen_fd, _wake_pipe[0])) >= 0;) {
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->index = _accepted++;
        Connection& serving = *connection;
        _connections.push_back(std::move(connection));
        serving.thread = std::thread([this, &serving] { serve(serving); });
    }
}

// Reads requests until the client closes, the server stops or a reply closes
// the connection. Interleaved packets ($, channel, length, data) are skipped.
void ScriptedRtspServer::serve(Connection& connection) {
    std::string received;
    char chunk[4096];
    for (;;) {
        const std::size_t headEnd = requestHeadEnd(received);
        if (headEnd != std::string::npos) {
            RtspRequest request = parseHead(received.substr(0, headEnd + 2), connection.index);
            const std::size_t bodyLength = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
            if (received.size() >= headEnd + 4 + bodyLength) {
                request.body = received.substr(headEnd + 4, bodyLength);
                received.erase(0, headEnd + 4 + bodyLength);
                record(request);
                if (!answer(connection, request)) return;
                continue;
            }
        }
        pollfd p[2] = {{connection.fd, POLLIN, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        const ssize_t n = read(connection.fd, chunk, sizeof chunk);
        if (n <= 0) return;
        received.append(chunk, std::size_t(n));
    }
}

// False when the connection is done with.
bool ScriptedRtspServer::answer(Connection& connection, const RtspRequest& request) {
    const RtspReply reply = _handler(request);
    using Delivery = RtspReply::Delivery;
    if (reply.delivery == Delivery::Never) return true;
    if (reply.delivery == Delivery::Close) {
        shutdown(connection.fd, SHUT_RDWR);
        return false;
    }
    std::string text = "RTSP/1.0 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    const bool cseqGiven = std::any_of(reply.headers.begin(), reply.headers.end(),
                                       [](const auto& h) { return sameName(h.first, "CSeq"); });
    if (!cseqGiven) text += "CSeq: " + request.header("CSeq") + "\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    std::size_t claimed = reply.body.size();
    if (reply.delivery == Delivery::LyingLength) claimed += reply.missingBytes;
    if (claimed > 0) text += "Content-Length: " + std::to_string(claimed) + "\r\n";
    text += "\r\n" + reply.body;
    if (reply.delivery == Delivery::Trickled) return trickle(connection.fd, text, reply.interval);
    return sendAll(connection.fd, text);
}

bool ScriptedRtspServer::sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// One byte, then a wait of `interval` that the server's end cuts short.
bool ScriptedRtspServer::trickle(int fd, const std::string& bytes, std::chrono::milliseconds interval) {
    for (char byte : bytes) {
        if (!sendAll(fd, std::string(1, byte))) return false;
        pollfd p{_wake_pipe[0], POLLIN, 0};
        if (poll(&p, 1, int(interval.count())) != 0) return false;
    }
    return true;
}

void ScriptedRtspServer::record(RtspRequest request) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _requests.push_back(std::move(request));
    }
    _arrived.notify_all();
}

std::vector<RtspRequest> ScriptedRtspServer::requests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

bool ScriptedRtspServer::waitForRequest(const std::string& method, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _arrived.wait_for(lock, timeout, [&] {
        return std::any_of(_requests.begin(), _requests.end(),
                           [&](const RtspRequest& r) { return r.method == method; });
    });
}

}  // namespace testsupport
