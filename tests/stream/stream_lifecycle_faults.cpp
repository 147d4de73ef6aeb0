// What a host or a module may do that the adaptor's lifecycle must survive:
// a stop while the host no longer counts the acquisition as running, a stream
// that ends, and a format record that is missing when the device opens;
// under every kind of host.
#include "StreamFixture.h"

namespace testsupport {
namespace {

using standin::MessageKind;

class LifecycleFaultTest : public HostKindStreamTest<HostKindCase> {};

// A host that counts an acquisition that completed on its own as over may
// say "not acquiring" while it stops it. The acquisition thread must end all
// the same; otherwise the next start waits for it for ever.
TEST_P(LifecycleFaultTest, StopsWhileTheHostSaysNotAcquiringEndTheThread) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    standin::Knobs knobs;
    knobs.notAcquiringWhileStopping = true;
    KnobScope scope(knobs);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(returnsWithin([&] { ASSERT_TRUE(input->start()); }, seconds(5))) << messageDump();
        ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();
        ASSERT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5))) << messageDump();
        EXPECT_FALSE(visionAdaptor(*input)->isAcquisitionActive());
        input->takeFrames();
    }
}

// An ended stream is told once, as ended, and waiting on it costs a frame
// cycle per pull time-out, not a spin (at time-critical priority on Windows).
TEST_P(LifecycleFaultTest, AnEndedStreamIsToldOnceAndWaitedOnCheaply) {
    ModuleSimOptions options = moduleServing(kDepthDevice, 160, 120);
    options.extraArgs = {"--frames", "15"};
    ModuleSim sim(options);
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start()) << messageDump();
    const std::string ended = "[Depth Device]: Lost the stream from the module at " + sim.address() +
                              ": the module ended the stream.";
    ASSERT_TRUE(waitUntil([&] { return hasMessage(MessageKind::Warning, "VisionAdaptor:sendFrame", ended); },
                          kPatience))
        << messageDump();
    JournalScope journal;
    std::this_thread::sleep_for(seconds(1));
    const std::size_t cycles = countOf(journal.calls(), "frameCycleHook");
    EXPECT_LE(cycles, 30u) << "the frame loop spins on an ended stream";
    EXPECT_GE(cycles, 3u) << "the frame loop stopped looking at the stream";
    EXPECT_TRUE(input->isRunning());
    EXPECT_TRUE(returnsWithin([&] { input->stop(); }, seconds(5)));
    EXPECT_EQ(countMessages(MessageKind::Warning, "VisionAdaptor:sendFrame", ended), 1u) << messageDump();
    EXPECT_EQ(countMessagesContaining("takes frames again as soon as they come"), 0u) << messageDump();
}

// Without its format record the device's frame size is unknown: the open
// fails and leaves no connection. It is not a fault of the stream, so nothing
// is told.
TEST_P(LifecycleFaultTest, AnOpenWithoutItsFormatRecordFailsQuietly) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = videoInput(kDepthDevice, sim.address());
    host->deviceInfo(kDepthDevice.id)->formatByName(kDepthDevice.format)->attachAdaptorData(
        new ForeignAdaptorData);
    EXPECT_FALSE(input->open());
    EXPECT_TRUE(standin::messages().empty()) << messageDump();
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(HostKinds, LifecycleFaultTest, testing::ValuesIn(hostKinds()), hostKindTestName);

}  // namespace
}  // namespace testsupport
