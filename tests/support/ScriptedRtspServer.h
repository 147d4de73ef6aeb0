// An RTSP server inside the test process whose every answer the test writes:
// for modules that answer slowly, lie about their lengths, stop answering at
// one request, or ask for credentials in a chosen way.
//
// It listens on 127.0.0.N:554 (a free N that it claims, or the address given), reads the
// requests of each connection on a thread of that connection, hands each to
// the test's handler and sends what the handler returns, in the way it says:
// whole, one byte per interval, with a Content-Length longer than the body,
// or not at all. Every request received is recorded, in order.
//
//     ScriptedRtspServer server([](const RtspRequest& request) {
//         if (request.method == "SETUP") return RtspReply::never();
//         return moduleLikeReply(request);
//     });
//     ... open rtsp://server.address()/color ...
//     server.waitForRequest("SETUP", std::chrono::seconds(5));
//     server.requests();  // what came, e.g. to read its Authorization headers
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AddressClaim.h"

namespace testsupport {

using RtspHeaders = std::vector<std::pair<std::string, std::string>>;

struct RtspRequest {
    int connection = 0;  // 0 for the first connection accepted, 1 for the next, ...
    std::string method;  // "OPTIONS", "DESCRIBE", ...
    std::string url;
    RtspHeaders headers;  // as received, in order
    std::string body;

    // The first header of that name (in any case); empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct RtspReply {
    enum class Delivery {
        Whole,        // the whole answer at once
        Trickled,     // one byte every `interval`
        LyingLength,  // whole, with a Content-Length `missingBytes` beyond the body
        Never,        // nothing; the connection stays open and later requests are still read
        Close,        // nothing; the connection is closed
    };

    int status = 200;
    std::string reason = "OK";
    // Sent after the request's CSeq, which is echoed unless given here; a
    // Content-Length is added for a body (or a lying one).
    RtspHeaders headers;
    std::string body;
    Delivery delivery = Delivery::Whole;
    std::chrono::milliseconds interval{100};
    std::size_t missingBytes = 1000;

    static RtspReply ok(RtspHeaders headers = {}, std::string body = {});
    // 401 with the challenge headers given, e.g. {{"WWW-Authenticate", "Basic realm=\"m\""}}.
    static RtspReply unauthorized(RtspHeaders challenge);
    static RtspReply never();
    static RtspReply close();
    // This answer, delivered another way.
    RtspReply deliveredAs(Delivery how) const;
};

// Called on the thread of the request's connection; with several connections
// open it may be called from several threads at once.
using RtspHandler = std::function<RtspReply(const RtspRequest&)>;

// The answer of a module that serves one stream on every path and sends no
// packet of it: OPTIONS, DESCRIBE (an H.264 stream on /color, the depth
// stream's payload elsewhere), SETUP (the transport asked for), PLAY,
// GET_PARAMETER and TEARDOWN answered 200; anything else 501.
RtspReply moduleLikeReply(const RtspRequest& request);

// A handler that answers like a module until `stalledMethod`, which it
// answers in the way given (e.g. Never, or Trickled) with what a module would
// have answered.
RtspHandler stallingAt(const std::string& stalledMethod, RtspReply::Delivery how);

class ScriptedRtspServer {
public:
    // Listens on a free 127.0.0.N:554, or on `address` (waiting up to 5 s
    // for a process that has just died there to let it go). Throws
    // std::runtime_error when it cannot listen.
    explicit ScriptedRtspServer(RtspHandler handler, const std::string& address = {});
    // Closes every connection; answers being trickled end there.
    ~ScriptedRtspServer();
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    const std::string& address() const { return _address; }
    std::string url(const std::string& path) const { return "rtsp://" + _address + "/" + path; }
    int acceptedConnections() const { return _accepted.load(); }

    // Every request received so far, in the order they came.
    std::vector<RtspRequest> requests() const;
    // Waits until a request of this method has come; false at the time-out.
    bool waitForRequest(const std::string& method, std::chrono::milliseconds timeout) const;

private:
    struct Connection;

    void listenOn(const std::string& address);
    bool tryListen(const std::string& address);
    void acceptLoop();
    void serve(Connection& connection);
    bool answer(Connection& connection, const RtspRequest& request);
    bool sendAll(int fd, const std::string& bytes);
    bool trickle(int fd, const std::string& bytes, std::chrono::milliseconds interval);
    void record(RtspRequest request);

    RtspHandler _handler;
    modulesim::AddressClaim _claim;
    std::string _address;
    int _listen_fd = -1;
    int _wake_pipe[2] = {-1, -1};  // readable once the server stops
    std::atomic<int> _accepted{0};
    std::vector<std::unique_ptr<Connection>> _connections;  // the accept thread's until it ends
    std::thread _accept_thread;

    mutable std::mutex _mutex;
    mutable std::condition_variable _arrived;
    std::vector<RtspRequest> _requests;
};

}  // namespace testsupport
