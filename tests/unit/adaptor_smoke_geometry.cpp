// Frame size and region-of-interest arithmetic of the frame loop: the size
// must never wrap into a buffer smaller than the frame the host copies from,
// and the region must end up inside the image in the documented order.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "VisionFrameGeometry.h"

namespace {

// Runs two table-driven suites over the size and region arithmetic. Each row holds a name, the
// inputs and the expected result; GoogleTest hands one row at a time to the suite's test body
// through GetParam, and the lambda at the end of each table makes the row's name part of the
// test's name. Rows share no state, so they can run alone or in any order. A new boundary needs
// only a new row, whose name must be unique in its table and use letters, digits and underscores.
struct SizeCase {
    std::string what;
    int bands;
    int width;
    int height;
    bool sixteenBit;
    bool representable;
    // Not read when representable is false, so refused rows simply hold 0.
    std::uint64_t bytes;
};

class FrameSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSize, IsExactOrRefused) {
    const SizeCase& c = GetParam();
    // A refusal must leave the output argument alone. The start value differs from every accepted
    // size in the table, so a callee that stores 0 or a wrapped product before returning false
    // fails the second check.
    const std::uint64_t untouched = 0xDEADBEEFu;
    std::uint64_t bytes = untouched;
    EXPECT_EQ(vision::frameSizeBytes(c.bands, c.width, c.height, c.sixteenBit, bytes), c.representable);
    EXPECT_EQ(bytes, c.representable ? c.bytes : untouched);
}

// The cap is INT32_MAX bytes: 2147483647 passes, 2 x 2^30 = 2147483648 is one too many. 4 x 65536
// x 65536 is 2^34, which 32-bit arithmetic would reduce to 0. In the last row -3 x 1920 x -1080
// gives a plausible +6220800, so the sign of each factor counts, not that of the product.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSize,
    ::testing::Values(SizeCase{"colour_catalogue", 3, 1920, 1080, false, true, 3ull * 1920 * 1080},
                      SizeCase{"depth_catalogue", 1, 480, 270, true, true, 2ull * 480 * 270},
                      SizeCase{"largest_frame", 1, INT32_MAX, 1, false, true, static_cast<std::uint64_t>(INT32_MAX)},
                      SizeCase{"doubling_passes_cap", 1, INT32_MAX, 1, true, false, 0},
                      SizeCase{"product_wraps_in_32_bits", 4, 65536, 65536, false, false, 0},
                      SizeCase{"product_wraps_in_64_bits_unchecked", INT_MAX, INT_MAX, INT_MAX, true, false, 0},
                      SizeCase{"just_above_cap", 2, 1 << 30, 1, false, false, 0},
                      SizeCase{"zero_width", 3, 0, 1080, false, false, 0},
                      SizeCase{"zero_height", 3, 1920, 0, false, false, 0},
                      SizeCase{"zero_bands", 0, 1920, 1080, false, false, 0},
                      SizeCase{"negative_width", 3, -1920, 1080, false, false, 0},
                      SizeCase{"negative_height_and_bands", -3, 1920, -1080, false, false, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.what; });

struct RoiCase {
    std::string what;
    vision::Roi in;
    int imageWidth;
    int imageHeight;
    vision::Roi out;
};

class RoiClamp : public ::testing::TestWithParam<RoiCase> {};

TEST_P(RoiClamp, FitsTheImage) {
    const RoiCase& c = GetParam();
    const vision::Roi got = vision::clampRoi(c.in, c.imageWidth, c.imageHeight);
    EXPECT_EQ(got.x, c.out.x);
    EXPECT_EQ(got.y, c.out.y);
    EXPECT_EQ(got.width, c.out.width);
    EXPECT_EQ(got.height, c.out.height);
}

// In offset_moved_back, 1900 + 100 passes 1920, so x becomes 1920 - 100 = 1820 and the width is
// kept. A width of 2000 must be cut to 1920 before the offset moves, or x would come out as 1920 -
// 2000 = -80. With x at INT_MAX - 5, x + width does not fit an int, yet the answer must still be
// 480 - 100 = 380.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoiClamp,
    ::testing::Values(
        RoiCase{"inside_unchanged", {10, 20, 300, 200}, 1920, 1080, {10, 20, 300, 200}},
        RoiCase{"whole_image_unchanged", {0, 0, 1920, 1080}, 1920, 1080, {0, 0, 1920, 1080}},
        RoiCase{"offset_moved_back", {1900, 0, 100, 1080}, 1920, 1080, {1820, 0, 100, 1080}},
        RoiCase{"width_first_then_offset", {100, 0, 2000, 1080}, 1920, 1080, {0, 0, 1920, 1080}},
        RoiCase{"y_like_x", {0, 1000, 1920, 200}, 1920, 1080, {0, 880, 1920, 200}},
        RoiCase{"height_first_then_offset", {0, 500, 480, 400}, 480, 270, {0, 0, 480, 270}},
        RoiCase{"negative_offsets_move_to_the_edge", {-5, -7, 100, 100}, 480, 270, {0, 0, 100, 100}},
        RoiCase{"negative_offset_of_a_wide_region", {-300, 10, 2000, 20}, 480, 270, {0, 10, 480, 20}},
        RoiCase{"far_negative_offsets", {INT_MIN, INT_MIN, 10, 10}, 480, 270, {0, 0, 10, 10}},
        RoiCase{"empty_region_stays_empty", {10, 10, 0, 5}, 480, 270, {10, 10, 0, 5}},
        RoiCase{
            "offset_near_int_max_does_not_wrap", {INT_MAX - 5, INT_MAX - 5, 100, 50}, 480, 270, {380, 220, 100, 50}}),
    [](const ::testing::TestParamInfo<RoiCase>& info) { return info.param.what; });

}  // namespace
