// The network properties on a device that is not open: each value reaches
// the adaptor's settings, which the next open takes, without a message.
#include <gtest/gtest.h>

#include <string>

#include "AdaptorFixture.h"
#include "VisionNetwork.h"
#include "VisionPropListeners.h"
#include "VisionSettings.h"

using testsupport::AdaptorTest;

namespace {

class TextPropInfo : public imaqkit::IPropInfo {
public:
    explicit TextPropInfo(const char* name) : _name(name) {}
    const char* propertyName() const override { return _name; }
    int storageType() const override { return imaqkit::storagetypes::STRING; }
    bool isDeviceSpecific() const override { return true; }

private:
    const char* _name;
};

}  // namespace

TEST_F(AdaptorTest, TransportReachesTheSettingsTheOpenTakes) {
    struct Row {
        const char* value;
        vision::Transport transport;
    };
    for (int device : {1, 2}) {
        auto videoInput = host->createVideoInput(device);
        const vision::VisionSettings& settings = testsupport::visionAdaptor(*videoInput)->settings();
        EXPECT_EQ(settings.values().transport, vision::Transport::Automatic);
        for (const Row& row : {Row{"TCP", vision::Transport::Tcp}, Row{"UDP", vision::Transport::Udp},
                               Row{"Automatic", vision::Transport::Automatic}}) {
            SCOPED_TRACE(row.value);
            ASSERT_TRUE(videoInput->setProperty("Transport", row.value));
            EXPECT_EQ(videoInput->getProperty("Transport"), row.value);
            EXPECT_EQ(settings.values().transport, row.transport);
        }
    }
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}

// Basic authentication is refused unless the user says "Allowed": the
// initial value, "Refused" and any id the host might hold but this adaptor
// never defined all refuse.
TEST_F(AdaptorTest, BasicAuthenticationReachesTheSettingsAndOnlyAllowedAllows) {
    auto videoInput = host->createVideoInput(2);
    const vision::VisionSettings& settings = testsupport::visionAdaptor(*videoInput)->settings();
    EXPECT_EQ(videoInput->getProperty("BasicAuthentication"), "Refused");
    EXPECT_EQ(settings.values().basicAuthentication, vision::BasicAuthentication::Refused);
    for (const char* value : {"Allowed", "Refused", "Allowed"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(videoInput->setProperty("BasicAuthentication", value));
        EXPECT_EQ(videoInput->getProperty("BasicAuthentication"), value);
        EXPECT_EQ(settings.values().basicAuthentication,
                  std::string(value) == "Allowed" ? vision::BasicAuthentication::Allowed
                                                  : vision::BasicAuthentication::Refused);
    }
    EXPECT_FALSE(videoInput->setProperty("BasicAuthentication", "allowed"));
    EXPECT_EQ(settings.values().basicAuthentication, vision::BasicAuthentication::Allowed);
    for (std::int64_t id : {-1, 2, 1000}) {
        EXPECT_EQ(vision::basicAuthenticationFromId(id), vision::BasicAuthentication::Refused) << id;
    }
}

// The password goes to the settings and nowhere else: a read gives an empty
// text, before and after a set, and so does a read once the adaptor has gone.
TEST_F(AdaptorTest, CredentialsReachTheSettingsAndThePasswordNeverReadsBack) {
    const std::string password = "pw-Kx7!q2 r";
    auto videoInput = host->createVideoInput(1);
    const vision::VisionSettings& settings = testsupport::visionAdaptor(*videoInput)->settings();
    EXPECT_EQ(videoInput->getProperty("Password"), "");
    ASSERT_TRUE(videoInput->setProperty("UserName", "operator"));
    ASSERT_TRUE(videoInput->setProperty("Password", password));
    EXPECT_EQ(settings.values().userName, "operator");
    EXPECT_EQ(settings.values().password, password);
    EXPECT_EQ(videoInput->getProperty("UserName"), "operator");
    EXPECT_EQ(videoInput->getProperty("Password"), "");

    vision::VisionPropGetListener getter(testsupport::visionAdaptor(*videoInput)->listenerLink());
    videoInput.reset();
    TextPropInfo info("Password");
    char* value = nullptr;
    getter.getValue(&info, &value);
    ASSERT_NE(value, nullptr) << "an adaptor gone leaves the host's own copy to show";
    EXPECT_STREQ(value, "");
    imaqkit::imaqfree(value);
    for (const std::string& line : capture.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}
