// Servers on 127.0.0.N:554 that fail in one way each, for the tools' error
// classes: a port whose connections are never answered, and a server that
// answers every request with one fixed reply. Each claims a free address the
// way the module's launcher does, and holds the claim while it lives.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AddressClaim.h"

namespace toolstest {

// Listens, but with its queue of pending connections full and never
// accepted, so that the kernel drops new connection attempts: to a client,
// the port looks like a host that does not answer (no route, or a firewall
// that drops packets).
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    const std::string& address() const { return _address; }

private:
    modulesim::AddressClaim _claim;
    std::string _address;
    int _listen_fd = -1;
    std::vector<int> _fillers;
};

// Accepts connections, reads each request to its blank line and answers it
// with `reply`, keeping the connection open.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string reply);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    const std::string& address() const { return _address; }
    int requestsAnswered() const { return _answered.load(); }

private:
    void serve();

    std::string _reply;
    modulesim::AddressClaim _claim;
    std::string _address;
    int _listen_fd = -1;
    int _wake_pipe[2] = {-1, -1};
    std::thread _thread;
    std::atomic<int> _answered{0};
};

// An RTSP reply to the tools' DESCRIBE (CSeq 1) with this status line, extra
// headers (each ending in CRLF) and body.
std::string rtspReply(const std::string& status, const std::string& headers, const std::string& body = "");

}  // namespace toolstest
