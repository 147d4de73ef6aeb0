#include "UdpSockets.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace tools {

namespace {

// The inode column of /proc/self/net/udp or udp6 (the tenth field).
bool readUdpInodes(const char* table, std::set<unsigned long>& inodes) {
    std::ifstream file(table);
    if (!file) return false;
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i) {
            if (i == 9) inodes.insert(std::stoul(field));
        }
    }
    return true;
}

// Sockets among this process's open descriptors, as "socket:[INODE]".
bool socketInodes(std::set<unsigned long>& inodes) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    while (const dirent* entry = readdir(fds)) {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[64];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(fds);
    return true;
}

// Two sockets a stream over UDP, none over TCP.
constexpr int SOCKETS_PER_UDP_STREAM = 2;

}  // namespace

int udpSocketsOfThisProcess() {
    std::set<unsigned long> udp, own;
    const bool v4 = readUdpInodes("/proc/self/net/udp", udp);
    const bool v6 = readUdpInodes("/proc/self/net/udp6", udp);
    if ((!v4 && !v6) || !socketInodes(own)) return -1;
    int count = 0;
    for (unsigned long inode : own) count += static_cast<int>(udp.count(inode));
    return count;
}

std::string transportTold(const std::string& transport, int udpSockets, int streams) {
    if (transport == "UDP" || transport == "TCP")
        return "the stream came over " + transport + " (Transport " + transport + ")";
    const std::string setting = " (Transport " + transport + ", from the sockets open while it played)";
    if (udpSockets == 0) return "the stream came over TCP" + setting;
    if (udpSockets > 0 && (streams == 1 || udpSockets >= SOCKETS_PER_UDP_STREAM * streams))
        return "the stream came over UDP" + setting;
    if (udpSockets > 0) return "one stream came over UDP, the other over TCP" + setting;
    return "the stream came over UDP, or over TCP if no UDP packet came at first (Transport " + transport +
           ": the plug-in does not say which)";
}

}  // namespace tools
