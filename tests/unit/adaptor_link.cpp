// A listener's call and the adaptor's death exclude each other: the adaptor
// cannot go while a listener works on it, and once it has begun to go no
// listener reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "AdaptorFixture.h"
#include "VisionAdaptorLink.h"
#include "VisionSettings.h"

namespace {

using namespace std::chrono_literals;

class AdaptorLinkTest : public testsupport::AdaptorTest {};

TEST_F(AdaptorLinkTest, TheAdaptorCannotGoWhileAListenerWorksOnIt) {
    auto videoInput = host->createVideoInput(2);
    vision::VisionAdaptorLink::Shared target = testsupport::visionAdaptor(*videoInput)->listenerLink();

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<bool> listener = std::async(std::launch::async, [&] {
        return target->with([&](vision::VisionAdaptorLink::Adaptor& reached) {
            inside.set_value();
            released.wait();
            // Still whole: its settings and its format record are there.
            reached.settings().change([](vision::VisionSettings::Values& values) { values.ipv4Address = "127.0.0.10"; });
            EXPECT_NE(reached.formatRecord(), nullptr);
        });
    });
    inside.get_future().wait();

    std::future<void> death = std::async(std::launch::async, [&] { videoInput.reset(); });
    EXPECT_EQ(death.wait_for(200ms), std::future_status::timeout) << "the adaptor went while a listener used it";
    release.set_value();
    EXPECT_EQ(death.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(listener.get());

    bool called = false;
    EXPECT_FALSE(target->with([&](vision::VisionAdaptorLink::Adaptor&) { called = true; }));
    EXPECT_FALSE(called) << "a listener reached an adaptor that has gone";
    EXPECT_FALSE(target->alive());
}

TEST_F(AdaptorLinkTest, AListenerMayCallAnotherFromInsideItsCall) {
    auto videoInput = host->createVideoInput(1);
    vision::VisionAdaptorLink::Shared target = testsupport::visionAdaptor(*videoInput)->listenerLink();
    int depth = 0;
    EXPECT_TRUE(target->with([&](vision::VisionAdaptorLink::Adaptor&) {
        ++depth;
        EXPECT_TRUE(target->with([&](vision::VisionAdaptorLink::Adaptor&) { ++depth; }));
    }));
    EXPECT_EQ(depth, 2);
}

}  // namespace
