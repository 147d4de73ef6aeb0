#include "NetworkFixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>

#include "ModuleLauncher.h"

namespace toolstest {

namespace {

constexpr int kRtspPort = 554;

sockaddr_in socketAddress(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(kRtspPort));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

// A socket listening on port 554 of the first address free to claim and
// bind; the claim goes to `claim`.
int listenOnFreeAddress(int backlog, modulesim::AddressClaim& claim) {
    int listening = -1;
    claim = modulesim::claimUsableLoopbackAddress([&](const std::string& candidate) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const sockaddr_in sa = socketAddress(candidate);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, backlog) == 0) {
            listening = fd;
            return true;
        }
        close(fd);
        return false;
    });
    if (!claim.held()) throw std::runtime_error("no loopback address free for a listener on port 554");
    return listening;
}

}  // namespace

UnansweredPort::UnansweredPort() {
    // A backlog of 0 holds one connection that was never accepted; from then
    // on the queue counts as full and connection requests are dropped.
    _listen_fd = listenOnFreeAddress(0, _claim);
    _address = _claim.address();
    const sockaddr_in sa = socketAddress(_address);
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        _fillers.push_back(fd);
    }
    // Waits until the first has been queued, so the queue is full for the test.
    pollfd first{_fillers.empty() ? -1 : _fillers.front(), POLLOUT, 0};
    poll(&first, 1, 2000);
}

UnansweredPort::~UnansweredPort() {
    for (int fd : _fillers) close(fd);
    close(_listen_fd);
}

ScriptedServer::ScriptedServer(std::string reply) : _reply(std::move(reply)) {
    if (pipe2(_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    _listen_fd = listenOnFreeAddress(16, _claim);
    _address = _claim.address();
    _thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    const char byte = 0;
    while (write(_wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {}
    _thread.join();
    close(_listen_fd);
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
}

// One thread for all connections: every request is answered as soon as its
// blank line has come.
void ScriptedServer::serve() {
    std::map<int, std::string> pending;  // connection -> what it sent since its last answer
    for (;;) {
        std::vector<pollfd> watched = {{_wake_pipe[0], POLLIN, 0}, {_listen_fd, POLLIN, 0}};
        for (const auto& entry : pending) watched.push_back({entry.first, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        if (watched[0].revents != 0) break;
        if (watched[1].revents != 0) {
            const int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) pending[fd];
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char buffer[2048];
            const ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(watched[i].fd);
                pending.erase(watched[i].fd);
                continue;
            }
            std::string& sent = pending[watched[i].fd];
            sent.append(buffer, std::size_t(got));
            if (sent.find("\r\n\r\n") == std::string::npos) continue;
            sent.clear();
            if (write(watched[i].fd, _reply.data(), _reply.size()) == ssize_t(_reply.size())) ++_answered;
        }
    }
    for (const auto& entry : pending) close(entry.first);
}

std::string rtspReply(const std::string& status, const std::string& headers, const std::string& body) {
    std::string reply = "RTSP/1.0 " + status + "\r\nCSeq: 1\r\n" + headers;
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "\r\n" + body;
}

}  // namespace toolstest
