// A hostile module: an RTSP server on 127.0.0.N:554 that plays a script
// (HostileScript.h) to every connection. It reads each request whole (its
// headers and the body its Content-Length announces), answers it from the
// script, and after its answer to PLAY sends the script's frames on the
// connection, then goes on answering until the client leaves. A SETUP that
// does not ask for TCP is answered "461 Unsupported Transport", so that the
// client falls back to TCP as it does when a module offers no UDP.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AddressClaim.h"
#include "HostileScript.h"

namespace hostile {

class Server {
public:
    // Listens on `address` (empty: the first free candidate loopback
    // address). Throws std::runtime_error when it cannot.
    explicit Server(Script script, const std::string& address = "");
    ~Server();  // closes every connection and waits for its threads
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& address() const { return _address; }
    std::string url() const { return "rtsp://" + _address + "/" + _script.device; }
    int connections() const { return _connections.load(); }
    int requests() const { return _requests.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    bool readRequest(int fd, std::string& pending, std::string& request);
    bool answer(int fd, const std::string& request, std::vector<std::size_t>& used, bool& playing);
    bool sendFrames(int fd);
    std::string goneOn(const std::string& frame, int round) const;
    bool waitReadable(int fd, int milliseconds);
    bool pauseFor(int milliseconds);
    bool writeAll(int fd, const std::string& bytes);

    const Script _script;
    modulesim::AddressClaim _claim;
    std::string _address;
    unsigned _frames = 0;         // RTP packets among the frames
    std::uint32_t _time_span = 0;  // of those packets, one picture more
    int _listen_fd = -1;
    int _wake_pipe[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::atomic<int> _requests{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<std::thread> _servers;  // one per connection
};

}  // namespace hostile
