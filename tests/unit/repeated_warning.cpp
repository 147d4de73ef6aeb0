// A warning that could come with every sample is told once, then its repeats
// are counted and summarised at most every five seconds.
#include <gtest/gtest.h>

#include "VisionRepeatedWarning.h"

namespace {

using Action = vision::VisionRepeatedWarning::Action;
using std::chrono::milliseconds;

TEST(RepeatedWarning, ToldOnceThenSummarisedEveryFiveSecondsWithItsCount) {
    vision::VisionRepeatedWarning warning;
    const auto t0 = vision::VisionRepeatedWarning::Clock::now();
    std::uint64_t repeats = 0;
    EXPECT_EQ(warning.occurred(t0, repeats), Action::Tell);
    int quiet = 0;
    for (int ms = 33; ms < 5000; ms += 33) quiet += warning.occurred(t0 + milliseconds(ms), repeats) == Action::Quiet;
    EXPECT_EQ(quiet, 151);
    ASSERT_EQ(warning.occurred(t0 + milliseconds(5000), repeats), Action::Summarise);
    EXPECT_EQ(repeats, 152u) << "the quiet ones and this one";
    EXPECT_EQ(warning.occurred(t0 + milliseconds(5100), repeats), Action::Quiet);
    ASSERT_EQ(warning.occurred(t0 + milliseconds(60000), repeats), Action::Summarise);
    EXPECT_EQ(repeats, 2u);
}

}  // namespace
