// A module that asks for credentials (RTSP Digest, Basic, or either): the
// right ones in "UserName" and "Password" bring frames, wrong or missing ones
// fail the open with a message that says so, Basic only when
// "BasicAuthentication" allows it, and the password shows nowhere: not in a
// message, not in a read of the property, not in the plug-in's own
// GStreamer log.
#include <glib.h>

#include <chrono>
#include <ostream>
#include <string>

#include "ScriptedRtspServer.h"
#include "StreamFixture.h"

namespace testsupport {
namespace {

using modulesim::AuthMethod;
using standin::MessageKind;
using testsupport::moduleLikeReply;
using testsupport::RtspHandler;
using testsupport::RtspReply;
using testsupport::RtspRequest;
using testsupport::ScriptedRtspServer;

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "Zk4-open!sesame";  // the module's
constexpr const char* kWrongPassword = "Qv8-guess!work";
constexpr int kColourWidth = 640, kColourHeight = 360;

struct CredentialCase {
    const char* name;
    AuthMethod auth;
    DeviceCase device;
    const char* userName;
    const char* password;
    const char* basicAuthentication;
    const char* told;  // a part of the open's message when it fails; null: it opens
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

ModuleSimOptions protectedModule(AuthMethod auth) {
    ModuleSimOptions options = moduleServing(kColorDevice, 640, 360);
    options.auth = auth;
    options.user = kUser;
    options.password = kPassword;
    return options;
}

// Every host message so far, none of which may hold either password.
testing::AssertionResult noMessageHoldsAPassword() {
    for (const standin::Message& message : standin::messages()) {
        for (const char* secret : {kPassword, kWrongPassword}) {
            if (message.text.find(secret) != std::string::npos || message.id.find(secret) != std::string::npos)
                return testing::AssertionFailure() << "a message holds a password: " << message.text;
        }
    }
    return testing::AssertionSuccess();
}

constexpr const char* kRefused = "The module refused the user name and password";
constexpr const char* kAsked = "The module asks for a user name and password";
constexpr const char* kBasicRefused =
    "asks for the password by Basic authentication, which sends it readable by anyone on the path; it was not "
    "sent. Set \"BasicAuthentication\" to \"Allowed\" to send it anyway.";
constexpr const char* kAllowed = "Allowed";
constexpr const char* kRefusedBasic = "Refused";

class CredentialsTest : public StreamTest, public testing::WithParamInterface<CredentialCase> {};

TEST_P(CredentialsTest, TheModuleTakesTheRightOnesOnlyAndThePasswordShowsNowhere) {
    const CredentialCase& c = GetParam();
    ModuleSim sim(protectedModule(c.auth));
    auto input = videoInput(c.device, sim.address());
    ASSERT_TRUE(input->setProperty("UserName", c.userName));
    ASSERT_TRUE(input->setProperty("Password", c.password));
    ASSERT_TRUE(input->setProperty("BasicAuthentication", c.basicAuthentication));
    EXPECT_EQ(input->getProperty("Password"), "");

    const bool opened = input->open();
    if (c.told != nullptr) {
        EXPECT_FALSE(opened);
        const std::string module = c.told == kBasicRefused ? "The module at " + sim.address() + " " : "";
        EXPECT_EQ(countMessagesContaining(std::string("[") + c.device.name + "]: " + module + c.told), 1u)
            << messageDump();
        EXPECT_TRUE(noMessageHoldsAPassword());
        return;
    }
    ASSERT_TRUE(opened) << messageDump();
    std::vector<standin::Frame> frames;
    ASSERT_NO_FATAL_FAILURE(acquire(*input, 5, frames));
    std::vector<std::uint32_t> numbers;
    EXPECT_TRUE(intactFrameNumbers(c.device, frames, 0, 0, kColourWidth, kColourHeight, numbers));
    EXPECT_EQ(input->getProperty("Password"), "");
    EXPECT_TRUE(noMessageHoldsAPassword());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CredentialsTest,
    testing::Values(
        CredentialCase{"BasicRight", AuthMethod::Basic, kColorDevice, kUser, kPassword, kAllowed, nullptr},
        CredentialCase{"BasicRefused", AuthMethod::Basic, kDepthDevice, kUser, kPassword, kRefusedBasic, kBasicRefused},
        CredentialCase{"BasicWrongPasswordRefused", AuthMethod::Basic, kColorDevice, kUser, kWrongPassword,
                       kRefusedBasic, kBasicRefused},
        CredentialCase{"BothRightByDigest", AuthMethod::Both, kColorDevice, kUser, kPassword, kRefusedBasic, nullptr},
        CredentialCase{"BothRightAllowed", AuthMethod::Both, kDepthDevice, kUser, kPassword, kAllowed, nullptr},
        CredentialCase{"DigestRight", AuthMethod::Digest, kDepthDevice, kUser, kPassword, kRefusedBasic, nullptr},
        CredentialCase{"DigestRightAllowed", AuthMethod::Digest, kColorDevice, kUser, kPassword, kAllowed, nullptr},
        CredentialCase{"BasicWrongPassword", AuthMethod::Basic, kDepthDevice, kUser, kWrongPassword, kAllowed,
                       kRefused},
        CredentialCase{"DigestWrongPassword", AuthMethod::Digest, kColorDevice, kUser, kWrongPassword, kRefusedBasic,
                       kRefused},
        CredentialCase{"DigestWrongUser", AuthMethod::Digest, kDepthDevice, "intruder", kPassword, kRefusedBasic,
                       kRefused},
        CredentialCase{"DigestNone", AuthMethod::Digest, kColorDevice, "", "", kRefusedBasic, kAsked}),
    [](const testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

// A module that asks for the password by Basic authentication alone, and
// takes the right one: what it received is all there is to see of what the
// plug-in sent.
std::string basicFormOf(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    std::string text = encoded;
    g_free(encoded);
    return text;
}

RtspHandler basicOnlyModule(const std::string& user, const std::string& password) {
    const std::string expected = "Basic " + basicFormOf(user, password);
    return [expected](const RtspRequest& request) {
        if (request.header("Authorization") != expected)
            return RtspReply::unauthorized({{"WWW-Authenticate", "Basic realm=\"module\""}});
        return moduleLikeReply(request);
    };
}

// The user:password pair that a Basic header carries; empty for any other.
std::string basicPairOf(const std::string& authorization) {
    const std::string scheme = "Basic ";
    if (authorization.compare(0, scheme.size(), scheme) != 0) return "";
    gsize length = 0;
    guchar* decoded = g_base64_decode(authorization.c_str() + scheme.size(), &length);
    std::string pair(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return pair;
}

struct BasicCase {
    const char* name;
    DeviceCase device;
    const char* basicAuthentication;
    bool passwordSent;
};

void PrintTo(const BasicCase& c, std::ostream* os) { *os << c.name; }

class BasicOnlyModuleTest : public StreamTest, public testing::WithParamInterface<BasicCase> {};

TEST_P(BasicOnlyModuleTest, GetsThePasswordOnlyWhenBasicIsAllowed) {
    const BasicCase& c = GetParam();
    ScriptedRtspServer module(basicOnlyModule(kUser, kPassword));
    auto input = videoInput(c.device, module.address());
    ASSERT_TRUE(input->setProperty("UserName", kUser));
    ASSERT_TRUE(input->setProperty("Password", kPassword));
    ASSERT_TRUE(input->setProperty("BasicAuthentication", c.basicAuthentication));

    EXPECT_FALSE(input->open()) << "the module sends no packet";
    const std::string refusal =
        std::string("[") + c.device.name + "]: The module at " + module.address() + " " + kBasicRefused;
    std::size_t sentByBasic = 0;
    for (const RtspRequest& request : module.requests()) {
        for (const auto& header : request.headers) {
            if (g_ascii_strcasecmp(header.first.c_str(), "Authorization") != 0) continue;
            const std::string pair = basicPairOf(header.second);
            ASSERT_FALSE(pair.empty()) << "not a Basic header: " << header.second;
            ASSERT_EQ(pair.compare(0, std::string(kUser).size() + 1, std::string(kUser) + ":"), 0) << pair;
            sentByBasic += pair == std::string(kUser) + ":" + kPassword;
            if (!c.passwordSent) {
                EXPECT_EQ(pair.find(kPassword), std::string::npos) << request.method;
            }
        }
    }
    if (c.passwordSent) {
        EXPECT_GE(sentByBasic, 1u);
        EXPECT_TRUE(module.waitForRequest("PLAY", std::chrono::seconds(0))) << "the open stopped at the 401";
        EXPECT_EQ(countMessagesContaining(refusal), 0u) << messageDump();
    } else {
        EXPECT_EQ(sentByBasic, 0u) << "the password went by Basic";
        EXPECT_FALSE(module.waitForRequest("DESCRIBE", std::chrono::seconds(0)) &&
                     module.waitForRequest("SETUP", std::chrono::seconds(0)))
            << "the open went past the 401";
        EXPECT_EQ(countMessagesContaining(refusal), 1u) << messageDump();
    }
    EXPECT_TRUE(noMessageHoldsAPassword());
}

INSTANTIATE_TEST_SUITE_P(Modules, BasicOnlyModuleTest,
                         testing::Values(BasicCase{"ColourRefusedByDefault", kColorDevice, "Refused", false},
                                         BasicCase{"DepthRefusedByDefault", kDepthDevice, "Refused", false},
                                         BasicCase{"ColourAllowed", kColorDevice, "Allowed", true}),
                         [](const testing::TestParamInfo<BasicCase>& info) { return std::string(info.param.name); });

// Run by the test below in a child with the plug-in's GStreamer log at its
// most detailed: a right and a wrong password on each device, every host
// message printed.
TEST_F(StreamTest, DISABLED_CredentialsChild) {
    ModuleSim sim(protectedModule(AuthMethod::Digest));
    for (const DeviceCase& device : {kColorDevice, kDepthDevice}) {
        auto input = videoInput(device, sim.address());
        ASSERT_TRUE(input->setProperty("UserName", kUser));
        ASSERT_TRUE(input->setProperty("Password", kPassword));
        ASSERT_TRUE(input->open());
        ASSERT_NO_FATAL_FAILURE(acquireToEnd(*input, 2));
        ASSERT_TRUE(input->setProperty("CloseConnectionOnStop", "Enabled"));
        EXPECT_TRUE(input->close());
        ASSERT_TRUE(input->setProperty("Password", kWrongPassword));
        EXPECT_FALSE(input->open());
        std::printf("read back: '%s'\n", input->getProperty("Password").c_str());
    }
    for (const std::string& line : summarize(standin::messages())) std::printf("%s\n", line.c_str());
}

TEST_F(StreamTest, ThePasswordIsInNoLineOfThePluginsGStreamerLog) {
    const ChildResult child =
        runThisProgram("StreamTest.DISABLED_CredentialsChild", {{"GST_DEBUG", "zentravvision:9"}});
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    // The log was on and covered both opens.
    EXPECT_NE(child.output.find("zentravvision"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("building pipeline"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("credentials of user"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(kRefused), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(kPassword), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(kWrongPassword), std::string::npos) << child.output;
}

}  // namespace
}  // namespace testsupport
