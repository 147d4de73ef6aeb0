#include "AddressClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ModuleLauncher.h"

namespace modulesim {

namespace {

// Shared by every user of the machine (a CI job as root, a developer as
// themself), hence sticky and writable by all, like /tmp itself.
int openClaimFile(const std::string& address) {
    const std::string folder = addressClaimFolder();
    if (mkdir(folder.c_str(), 01777) == 0) chmod(folder.c_str(), 01777);  // past the umask
    const std::string path = folder + "/" + address;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fchmod(fd, 0666);  // fails on another user's file, which is readable all the same
        return fd;
    }
    // Another user's file: a read-only descriptor locks as well.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::string addressClaimFolder() { return "/tmp/zentrav-loopback-claims"; }

AddressClaim::AddressClaim(const std::string& address) {
    const int fd = openClaimFile(address);
    if (fd < 0) return;
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0) {
        close(fd);
        return;
    }
    _fd = fd;
    _address = address;
}

AddressClaim::~AddressClaim() { release(); }

AddressClaim::AddressClaim(AddressClaim&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _address(std::exchange(other._address, {})) {}

AddressClaim& AddressClaim::operator=(AddressClaim&& other) noexcept {
    if (this != &other) {
        release();
        _fd = std::exchange(other._fd, -1);
        _address = std::exchange(other._address, {});
    }
    return *this;
}

// Closing the only descriptor of the open file drops the lock.
void AddressClaim::release() {
    if (_fd >= 0) close(std::exchange(_fd, -1));
    _address.clear();
}

AddressClaim claimUsableLoopbackAddress(const std::function<bool(const std::string& address)>& usable) {
    for (const std::string& address : candidateLoopbackAddresses()) {
        AddressClaim claim(address);
        if (claim.held() && usable(address)) return claim;
    }
    return AddressClaim();
}

}  // namespace modulesim
