#include "ModuleSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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

std::string adaptorLibraryPath() { return VISION_ADAPTOR_PATH; }

std::string moduleSimPath() { return modulesim::defaultModuleProgram(); }

}  // namespace testsupport
