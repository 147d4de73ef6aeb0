// A close that reaches the adaptor while its acquisition thread still works,
// as from a host that closes without stopping first, or whose stop request
// has not reached stopCapture yet: the thread must be done with the
// pipeline before the pipeline goes.
#include "StreamFixture.h"

namespace testsupport {
namespace {

class CloseWhileRunningTest : public StreamTest {};

TEST_F(CloseWhileRunningTest, TheAcquisitionThreadEndsBeforeThePipelineIsReleased) {
    ModuleSim sim(moduleServing(kDepthDevice, 160, 120));
    auto input = openedVideoInput(kDepthDevice, sim.address());
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    ASSERT_TRUE(input->start()) << messageDump();
    ASSERT_TRUE(input->waitForFrames(3, kPatience)) << messageDump();

    vision::VisionAdaptor* adaptor = visionAdaptor(*input);
    ASSERT_NE(adaptor, nullptr);
    JournalScope journal;
    bool closed = false;
    // Straight to the adaptor, past the host's own stop-before-close.
    ASSERT_TRUE(returnsWithin([&] { closed = adaptor->closeDevice(); }, kPatience));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(adaptor->isAcquisitionActive());

    // No frame cycle may follow the release: its pull would use a freed appsink.
    journal.clear();
    const bool cycledAfterClose =
        waitUntil([&] { return countOf(journal.calls(), "frameCycleHook") > 0; }, milliseconds(500));
    EXPECT_FALSE(cycledAfterClose) << "the acquisition thread still runs frame cycles after the close";
    EXPECT_TRUE(waitUntil([&] { return establishedRtspConnections(sim.address()) == 0; }, kPatience));

    EXPECT_TRUE(input->stop());
}

}  // namespace
}  // namespace testsupport
