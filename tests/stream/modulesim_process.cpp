// The simulated module as a process: what it accepts on its command line,
// how it ends, and the network fixtures that stand for a missing or a mute
// module.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gst/gst.h>

#include <string>
#include <vector>

#include "ModuleSim.h"

using testsupport::ModuleSim;
using testsupport::runModuleSimToExit;

namespace {

// A connected TCP socket to address:554, or -1 with errno set.
int connectRtsp(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(554);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

std::string ask(int fd, const std::string& request, int waitMs) {
    if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return "<write failed>";
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    char chunk[1024];
    while (poll(&p, 1, waitMs) > 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, size_t(n));
        if (answer.find("\r\n\r\n") != std::string::npos) break;
    }
    return answer;
}

}  // namespace

TEST(ModuleSimProcess, RefusesAddressesItMustNotServe) {
    struct Case {
        std::vector<std::string> args;
        const char* stderrHas;
    };
    const Case cases[] = {
        {{"--address", "192.0.2.10"}, "only loopback"},
        {{"--address", "0.0.0.0"}, "only loopback"},
        {{"--address", "128.0.0.1"}, "only loopback"},
        {{"--address", "localhost"}, "dotted-quad"},
        {{"--address", "127.0.0.256"}, "dotted-quad"},
        {{"--port", "5554"}, "--address"},
        {{"--address", "127.0.0.9", "--fps", "0"}, "--fps"},
        {{"--address", "127.0.0.9", "--color-size", "159x360"}, "at least 160x60"},
        {{"--address", "127.0.0.9", "--color-size", "640x59"}, "at least 160x60"},
        {{"--address", "127.0.0.9", "--depth-size", "480"}, "WIDTHxHEIGHT"},
        {{"--address", "127.0.0.9", "--depth-size", "0x2"}, "--depth-size width"},
        {{"--address", "127.0.0.9", "--depth-layout", "rows"}, "tight or padded"},
        {{"--address", "127.0.0.9", "--gop", "0"}, "--gop"},
        {{"--address", "127.0.0.9", "--bogus", "1"}, "unknown option"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(runModuleSimToExit(c.args, err), 2) << c.args.back();
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.args.back() << ": " << err;
    }
}

TEST(ModuleSimProcess, BusyAddressEndsWithCodeThree) {
    ModuleSim sim;
    std::string err;
    EXPECT_EQ(runModuleSimToExit({"--address", sim.address()}, err), 3);
    EXPECT_NE(err.find("cannot listen"), std::string::npos) << err;
    EXPECT_TRUE(sim.running()) << "the first module must not be disturbed";
}

TEST(ModuleSimProcess, AnswersRtspAndEndsCleanlyOnSigterm) {
    ModuleSim sim;
    const int fd = connectRtsp(sim.address());
    ASSERT_GE(fd, 0) << "nothing listens on " << sim.address() << ":554";
    const std::string answer =
        ask(fd, "DESCRIBE rtsp://" + sim.address() + "/depth RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n",
            10000);
    EXPECT_EQ(answer.rfind("RTSP/1.0 200", 0), 0u) << answer;
    sim.stop();
    EXPECT_FALSE(sim.running());
    EXPECT_EQ(sim.exitCode(), 0);
    close(fd);
    EXPECT_LT(connectRtsp(sim.address()), 0) << "still listening after SIGTERM";
}

TEST(ModuleSimProcess, ParallelModulesGetDistinctAddresses) {
    ModuleSim a, b;
    EXPECT_NE(a.address(), b.address());
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());
}

TEST(NetworkFixtures, UnusedAddressRefusesConnections) {
    const std::string address = testsupport::unusedLoopbackAddress();
    EXPECT_EQ(address.rfind("127.0.0.", 0), 0u);
    EXPECT_LT(connectRtsp(address), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(NetworkFixtures, SilentListenerAcceptsButNeverAnswers) {
    testsupport::SilentRtspListener listener;
    const int fd = connectRtsp(listener.address());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, "OPTIONS rtsp://" + listener.address() + "/color RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1500), "");
    close(fd);

    // An RTSP client gets no further than the connection.
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_parse_launch(
        ("rtspsrc location=rtsp://" + listener.address() + "/depth latency=30 ! rtpgstdepay ! fakesink").c_str(),
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstState state = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(pipeline, &state, nullptr, 2 * GST_SECOND), GST_STATE_CHANGE_ASYNC);
    EXPECT_NE(state, GST_STATE_PLAYING);
    EXPECT_GE(listener.acceptedConnections(), 2);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}
