#include "ModuleSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr int kRtspPort = 554;

sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

bool refusesConnections(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in sa = socketAddress(address, kRtspPort);
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
    close(fd);
    return refused;
}

}  // namespace

std::string unusedLoopbackAddress() {
    // Each test is a process of its own under ctest, so the claim lasts as
    // long as the test.
    static std::mutex mutex;
    static std::vector<modulesim::AddressClaim> held;
    modulesim::AddressClaim claim = modulesim::claimUsableLoopbackAddress(refusesConnections);
    if (!claim.held()) throw std::runtime_error("no loopback address without a listener on port 554");
    const std::string address = claim.address();
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(std::move(claim));
    return address;
}

SilentRtspListener::SilentRtspListener() {
    if (pipe2(_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    _claim = modulesim::claimUsableLoopbackAddress([this](const std::string& address) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in sa = socketAddress(address, kRtspPort);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 16) == 0) {
            _listen_fd = fd;
            return true;
        }
        close(fd);
        return false;
    });
    if (_claim.held()) {
        _address = _claim.address();
        _thread = std::thread([this] { acceptLoop(); });
        return;
    }
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
    throw std::runtime_error("no loopback address free for a silent listener on port 554");
}

SilentRtspListener::~SilentRtspListener() {
    const char byte = 0;
    while (write(_wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {}
    _thread.join();
    for (int fd : _connections) close(fd);
    close(_listen_fd);
    close(_wake_pipe[0]);
    close(_wake_pipe[1]);
}

int SilentRtspListener::acceptedConnections() const { return _accepted.load(); }

void SilentRtspListener::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{_listen_fd, POLLIN, 0}, {_wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        const int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            _connections.push_back(fd);
            ++_accepted;
        }
    }
}

std::string adaptorLibraryPath() { return VISION_ADAPTOR_PATH; }

std::string moduleSimPath() { return modulesim::defaultModuleProgram(); }

}  // namespace testsupport
