#include "ModuleSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string unusedLoopbackAddress() {
    for (const std::string& address : modulesim::candidateLoopbackAddresses()) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        const sockaddr_in sa = socketAddress(address, kRtspPort);
        const bool refused =
            connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
        close(fd);
        if (refused) return address;
    }
    throw std::runtime_error("no loopback address without a listener on port 554");
}

std::string adaptorLibraryPath() { return VISION_ADAPTOR_PATH; }

std::string moduleSimPath() { return modulesim::defaultModuleProgram(); }

}  // namespace testsupport
