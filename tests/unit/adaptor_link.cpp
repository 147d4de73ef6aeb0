// A listener's call and the adaptor's death exclude each other: the adaptor
// cannot go while a listener works on it, and once it has begun to go no
// listener reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "VisionAdaptorLink.h"
#include "VisionSettings.h"

namespace {

using namespace std::chrono_literals;

class FakeAdaptor : public VisionAdaptorLink::Adaptor {
public:
    imaqkit::IAdaptor& hostAdaptor() override { std::abort(); }
    VisionSettings& settings() override { return _settings; }
    const VisionSettings& settings() const override { return _settings; }
    const VisionDeviceFormat* getFormatInfo() const override { return nullptr; }

private:
    VisionSettings _settings{"127.0.0.9"};
};

TEST(AdaptorLink, TheAdaptorCannotGoWhileAListenerWorksOnIt) {
    FakeAdaptor adaptor;
    auto link = std::make_unique<VisionAdaptorLink>(&adaptor);
    VisionAdaptorLink::Shared target = link->share();

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<bool> listener = std::async(std::launch::async, [&] {
        return target->with([&](VisionAdaptorLink::Adaptor& reached) {
            inside.set_value();
            released.wait();
            reached.settings().setIpv4Address("127.0.0.10");
        });
    });
    inside.get_future().wait();

    std::future<void> death = std::async(std::launch::async, [&] { link.reset(); });
    EXPECT_EQ(death.wait_for(200ms), std::future_status::timeout) << "the adaptor went while a listener used it";
    release.set_value();
    EXPECT_EQ(death.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(listener.get());
    EXPECT_EQ(adaptor.settings().ipv4Address(), "127.0.0.10");

    bool called = false;
    EXPECT_FALSE(target->with([&](VisionAdaptorLink::Adaptor&) { called = true; }));
    EXPECT_FALSE(called) << "a listener reached an adaptor that has gone";
    EXPECT_FALSE(target->alive());
}

TEST(AdaptorLink, AListenerMayCallAnotherFromInsideItsCall) {
    FakeAdaptor adaptor;
    VisionAdaptorLink link(&adaptor);
    VisionAdaptorLink::Shared target = link.share();
    int depth = 0;
    EXPECT_TRUE(target->with([&](VisionAdaptorLink::Adaptor&) {
        ++depth;
        EXPECT_TRUE(target->with([&](VisionAdaptorLink::Adaptor&) { ++depth; }));
    }));
    EXPECT_EQ(depth, 2);
}

}  // namespace
