// A module that asks for credentials (RTSP Digest, Basic, or either): the
// right ones in "UserName" and "Password" bring frames, wrong or missing ones
// fail the open with a message that says so, Basic only when
// "BasicAuthentication" allows it, and the password shows nowhere: not in a
// message, not in a read of the property, not in the plug-in's own
// GStreamer log.
#include <ostream>
#include <string>

#include "StreamFixture.h"

namespace testsupport {
namespace {

using modulesim::AuthMethod;
using standin::MessageKind;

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
    ModuleSimOptions options{30, "640x360", "", -1, {}};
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
    input->setFramesPerTrigger(5);
    ASSERT_TRUE(input->start());
    ASSERT_TRUE(input->waitUntilStopped(kPatience)) << messageDump();
    const std::vector<standin::Frame> frames = input->takeFrames();
    ASSERT_EQ(frames.size(), 5u);
    std::vector<std::uint32_t> numbers;
    EXPECT_TRUE(intactFrameNumbers(c.device, frames, 0, 0, kColourWidth, kColourHeight, numbers));
    EXPECT_EQ(input->getProperty("Password"), "");
    EXPECT_TRUE(noMessageHoldsAPassword());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CredentialsTest,
    testing::Values(
        CredentialCase{"BasicRight", AuthMethod::Basic, kColorDevice, kUser, kPassword, kAllowed, nullptr},
        CredentialCase{"BasicRefused", AuthMethod::Basic, kDepthDevice, kUser, kPassword, kRefusedBasic,
                       kBasicRefused},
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
        input->setFramesPerTrigger(2);
        ASSERT_TRUE(input->start());
        ASSERT_TRUE(input->waitUntilStopped(kPatience));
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
