// When a stream counts as lost and as back: each change is told once, and a
// wait that did not last two seconds is no loss.
#include <gtest/gtest.h>

#include "VisionStreamWatch.h"

namespace {

using Change = vision::VisionStreamWatch::Change;
using std::chrono::milliseconds;

class StreamWatchTest : public testing::Test {
protected:
    vision::VisionStreamWatch watch;
    const vision::VisionStreamWatch::Clock::time_point t0 = vision::VisionStreamWatch::Clock::now();
    vision::VisionStreamWatch::Clock::time_point at(int ms) const { return t0 + milliseconds(ms); }
};

TEST_F(StreamWatchTest, LossIsToldOnceAfterTwoSecondsAndTheReturnOnce) {
    watch.startWaiting(at(0));
    EXPECT_EQ(watch.noSample(at(100)), Change::None);
    EXPECT_EQ(watch.noSample(at(1999)), Change::None);
    EXPECT_EQ(watch.noSample(at(2000)), Change::Lost);
    EXPECT_EQ(watch.noSample(at(2100)), Change::None);
    EXPECT_EQ(watch.noSample(at(9000)), Change::None);
    EXPECT_EQ(watch.sampleArrived(at(9100)), Change::Back);
    EXPECT_EQ(watch.sampleArrived(at(9133)), Change::None);
}

TEST_F(StreamWatchTest, EachSampleStartsTheWaitAgain) {
    watch.startWaiting(at(0));
    EXPECT_EQ(watch.sampleArrived(at(1500)), Change::None);
    EXPECT_EQ(watch.noSample(at(3000)), Change::None);
    EXPECT_EQ(watch.noSample(at(3500)), Change::Lost);
}

// Time spent outside the frame loop (waiting for a trigger) is no wait for
// samples; but a loss once told is not forgotten by a new run.
TEST_F(StreamWatchTest, ANewRunWaitsAfreshUnlessTheStreamIsLost) {
    watch.startWaiting(at(0));
    EXPECT_EQ(watch.sampleArrived(at(10)), Change::None);
    watch.startWaiting(at(60000));
    EXPECT_EQ(watch.noSample(at(60100)), Change::None);
    EXPECT_EQ(watch.noSample(at(62100)), Change::Lost);
    watch.startWaiting(at(70000));
    EXPECT_EQ(watch.noSample(at(73000)), Change::None);
    EXPECT_EQ(watch.sampleArrived(at(73100)), Change::Back);
}

TEST_F(StreamWatchTest, ANewAcquisitionForgetsALoss) {
    watch.startWaiting(at(0));
    ASSERT_EQ(watch.noSample(at(2500)), Change::Lost);
    watch.reset();
    watch.startWaiting(at(5000));
    EXPECT_EQ(watch.sampleArrived(at(5010)), Change::None);
}

}  // namespace
