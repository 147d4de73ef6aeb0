// The simulated module as a process: what it accepts on its command line,
// how it ends, the launcher that starts it and zentrav-with-module, and the
// network fixtures that stand for a missing or a mute module.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "GStreamerEnvironment.h"
#include "ModuleSim.h"
#include "StreamFixture.h"

using testsupport::ModuleSim;
using testsupport::ModuleSimOptions;
using testsupport::runModuleSimToExit;

namespace {

// A connected TCP socket to address:554, or -1 with errno set.
int connectRtsp(const std::string& address) {
    // Close-on-exec keeps the socket out of programs the tests start, so a connection ends when
    // the test closes it and no child holds it open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(554);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    // close() may overwrite errno, so the reason connect() failed is kept across it.
    // UnusedAddressRefusesConnections reads it after the call.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// Sends one request and reads until the blank line that ends an RTSP header. The result can
// already hold part of a body, since reads take whole chunks. It is empty when nothing comes
// within waitMs or the peer closes first.
std::string ask(int fd, const std::string& request, int waitMs) {
    if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return "<write failed>";
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    char chunk[1024];
    // waitMs starts again for each chunk, so it limits the silence between chunks and not the
    // whole exchange.
    while (poll(&p, 1, waitMs) > 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, size_t(n));
        if (answer.find("\r\n\r\n") != std::string::npos) break;
    }
    return answer;
}

// Returns header and body as one text. ask() stops at the end of the header, with whatever body
// bytes came in the same read, and the loop below collects the rest, so joining the two gives the
// full answer however it was split.
std::string describe(const std::string& address, const std::string& path) {
    const int fd = connectRtsp(address);
    if (fd < 0) return "<no connection>";
    const std::string answer =
        ask(fd, "DESCRIBE rtsp://" + address + path + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", 10000);
    // The body follows the header; give it a moment to arrive whole.
    std::string body;
    pollfd p{fd, POLLIN, 0};
    char chunk[2048];
    // The body's length is not parsed: half a second of silence, or a closed connection, counts as
    // its end.
    while (poll(&p, 1, 500) > 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        body.append(chunk, size_t(n));
    }
    close(fd);
    return answer + body;
}

// Whether the process has gone: no such process, or one that has ended and
// waits to be reaped by whoever adopted it.
bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The process can vanish between opening and reading; the text is then empty, no ')' is found,
    // and it counts as gone.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter stands two characters after the name's closing parenthesis. The name may
    // itself hold spaces or ')', hence the search from the end. In "42 (sh) Z 1" the ')' is at
    // index 6 and the 'Z' at index 8.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// zentrav-with-module running a shell command, its standard input and output
// on pipes held by the test.
class WithModule {
public:
    WithModule(const std::vector<std::string>& moduleArgs, const std::string& shellCommand) {
        int in[2], out[2];
        // Close-on-exec on all four ends: the child keeps just the copies made by dup2 below,
        // which do not inherit the flag. Otherwise it would hold the writing end of its own
        // standard input and never see it close.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{ZENTRAV_WITH_MODULE_PATH};
        args.insert(args.end(), moduleArgs.begin(), moduleArgs.end());
        args.insert(args.end(), {"--", "sh", "-c", shellCommand});
        std::vector<char*> argv;
        // The pointers refer into the strings of args, so args must not change from here until
        // posix_spawn has returned.
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // posix_spawn returns its error number instead of setting errno. The tool gets the test's
        // own environment.
        const int failed = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends must be closed here too: while the test held out[1], line() would wait
        // out its time limit instead of seeing the end of the output.
        close(in[0]);
        close(out[1]);
        _stdin = in[1];
        _stdout = out[0];
        if (failed != 0) throw std::runtime_error("cannot start zentrav-with-module");
    }
    ~WithModule() {
        // Once reaped, the process id may belong to another process, so it must not be signalled
        // again.
        if (!_reaped) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_stdin);
        close(_stdout);
    }
    WithModule(const WithModule&) = delete;
    WithModule& operator=(const WithModule&) = delete;

    pid_t pid() const { return _pid; }
    // The next line the command printed ("" when none came within 20 s).
    std::string line() {
        // Reads one byte at a time so that nothing after the newline is taken from the pipe and
        // lost to the next call. The 20 s apply to each byte, and the end of the output also ends
        // the line.
        std::string text;
        char c = 0;
        pollfd p{_stdout, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(_stdout, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    void say(const std::string& text) {
        if (write(_stdin, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "write failed";
    }
    // The wait status of the tool.
    int wait() {
        // Blocks until the tool ends. Call it once, as a reaped process has no status left to
        // collect.
        int status = 0;
        waitpid(_pid, &status, 0);
        _reaped = true;
        return status;
    }

private:
    pid_t _pid = -1;
    int _stdin = -1, _stdout = -1;
    // Set by wait(), read by the destructor.
    bool _reaped = false;
};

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
    // The client's connection is still open here, so the module has to end with code 0 while
    // somebody is connected.
    sim.stop();
    EXPECT_FALSE(sim.running());
    EXPECT_EQ(sim.exitCode(), 0);
    close(fd);
    EXPECT_LT(connectRtsp(sim.address()), 0) << "still listening after SIGTERM";
}

TEST(ModuleSimProcess, TellsClientsTheyMayAskForKeyFrames) {
    ModuleSim sim;
    // The lines looked for are in the SDP body, which may come after the header, so ask() alone
    // would not do.
    const std::string sdp = describe(sim.address(), "/color");
    EXPECT_NE(sdp.find("a=rtcp-fb:96 nack pli"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtcp-fb:96 ccm fir"), std::string::npos) << sdp;
    // Feedback lines usually go with the RTP/AVPF profile; here they must appear beside plain
    // RTP/AVP. The 96 ties them to this payload type.
    EXPECT_NE(sdp.find("m=video 0 RTP/AVP 96"), std::string::npos) << "the plain profile, as cameras announce";
}

// As an unprivileged user the module cannot bind port 554 and says how to
// allow it. Needs root, to become another user.
TEST(ModuleSimProcess, WithoutTheRightToListenSaysHowToGrantIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the module as another user";
    // If the file cannot be opened, the extraction leaves this value alone and the usual limit of
    // 1024 holds.
    int firstFreePort = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> firstFreePort;
    // The setting is the first port open to everyone: with 554 the module could listen and there
    // would be nothing to test, with 555 it could not.
    if (firstFreePort <= 554) GTEST_SKIP() << "port 554 needs no privilege on this machine";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    const std::string program = testsupport::moduleSimPath();
    std::string err;
    // setpriv changes the user and then becomes the module by exec, so the exit code is the
    // module's own.
    const int code = modulesim::runModuleToExit({"--reuid=65534", "--regid=65534", "--clear-groups", program,
                                                 "--address", testsupport::unusedLoopbackAddress()},
                                                err, 60, "/usr/bin/setpriv");
    // setpriv ends with 126 or 127 when it cannot execute the program, for instance from a
    // directory closed to that user. That says nothing about the module.
    if (code == 126 || code == 127) GTEST_SKIP() << "the unprivileged user cannot run " << program << ": " << err;
    EXPECT_EQ(code, modulesim::kExitNoRightToListen) << err;
    EXPECT_NE(err.find("port 554: Permission denied. Ports below 1024 need root or the capability "
                       "cap_net_bind_service; grant it once with: sudo setcap cap_net_bind_service=+ep " +
                       program),
              std::string::npos)
        << err;
}

TEST(ModuleLauncher, AGivenAddressThatIsTakenIsReportedNotReplaced) {
    ModuleSim first;
    ModuleSimOptions options;
    options.address = first.address();
    try {
        ModuleSim second(options);
        // Reached just when the constructor did not throw.
        FAIL() << "a second module started on " << second.address();
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find(first.address() + " port 554 is in use"), std::string::npos)
            << failure.what();
    }
    EXPECT_TRUE(first.running());
}

TEST(ModuleLauncher, KillEndsTheModuleAtOnce) {
    ModuleSim sim;
    sim.kill();
    EXPECT_FALSE(sim.running());
    // A module killed by a signal has no exit code of its own, which exitCode() reports as -1.
    EXPECT_EQ(sim.exitCode(), -1);
    EXPECT_LT(connectRtsp(sim.address()), 0) << "still listening after SIGKILL";
}

TEST(ModuleLauncher, ModuleDiesWithItsParent) {
    // The shell prints the module's process id and its own. exec keeps that id, so the second
    // number is also that of the sleep.
    WithModule tool({}, "echo \"$ZENTRAV_MODULE_PID $$\"; exec sleep 60");
    std::istringstream pids(tool.line());
    pid_t module = 0, command = 0;
    ASSERT_TRUE(pids >> module >> command) << "the command did not say who it is";
    EXPECT_FALSE(processGone(module));
    // SIGKILL cannot be caught, so the tool gets no chance to stop the module, which must go
    // without its help.
    kill(tool.pid(), SIGKILL);
    tool.wait();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processGone(module); }, std::chrono::seconds(5)))
        << "the module outlived its parent";
    // The sleep may outlast the tool, so the test ends it instead of leaving it for a minute.
    kill(command, SIGKILL);
}

TEST(WithModule, RunsTheCommandWhileTheModuleServesAndExitsWithItsStatus) {
    // "read go" holds the command until the test writes a newline, so the module can be questioned
    // while the command surely still runs. Status 7 differs from 0 and from the 125 expected when
    // the module does not start.
    WithModule tool({"--shared", "--fps", "15"},
                    "echo \"$ZENTRAV_MODULE_ADDRESS $ZENTRAV_MODULE_PID\"; read go; exit 7");
    std::istringstream said(tool.line());
    std::string address;
    pid_t module = 0;
    ASSERT_TRUE(said >> address >> module) << "the command did not get the module's address and process";
    EXPECT_EQ(address.rfind("127.0.0.", 0), 0u);
    EXPECT_EQ(describe(address, "/depth").rfind("RTSP/1.0 200", 0), 0u) << "the module does not serve";
    tool.say("\n");
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Checked without waiting, unlike after a kill: the tool must have stopped the module before
    // it ended itself.
    EXPECT_TRUE(processGone(module)) << "the module was not stopped";
    EXPECT_LT(connectRtsp(address), 0);
}

TEST(WithModule, SaysWhyTheModuleDidNotStartAndRunsNothing) {
    WithModule tool({"--color-size", "10x10"}, "echo ran");
    // Had the command run, this would be "ran". The end of the output gives the empty line without
    // the full wait.
    EXPECT_EQ(tool.line(), "");
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 125);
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
    // Refused, not timed out: the address is reachable but nothing listens on its port.
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(NetworkFixtures, SilentListenerAcceptsButNeverAnswers) {
    testsupport::SilentRtspListener listener;
    const int fd = connectRtsp(listener.address());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, "OPTIONS rtsp://" + listener.address() + "/color RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1500), "");
    close(fd);

    // An RTSP client gets no further than the connection.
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

namespace {

using testsupport::RtspReply;
using testsupport::RtspRequest;
using testsupport::ScriptedRtspServer;
using Delivery = RtspReply::Delivery;

// Everything that arrives on `fd` within `waitMs`, and whether the peer closed.
std::string readFor(int fd, int waitMs, bool& closed) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char chunk[1024];
    closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            closed = true;
            break;
        }
        text.append(chunk, size_t(n));
    }
    return text;
}

struct DeliveryCase {
    const char* name;
    Delivery delivery;
    int listenMs;
    // What the client has after listening that long: at least and at most
    // so many bytes of the answer (SIZE_MAX: all of it), and whether the
    // server closed the connection.
    std::size_t atLeast, atMost;
    bool closed;
};

class ScriptedServerDelivery : public testing::TestWithParam<DeliveryCase> {};

}  // namespace

TEST_P(ScriptedServerDelivery, SendsTheHandlersAnswerTheWayItSaysAndRecordsTheRequest) {
    const DeliveryCase& c = GetParam();
    const std::string body = "v=0\r\n";
    ScriptedRtspServer server([&](const RtspRequest&) {
        RtspReply reply = RtspReply::unauthorized({{"WWW-Authenticate", "Basic realm=\"scripted\""}});
        reply.body = body;
        reply.missingBytes = 40;
        return reply.deliveredAs(c.delivery);
    });
    const int fd = connectRtsp(server.address());
    ASSERT_GE(fd, 0);
    const std::string request = "DESCRIBE " + server.url("color") +
                                " RTSP/1.0\r\nCSeq: 7\r\nAuthorization: Basic dTpw\r\nContent-Length: 3\r\n\r\nabc";
    ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
    bool closed = false;
    const std::string answer = readFor(fd, c.listenMs, closed);
    close(fd);

    const std::string whole =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 7\r\nWWW-Authenticate: Basic realm=\"scripted\"\r\n"
        "Content-Length: " +
        std::to_string(body.size() + (c.delivery == Delivery::LyingLength ? 40 : 0)) + "\r\n\r\n" + body;
    EXPECT_GE(answer.size(), std::min(c.atLeast, whole.size())) << answer;
    EXPECT_LE(answer.size(), std::min(c.atMost, whole.size())) << answer;
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(answer, whole.substr(0, answer.size()));
    const std::vector<RtspRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "DESCRIBE");
    EXPECT_EQ(received[0].url, server.url("color"));
    EXPECT_EQ(received[0].header("authorization"), "Basic dTpw");
    EXPECT_EQ(received[0].body, "abc");
    EXPECT_EQ(server.acceptedConnections(), 1);
}

// A trickled answer (about 100 bytes) at one byte per 100 ms: in 600 ms at
// most 7 of them can have come, however late the server's thread runs.
constexpr std::size_t kAll = SIZE_MAX;
INSTANTIATE_TEST_SUITE_P(Deliveries, ScriptedServerDelivery,
                         testing::Values(DeliveryCase{"Whole", Delivery::Whole, 500, kAll, kAll, false},
                                         DeliveryCase{"LyingLength", Delivery::LyingLength, 500, kAll, kAll, false},
                                         DeliveryCase{"Trickled", Delivery::Trickled, 600, 1, 7, false},
                                         DeliveryCase{"Never", Delivery::Never, 500, 0, 0, false},
                                         DeliveryCase{"Close", Delivery::Close, 2000, 0, 0, true}),
                         [](const testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

// rtspsrc takes the module-like answers for what they say: it gets as far
// as the request that stalls, on both paths.
TEST(ScriptedServer, AnRtspSourceFollowsTheModuleLikeAnswersUpToTheStalledRequest) {
    for (const char* stalled : {"SETUP", "PLAY"}) {
        for (const char* path : {"color", "depth"}) {
            SCOPED_TRACE(std::string(stalled) + " on /" + path);
            ScriptedRtspServer server(testsupport::stallingAt(stalled, Delivery::Never));
            GstElement* pipeline = gst_parse_launch(
                ("rtspsrc protocols=tcp location=" + server.url(path) + " ! fakesink").c_str(), nullptr);
            ASSERT_NE(pipeline, nullptr);
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            EXPECT_TRUE(server.waitForRequest(stalled, std::chrono::seconds(10)));
            std::vector<std::string> methods;
            for (const RtspRequest& r : server.requests()) methods.push_back(r.method);
            const std::vector<std::string> expected =
                std::string(stalled) == "SETUP" ? std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP"}
                                                : std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"};
            EXPECT_EQ(methods, expected);
            GstState state = GST_STATE_VOID_PENDING;
            gst_element_get_state(pipeline, &state, nullptr, 0);
            EXPECT_NE(state, GST_STATE_PLAYING);
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
}

namespace {

// Whether another process could claim `address` now.
bool claimableFromAnotherProcess(const std::string& address) {
    const pid_t child = fork();
    if (child == 0) _exit(modulesim::AddressClaim(address).held() ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Something a test holds on a loopback address, made and then let go.
struct AddressHolder {
    const char* name;
    std::function<std::string(std::shared_ptr<void>&)> make;  // keeps the holder alive in its argument
    bool heldUntilTheProgramEnds = false;
};

void PrintTo(const AddressHolder& holder, std::ostream* os) { *os << holder.name; }

class AddressClaimTest : public ::testing::TestWithParam<AddressHolder> {};

}  // namespace

// Side by side, no two tests may use one address: each fixture's address is
// refused to every other claim, of this process or another, while it lives,
// and free again once it has gone.
TEST_P(AddressClaimTest, TheAddressIsClaimedWhileItsHolderLivesAndFreeAfter) {
    std::string address;
    {
        std::shared_ptr<void> holder;
        address = GetParam().make(holder);
        ASSERT_EQ(address.rfind("127.0.0.", 0), 0u) << address;
        EXPECT_FALSE(modulesim::AddressClaim(address).held()) << "claimed twice in one process";
        EXPECT_FALSE(claimableFromAnotherProcess(address)) << "claimed by another process meanwhile";
    }
    if (GetParam().heldUntilTheProgramEnds) {
        EXPECT_FALSE(claimableFromAnotherProcess(address));
        return;
    }
    EXPECT_TRUE(claimableFromAnotherProcess(address)) << "the claim outlived its holder";
    EXPECT_TRUE(modulesim::AddressClaim(address).held());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, AddressClaimTest,
    ::testing::Values(AddressHolder{"Module",
                                    [](std::shared_ptr<void>& holder) {
                                        auto sim = std::make_shared<ModuleSim>();
                                        holder = sim;
                                        return sim->address();
                                    }},
                      AddressHolder{"SilentListener",
                                    [](std::shared_ptr<void>& holder) {
                                        auto listener = std::make_shared<testsupport::SilentRtspListener>();
                                        holder = listener;
                                        return listener->address();
                                    }},
                      AddressHolder{"RefusedAddress",
                                    [](std::shared_ptr<void>&) { return testsupport::unusedLoopbackAddress(); },
                                    true},
                      AddressHolder{"ClaimOfItsOwn",
                                    [](std::shared_ptr<void>& holder) {
                                        auto claim = std::make_shared<modulesim::AddressClaim>(
                                            modulesim::claimUsableLoopbackAddress([](const std::string&) {
                                                return true;
                                            }));
                                        holder = claim;
                                        return claim->address();
                                    }}),
    [](const ::testing::TestParamInfo<AddressHolder>& info) { return std::string(info.param.name); });

// A module restarted on its address keeps the claim in between: no other
// test's module can slip in while it is down.
TEST(ModuleLauncher, KeepsItsAddressClaimedWhileTheModuleIsDownAndRestarted) {
    ModuleSim sim;
    sim.kill();
    EXPECT_FALSE(claimableFromAnotherProcess(sim.address()));
    sim.start();
    EXPECT_TRUE(sim.running());
    EXPECT_FALSE(claimableFromAnotherProcess(sim.address()));
}
