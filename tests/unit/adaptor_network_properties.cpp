// The network properties on a device that is not open: each value reaches
// the adaptor's settings, which the next open takes, without a message.
#include <gtest/gtest.h>

#include <string>

#include "AdaptorFixture.h"
#include "VisionNetwork.h"
#include "VisionSettings.h"

using testsupport::AdaptorTest;

TEST_F(AdaptorTest, TransportReachesTheSettingsTheOpenTakes) {
    struct Row {
        const char* value;
        vision::Transport transport;
    };
    for (int device : {1, 2}) {
        auto videoInput = host->createVideoInput(device);
        const VisionSettings& settings = testsupport::visionAdaptor(*videoInput)->settings();
        EXPECT_EQ(vision::transportFromId(settings.values().transport), vision::Transport::Automatic);
        for (const Row& row : {Row{"TCP", vision::Transport::Tcp}, Row{"UDP", vision::Transport::Udp},
                               Row{"Automatic", vision::Transport::Automatic}}) {
            SCOPED_TRACE(row.value);
            ASSERT_TRUE(videoInput->setProperty("Transport", row.value));
            EXPECT_EQ(videoInput->getProperty("Transport"), row.value);
            EXPECT_EQ(vision::transportFromId(settings.values().transport), row.transport);
        }
    }
    EXPECT_TRUE(capture.lines().empty()) << testing::PrintToString(capture.lines());
}
