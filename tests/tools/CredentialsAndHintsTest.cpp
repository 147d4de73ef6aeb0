// Credentials end to end, through zentrav-acquire and zentrav-probe alike,
// and the hints the tools give: each failure gets its exit status and the
// step that fixes it, and everyday events are told as notes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "ModuleSim.h"
#include "RunProgram.h"
#include "ToolText.h"

namespace {

constexpr int TOOL_TIMEOUT_S = 120;
constexpr const char* USER = "operator";
constexpr const char* PASSWORD = "Cr3d-end2end";

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

enum class Tool { Acquire, Probe };
enum class Given { File, Environment, Nothing };

struct CredentialCase {
    const char* name;
    Tool tool;
    Given given;
    const char* user;
    const char* password;
    int status;
};

class ProtectedModule : public testing::TestWithParam<CredentialCase> {};

// The two tools take credentials the same way, and a refusal is exit 7 with
// the options to check, never a hint that the module is something else.
TEST_P(ProtectedModule, BothToolsTakeCredentialsAlikeAndARefusalIsStatusSeven) {
    const CredentialCase& c = GetParam();
    testsupport::ModuleSimOptions options;
    options.auth = modulesim::AuthMethod::Digest;
    options.user = USER;
    options.password = PASSWORD;
    testsupport::ModuleSim module(options);
    testsupport::TempDir out;
    std::vector<std::string> args;
    if (c.tool == Tool::Acquire) {
        args = {"--address", module.address(), "--device", "depth", "--frames", "2", "--out", out.path() + "/frames"};
    } else {
        args = {module.address(), "--device", "depth", "--seconds", "1"};
    }
    Environment environment;
    if (c.given != Given::Nothing) args.insert(args.end(), {"--property", std::string("UserName=") + c.user});
    if (c.given == Given::File) {
        const std::string file = out.path() + "/password";
        { std::ofstream(file) << c.password << "\n"; }
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        args.insert(args.end(), {"--password-file", file});
    } else if (c.given == Given::Environment) {
        environment.emplace_back("ZENTRAV_PASSWORD", c.password);
    }
    const ProgramRun run = runProgram(c.tool == Tool::Acquire ? ZENTRAV_ACQUIRE_PATH : ZENTRAV_PROBE_PATH, args,
                                      TOOL_TIMEOUT_S, environment);
    EXPECT_EQ(run.exitStatus, c.status) << describe(run);
    const std::string all = run.out + run.err;
    for (const std::string& secret : {std::string(PASSWORD), std::string(c.password)}) {
        if (!secret.empty()) {
            EXPECT_EQ(all.find(secret), std::string::npos) << "the password was shown";
        }
    }
    EXPECT_EQ(all.find("not another device"), std::string::npos) << describe(run);
    EXPECT_EQ(all.find("restart it"), std::string::npos) << describe(run);
    if (c.status == 0) return;
    EXPECT_NE(all.find("--property UserName=NAME"), std::string::npos) << describe(run);
    EXPECT_NE(all.find("--password-file FILE"), std::string::npos) << describe(run);
    if (c.tool == Tool::Probe) {
        EXPECT_NE(run.out.find("result: credentials"), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedModule,
    testing::Values(CredentialCase{"AcquireFromAFile", Tool::Acquire, Given::File, USER, PASSWORD, 0},
                    CredentialCase{"AcquireFromTheEnvironment", Tool::Acquire, Given::Environment, USER, PASSWORD, 0},
                    CredentialCase{"AcquireWrongPassword", Tool::Acquire, Given::File, USER, "not-it", 7},
                    CredentialCase{"AcquireWrongUser", Tool::Acquire, Given::File, "intruder", PASSWORD, 7},
                    CredentialCase{"ProbeFromAFile", Tool::Probe, Given::File, USER, PASSWORD, 0},
                    CredentialCase{"ProbeFromTheEnvironment", Tool::Probe, Given::Environment, USER, PASSWORD, 0},
                    CredentialCase{"ProbeWrongPassword", Tool::Probe, Given::File, USER, "not-it", 7},
                    CredentialCase{"ProbeWithout", Tool::Probe, Given::Nothing, "", "", 7}),
    [](const testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

TEST(ProbeCredentials, ThePasswordIsNotTakenOnTheCommandLineAndOtherPropertiesAreAcquiresOwn) {
    const ProgramRun password = runProgram(ZENTRAV_PROBE_PATH, {"127.0.0.1", "--property", "Password=x"}, 60);
    EXPECT_EQ(password.exitStatus, 2) << describe(password);
    EXPECT_NE(password.err.find("--password-file"), std::string::npos) << password.err;
    const ProgramRun other = runProgram(ZENTRAV_PROBE_PATH, {"127.0.0.1", "--property", "FrameTimestamp=Capture"}, 60);
    EXPECT_EQ(other.exitStatus, 2) << describe(other);
    EXPECT_NE(other.err.find("UserName=NAME"), std::string::npos) << other.err;
}

// "Transport" "UDP" where no UDP comes: through a path that blocks it the
// wait runs out (silent), a module that offers only TCP refuses the request
// (not a stream the plug-in can have). Both hints say what to change, not
// that the module is broken.
struct UdpLessCase {
    const char* name;
    Tool tool;
    bool tcpOnly;
    int status;
    const char* cause;
};

class UdpAskedFor : public testing::TestWithParam<UdpLessCase> {};

TEST_P(UdpAskedFor, WhereNoneComesGetsTheTransportHint) {
    const UdpLessCase& c = GetParam();
    testsupport::ModuleSimOptions options;
    options.dropUdp = !c.tcpOnly;
    options.tcpOnly = c.tcpOnly;
    testsupport::ModuleSim module(options);
    testsupport::TempDir out;
    const ProgramRun run =
        c.tool == Tool::Acquire
            ? runProgram(ZENTRAV_ACQUIRE_PATH,
                         {"--address", module.address(), "--device", "color", "--frames", "2", "--property",
                          "Transport=UDP", "--timeout", "4", "--out", out.path()},
                         TOOL_TIMEOUT_S)
            : runProgram(ZENTRAV_PROBE_PATH,
                         {module.address(), "--device", "color", "--property", "Transport=UDP", "--timeout", "4"},
                         TOOL_TIMEOUT_S);
    EXPECT_EQ(run.exitStatus, c.status) << describe(run);
    // The acquisition tells on standard error, the probe in its report.
    const std::string& told = c.tool == Tool::Acquire ? run.err : run.out;
    EXPECT_NE(told.find(c.cause), std::string::npos) << describe(run);
    EXPECT_NE(told.find("Transport=TCP"), std::string::npos) << describe(run);
    EXPECT_NE(told.find("blocks UDP"), std::string::npos) << describe(run);
    EXPECT_NE(told.find("offers only TCP"), std::string::npos) << describe(run);
    EXPECT_EQ(told.find("restart it"), std::string::npos) << describe(run);
    EXPECT_EQ(told.find("not another device"), std::string::npos) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UdpAskedFor,
    testing::Values(UdpLessCase{"PathBlocksUdp", Tool::Acquire, false, 6, "no frame came over UDP"},
                    UdpLessCase{"ModuleOffersOnlyTcp", Tool::Acquire, true, 8, "the stream cannot be had over UDP"},
                    UdpLessCase{"ProbePathBlocksUdp", Tool::Probe, false, 6, "no frame came within 4.0 s over UDP"},
                    UdpLessCase{"ProbeModuleOffersOnlyTcp", Tool::Probe, true, 8, "none worked: "}),
    [](const testing::TestParamInfo<UdpLessCase>& info) { return std::string(info.param.name); });

// "Automatic" leaves the transport to the RTSP source, and the plug-in does
// not say which it took: the summary tells it all the same, for a module
// that streams over UDP, one behind a path that drops UDP and one that
// offers only TCP, for one device and for both.
struct AutomaticCase {
    const char* name;
    bool dropUdp;
    bool tcpOnly;
    const char* device;
    const char* came;
};

class AutomaticTransport : public testing::TestWithParam<AutomaticCase> {};

TEST_P(AutomaticTransport, TheSummaryTellsTheTransportTheStreamCameOver) {
    const AutomaticCase& c = GetParam();
    testsupport::ModuleSimOptions options;
    options.colorSize = "320x180";
    options.dropUdp = c.dropUdp;
    options.tcpOnly = c.tcpOnly;
    testsupport::ModuleSim module(options);
    testsupport::TempDir out;
    const ProgramRun run = runProgram(
        ZENTRAV_ACQUIRE_PATH,
        {"--address", module.address(), "--device", c.device, "--frames", "3", "--out", out.path()}, TOOL_TIMEOUT_S);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const std::string told = std::string("transport: the stream came over ") + c.came +
                             " (Transport Automatic, from the sockets open while it played)";
    int lines = 0;
    for (const std::string& line : linesOf(run.out)) {
        if (line.rfind("transport:", 0) != 0) continue;
        ++lines;
        EXPECT_EQ(line, told) << run.out;
    }
    EXPECT_EQ(lines, std::string(c.device) == "both" ? 2 : 1) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, AutomaticTransport,
    testing::Values(AutomaticCase{"UdpColour", false, false, "color", "UDP"},
                    AutomaticCase{"UdpBoth", false, false, "both", "UDP"},
                    AutomaticCase{"UdpDroppedBoth", true, false, "both", "TCP"},
                    AutomaticCase{"OnlyTcpOffered", false, true, "depth", "TCP"}),
    [](const testing::TestParamInfo<AutomaticCase>& info) { return std::string(info.param.name); });

// A mistyped property name is the command line's mistake whatever else is
// wrong: it is told (exit 2, with the name meant) before the output folder
// or the address is looked at, and nothing is written.
TEST(AcquireHints, AMistypedPropertyIsToldBeforeTheFolderAndTheAddress) {
    const std::string nobody = testsupport::unusedLoopbackAddress();
    testsupport::TempDir out;
    const std::string earlier = out.path() + "/color-index.csv";
    { std::ofstream(earlier) << "file\n"; }
    for (const char* device : {"color", "depth", "both"}) {
        const ProgramRun run = runProgram(
            ZENTRAV_ACQUIRE_PATH,
            {"--address", nobody, "--device", device, "--property", "ipv4adress=1", "--out", out.path()},
            TOOL_TIMEOUT_S);
        EXPECT_EQ(run.exitStatus, 2) << device << "\n" << describe(run);
        EXPECT_NE(run.err.find("no property ipv4adress; did you mean Ipv4Address?"), std::string::npos)
            << device << "\n" << run.err;
        EXPECT_EQ(run.err.find("refused"), std::string::npos) << device << "\n" << run.err;
        EXPECT_EQ(run.err.find("--overwrite"), std::string::npos) << device << "\n" << run.err;
    }
    std::ifstream kept(earlier);
    std::string line;
    EXPECT_TRUE(std::getline(kept, line) && line == "file") << "the earlier run's index was touched";
}

// A mistyped property gets the name meant; the summary names the transport;
// and capture stamps that begin, an everyday event, are a note.
TEST(AcquireHints, PropertyNamesTransportAndNotes) {
    testsupport::ModuleSim module;
    testsupport::TempDir out;
    const ProgramRun typo = runProgram(ZENTRAV_ACQUIRE_PATH,
                                       {"--address", module.address(), "--device", "color", "--frames", "1",
                                        "--property", "transport=TCP", "--out", out.path() + "/typo"},
                                       TOOL_TIMEOUT_S);
    EXPECT_EQ(typo.exitStatus, 2) << describe(typo);
    EXPECT_NE(typo.err.find("no property transport; did you mean Transport?"), std::string::npos) << typo.err;

    const ProgramRun run = runProgram(ZENTRAV_ACQUIRE_PATH,
                                      {"--address", module.address(), "--device", "both", "--frames", "3", "--property",
                                       "Transport=TCP", "--out", out.path() + "/both"},
                                      TOOL_TIMEOUT_S);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_NE(run.out.find("transport: the stream came over TCP (Transport TCP)"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("note: [Depth Device]: From now on frames are stamped"), std::string::npos) << run.err;
    for (const std::string& line : linesOf(run.err))
        EXPECT_EQ(line.rfind("warning:", 0) == 0 && line.find("From now on") != std::string::npos, false) << line;
}

}  // namespace
