#include "HostileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "LoopbackListener.h"
#include "RtspFraming.h"

namespace hostile {

namespace {

constexpr int kRtspPort = 554;
constexpr std::size_t kMaxRequest = 1 << 16;
// However the client behaves, a connection ends after this: a test's run is
// shorter, and a server thread never outlives its purpose by much.
constexpr auto kConnectionLife = std::chrono::seconds(60);

std::string headerOf(const std::string& request, const char* name) {
    const std::string key = std::string("\r\n") + name + ":";
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + key.size() <= request.size(); ++i)
        if (strncasecmp(request.c_str() + i, key.c_str(), key.size()) == 0) {
            at = i + key.size();
            break;
        }
    if (at == std::string::npos) return "";
    const std::size_t end = request.find("\r\n", at);
    std::string value = request.substr(at, end - at);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

namespace {

constexpr std::uint32_t kPictureTicks = 90000 / 30;

// An interleaved frame that holds an RTP packet of version 2.
bool isRtpFrame(const std::string& frame) {
    return frame.size() >= 16 && frame[0] == '$' && (std::uint8_t(frame[4]) & 0xc0) == 0x80;
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

}  // namespace

Server::Server(Script script, const std::string& address) : _script(std::move(script)) {
    bool first = true;
    std::uint32_t firstTime = 0, lastTime = 0;
    for (const Step& step : _script.steps) {
        if (step.kind != Step::Kind::Frame || !isRtpFrame(step.bytes)) continue;
        ++_frames;
        lastTime = get32(step.bytes, 8);
        if (first) firstTime = lastTime;
        first = false;
    }
    _time_span = lastTime - firstTime + kPictureTicks;
    if (pipe2(_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto listensOn = [this](const std::string& candidate) {
        _listen_fd = modulesim::listenOnLoopback(candidate, kRtspPort);
        if (_listen_fd >= 0) _address = candidate;
        return _listen_fd >= 0;
    };
    // Hostile modules run side by side with other tests' modules: an
    // address of their own is claimed; one given is used as it is.
    if (address.empty())
        _claim = modulesim::claimUsableLoopbackAddress(listensOn);
    else
        listensOn(address);
    if (_listen_fd >= 0) {
        _acceptor = std::thread([this] { acceptLoop(); });
        return;
    }
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
    throw std::runtime_error("no loopback address free for a hostile module on port 554");
}

Server::~Server() {
    _stopping = true;
    const char byte = 0;
    while (write(_wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {}
    _acceptor.join();
    for (std::thread& server : _servers) server.join();
    close(_listen_fd);
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
}

void Server::acceptLoop() {
    for (int fd; !_stopping && (fd = modulesim::acceptUnlessWoken(_listen_fd, _wake_pipe[0])) >= 0;) {
        ++_connections;
        std::lock_guard<std::mutex> lock(_mutex);
        _servers.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
}

// False once the server stops or the time-out passes without data.
bool Server::waitReadable(int fd, int milliseconds) {
    pollfd p[2] = {{fd, POLLIN, 0}, {_wake_pipe[0], POLLIN, 0}};
    while (poll(p, 2, milliseconds) < 0)
        if (errno != EINTR) return false;
    return p[1].revents == 0 && p[0].revents != 0;
}

// False when the server stops meanwhile.
bool Server::pauseFor(int milliseconds) {
    pollfd p{_wake_pipe[0], POLLIN, 0};
    int result;
    while ((result = poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {}
    return result == 0;
}

// A client that stops reading holds the writer only until the server stops.
bool Server::writeAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (p[1].revents != 0) return false;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

void Server::serve(int fd) {
    const auto end = std::chrono::steady_clock::now() + kConnectionLife;
    std::string pending, request;
    std::vector<std::size_t> used;  // answer steps given so far
    bool playing = false;
    while (!_stopping && std::chrono::steady_clock::now() < end) {
        if (!readRequest(fd, pending, request)) return;
        ++_requests;
        if (!answer(fd, request, used, playing)) return;
        if (playing) {
            playing = false;
            if (!sendFrames(fd)) return;
        }
    }
}

// One request, its body skipped; interleaved data the client sends (RTCP)
// is skipped too.
bool Server::readRequest(int fd, std::string& pending, std::string& request) {
    for (;;) {
        const std::size_t head = testsupport::requestHeadEnd(pending);
        if (head != std::string::npos) {
            request = pending.substr(0, head + 4);
            const long body = std::atol(headerOf(request, "Content-Length").c_str());
            const std::size_t total = head + 4 + std::size_t(body > 0 ? body : 0);
            if (pending.size() >= total) {
                pending.erase(0, total);
                return true;
            }
        }
        if (pending.size() > kMaxRequest || !waitReadable(fd, 60000)) return false;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending.append(buffer, std::size_t(n));
    }
}

bool Server::answer(int fd, const std::string& request, std::vector<std::size_t>& used, bool& playing) {
    const std::string method = request.substr(0, request.find(' '));
    const std::string cseq = headerOf(request, "CSeq");
    std::string text;
    if (method == "SETUP" && headerOf(request, "Transport").find("TCP") == std::string::npos) {
        text = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: {cseq}\r\n\r\n";
    } else {
        // The first answer of this method not yet given, else its last one.
        const Step* chosen = nullptr;
        for (std::size_t i = 0; i < _script.steps.size(); ++i) {
            const Step& step = _script.steps[i];
            if (step.kind != Step::Kind::Answer || step.method != method) continue;
            chosen = &step;
            if (std::find(used.begin(), used.end(), i) == used.end()) {
                used.push_back(i);
                break;
            }
        }
        text = chosen != nullptr ? chosen->bytes : "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n";
        playing = method == "PLAY";
    }
    replaceAll(text, "{cseq}", cseq);
    replaceAll(text, "{base}", url());
    return writeAll(fd, text);
}

// The frames in order, with the script's pauses and its close; requests
// that come meanwhile wait until the frames are sent.
// The frame as it goes out the round-th time over.
std::string Server::goneOn(const std::string& frame, int round) const {
    if (round == 0 || !isRtpFrame(frame)) return frame;
    std::string next = frame;
    const unsigned sequence = (unsigned(std::uint8_t(frame[6])) << 8 | std::uint8_t(frame[7])) + unsigned(round) * _frames;
    next[6] = char((sequence >> 8) & 0xff);
    next[7] = char(sequence & 0xff);
    put32(next, 8, get32(frame, 8) + std::uint32_t(round) * _time_span);
    return next;
}

bool Server::sendFrames(int fd) {
    for (int round = 0; round < _script.repeat; ++round) {
        for (const Step& step : _script.steps) {
            if (_stopping) return false;
            switch (step.kind) {
                case Step::Kind::Answer: break;
                case Step::Kind::Frame:
                    if (!writeAll(fd, goneOn(step.bytes, round))) return false;
                    break;
                case Step::Kind::Pause:
                    if (!pauseFor(step.milliseconds)) return false;
                    break;
                case Step::Kind::Close: return false;
            }
        }
    }
    return true;
}

}  // namespace hostile
