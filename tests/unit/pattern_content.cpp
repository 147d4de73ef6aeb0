// The generated module content, without a network: what the simulator draws
// must read back exactly (depth) or robustly (colour), and a reader must
// notice content that is not what it claims to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Pattern.h"

using namespace modulesim;

namespace {

struct Size {
    int w, h;
};

// The last size, 1000x562, is not exactly 16:9 like the others, so the layout cannot count on that
// ratio.
const Size kSizes[] = {{320, 180}, {480, 270}, {640, 360}, {1280, 720}, {1920, 1080}, {1000, 562}};
// Zero, the step from one byte to two, alternating bits both ways, the top bit alone and all
// sixteen bits.
const uint32_t kFrames[] = {0, 1, 2, 255, 256, 0x5555, 0xAAAA, 0x7FFF, 0x8000, 0xFFFF};

// A picture without a capture time, 3 bytes per pixel and rows without padding, so its stride is w
// * 3.
std::vector<uint8_t> colourFrame(Size s, uint32_t frame) {
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    fillColorFrame(rgb.data(), s.w, s.h, frame);
    return rgb;
}

// Adds noise of up to +-amplitude to every byte, as a lossy codec might.
void addNoise(std::vector<uint8_t>& rgb, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    // The sum is clamped as an int before it is narrowed. 250 + 90 = 340 becomes 255; cast
    // directly, it would wrap to 84.
    for (auto& v : rgb) v = uint8_t(std::clamp(int(v) + noise(rng), 0, 255));
}

}  // namespace

TEST(ColourFrameNumber, RoundTripsAtEverySize) {
    for (Size s : kSizes) {
        for (uint32_t frame : kFrames) {
            auto rgb = colourFrame(s, frame);
            // Wider than 16 bits, so it equals none of the frame numbers, and a decoder that
            // answers true without writing the result is noticed.
            uint32_t read = 0x12345;
            ASSERT_TRUE(decodeColorFrameNumber(rgb.data(), s.w, s.h, s.w * 3, read)) << s.w << "x" << s.h;
            EXPECT_EQ(read, frame) << s.w << "x" << s.h;
        }
    }
}

TEST(ColourFrameNumber, CarriesSixteenBits) {
    // 0x10000 + 42 needs a seventeenth bit, which is dropped, leaving 42.
    auto rgb = colourFrame({640, 360}, 0x10000 + 42);
    uint32_t read = 0;
    ASSERT_TRUE(decodeColorFrameNumber(rgb.data(), 640, 360, 640 * 3, read));
    EXPECT_EQ(read, 42u);
}

TEST(ColourFrameNumber, SurvivesNoise) {
    for (Size s : kSizes) {
        auto rgb = colourFrame(s, 0xA5C3);
        // With noise of 90, a black byte stays at or below 90 and a white one at or above 165, so
        // the two never overlap. The width as seed gives each size its own noise.
        addNoise(rgb, 90, unsigned(s.w));
        uint32_t read = 0;
        ASSERT_TRUE(decodeColorFrameNumber(rgb.data(), s.w, s.h, s.w * 3, read)) << s.w << "x" << s.h;
        EXPECT_EQ(read, 0xA5C3u);
    }
}

TEST(ColourFrameNumber, ReadsWithPaddedRowsAndFromACrop) {
    const Size s{640, 360};
    auto rgb = colourFrame(s, 777);
    // 64 bytes of padding make the stride 1984 instead of 1920. A decoder that took w * 3 for the
    // stride would drift further with each row.
    const int stride = s.w * 3 + 64;
    std::vector<uint8_t> padded(size_t(stride) * s.h, 0xEE);
    for (int y = 0; y < s.h; ++y) std::copy_n(&rgb[size_t(y) * s.w * 3], s.w * 3, &padded[size_t(y) * stride]);
    uint32_t read = 0;
    ASSERT_TRUE(decodeColorFrameNumber(padded.data(), s.w, s.h, stride, read));
    EXPECT_EQ(read, 777u);

    // A crop that starts a few pixels in and still holds the whole code.
    const int ox = 3, oy = 2, cw = 600, ch = 100;
    // The address uses the padded stride: 2 * 1984 + 3 * 3 = byte 3977. The crop shares the big
    // buffer, so its stride stays that of the full picture.
    const uint8_t* crop = &padded[size_t(oy) * stride + size_t(ox) * 3];
    // Cleared, because the 777 of the first read would otherwise hide a crop decoder that writes
    // nothing.
    read = 0;
    ASSERT_TRUE(decodeColorFrameNumberInCrop(crop, size_t(stride), cw, ch, ox, oy, s.w, s.h, read));
    EXPECT_EQ(read, 777u);
    // The same crop declared at the wrong origin does not read.
    EXPECT_FALSE(
        decodeColorFrameNumberInCrop(crop, size_t(stride), cw, ch, ox + colorBlockSize(s.w, s.h), oy, s.w, s.h, read));
}

TEST(ColourFrameNumber, RejectsWhatIsNotACode) {
    const Size s{640, 360};
    const int b = colorBlockSize(s.w, s.h);
    // The spoilers are plain function pointers, so their lambdas cannot capture anything; width
    // and block size come in as arguments.
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&, int w, int b);
    };
    const Case cases[] = {
        {"uniform grey", [](std::vector<uint8_t>& rgb, int, int) { std::fill(rgb.begin(), rgb.end(), 128); }},
        {"all black", [](std::vector<uint8_t>& rgb, int, int) { std::fill(rgb.begin(), rgb.end(), 0); }},
        {"a data block and its partner both white",
         [](std::vector<uint8_t>& rgb, int w, int b) {
             // Covers block rows 1 and 2 at block column 6. The count of 3 * b is in bytes, which
             // makes b pixels of three channels.
             for (int y = b; y < 3 * b; ++y) std::fill_n(&rgb[(size_t(y) * w + size_t(6 * b)) * 3], 3 * b, 255);
         }},
        {"start guard inverted",
         [](std::vector<uint8_t>& rgb, int w, int b) {
             // Inverts the square of two by two blocks that starts one block in from the left and
             // the top, leaving the data blocks as they were.
             for (int y = b; y < 3 * b; ++y)
                 for (int x = b; x < 3 * b; ++x)
                     for (int c = 0; c < 3; ++c)
                         rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(255 - rgb[(size_t(y) * w + x) * 3 + c]);
         }},
        {"image flipped upside down",
         [](std::vector<uint8_t>& rgb, int w, int) {
             const size_t row = size_t(w) * 3, rows = rgb.size() / row;
             // Goes only to the middle. Swapping over all rows would exchange each pair twice and
             // restore the picture.
             for (size_t y = 0; y < rows / 2; ++y)
                 std::swap_ranges(&rgb[y * row], &rgb[y * row] + row, &rgb[(rows - 1 - y) * row]);
         }},
    };
    for (const Case& c : cases) {
        // A fresh picture for each case, so that one kind of damage does not carry over to the
        // next.
        auto rgb = colourFrame(s, 0x1234);
        c.spoil(rgb, s.w, b);
        uint32_t read = 0;
        EXPECT_FALSE(decodeColorFrameNumber(rgb.data(), s.w, s.h, s.w * 3, read)) << c.what;
    }
}

TEST(ColourFrameNumber, NeedsTheWholeCodeInTheCrop) {
    const Size s{1280, 720};
    auto rgb = colourFrame(s, 99);
    uint32_t read = 0;
    // Narrower than the code: the last blocks are outside.
    EXPECT_FALSE(decodeColorFrameNumberInCrop(rgb.data(), size_t(s.w) * 3, s.w / 2, s.h, 0, 0, s.w, s.h, read));
    // Starting below the code band.
    const int band = codeBandHeight(s.w, s.h);
    // The pointer and the declared origin both move down by the band height, so they agree, and
    // the missing code is the only reason to fail.
    EXPECT_FALSE(decodeColorFrameNumberInCrop(&rgb[size_t(band) * s.w * 3], size_t(s.w) * 3, s.w, s.h - band, 0, band,
                                              s.w, s.h, read));
}

TEST(ColourRegions, FilledImageMatchesThePromisedColours) {
    for (Size s : kSizes) {
        auto rgb = colourFrame(s, 5);
        // A tolerance of 0, because the picture has been through no codec or noise.
        const ColorCheck check = checkColorRegions(rgb.data(), size_t(s.w) * 3, s.w, s.h, 0, 0, s.w, s.h, 0);
        // Without a lower bound, a check that skipped everything would pass with no failures. At
        // 320x180 it must exceed 14400.
        EXPECT_GT(check.checked, size_t(s.w) * s.h / 4) << s.w << "x" << s.h;
        EXPECT_EQ(check.failed, 0u) << s.w << "x" << s.h;
    }
}

TEST(ColourRegions, TilesOfNeighbouringColumnsAndRowsDiffer) {
    const Size s{1920, 1080};
    const int tile = kTileBlocks * colorBlockSize(s.w, s.h), band = codeBandHeight(s.w, s.h);
    // The middle of the first tile below the code band. Adding one tile size then lands on the
    // same spot of the neighbour, away from tile edges.
    const int cx = tile / 2, cy = band + tile / 2;
    Rgb here{}, right{}, below{};
    ASSERT_TRUE(expectedColorAt(cx, cy, s.w, s.h, here));
    ASSERT_TRUE(expectedColorAt(cx + tile, cy, s.w, s.h, right));
    ASSERT_TRUE(expectedColorAt(cx, cy + tile, s.w, s.h, below));
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_FALSE(same(here, right));
    EXPECT_FALSE(same(here, below));
    Rgb unused{};
    EXPECT_FALSE(expectedColorAt(cx, band / 2, s.w, s.h, unused)) << "the code band promises no colour";
}

TEST(ColourRegions, ShiftedCropIsCaught) {
    const Size s{640, 360};
    auto rgb = colourFrame(s, 0);
    const int ox = 40, oy = 100, cw = 400, ch = 200;
    const uint8_t* crop = &rgb[(size_t(oy) * s.w + ox) * 3];
    const size_t stride = size_t(s.w) * 3;
    // The control: at the true origin the same tolerance of 40 finds nothing wrong, so failures in
    // the loop below come from the shift.
    EXPECT_EQ(checkColorRegions(crop, stride, cw, ch, ox, oy, s.w, s.h, 40).failed, 0u);
    for (auto [dx, dy] : {std::pair{8, 0}, std::pair{0, 8}, std::pair{-8, 0}, std::pair{0, -8}}) {
        // The pixels stay the same and only the declared origin moves, by 8 pixels in each
        // direction in turn.
        const ColorCheck wrong = checkColorRegions(crop, stride, cw, ch, ox + dx, oy + dy, s.w, s.h, 40);
        EXPECT_GT(wrong.failed, 0u) << "offset " << dx << "," << dy;
    }
}

TEST(DepthContent, FrameNumberComesBackFromAnyPixel) {
    for (uint32_t frame : kFrames) {
        // (479, 269) is the last pixel of a 480x270 image. (4000, 3000) lies far outside it, so
        // the formula must not depend on the image size.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{479, 269}, std::pair{123, 45}, std::pair{4000, 3000}}) {
            EXPECT_EQ(depthFrameFromPixel(depthValue(x, y, frame), x, y), uint16_t(frame));
        }
    }
}

TEST(DepthContent, FilledImageChecksBitExactAndIsLittleEndian) {
    const int w = 480, h = 270;
    std::vector<uint8_t> bytes(size_t(w) * h * 2);
    fillDepthFrame(bytes.data(), w, h, 1234);
    const uint16_t v = depthValue(5, 7, 1234);
    // Sample (5, 7) starts at byte (7 * 480 + 5) * 2 = 6730, with its low byte first.
    const size_t at = (size_t(7) * w + 5) * 2;
    EXPECT_EQ(bytes[at], uint8_t(v & 0xFF));
    EXPECT_EQ(bytes[at + 1], uint8_t(v >> 8));

    DepthCheck check = checkDepthImage(bytes.data(), w, h, size_t(w) * 2);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.frame, 1234);

    // The damaged sample must not change the verdict on the others: exactly one mismatch is
    // expected, reported at the place that was altered.
    bytes[at] ^= 0x01;  // one bit of one sample
    check = checkDepthImage(bytes.data(), w, h, size_t(w) * 2);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.mismatches, 1u);
    EXPECT_EQ(check.firstBadX, 5);
    EXPECT_EQ(check.firstBadY, 7);
}

TEST(DepthContent, CropAtTheWrongOffsetDoesNotPassForAnotherFrame) {
    const int w = 480, h = 270;
    std::vector<uint8_t> bytes(size_t(w) * h * 2);
    fillDepthFrame(bytes.data(), w, h, 50);
    const size_t stride = size_t(w) * 2;
    const int ox = 100, oy = 60;
    const uint8_t* crop = &bytes[size_t(oy) * stride + size_t(ox) * 2];
    // The true origin passes first, so the failures below are due to the declared offset and not
    // to the crop pointer or stride.
    EXPECT_TRUE(checkDepthImage(crop, 200, 100, stride, ox, oy).ok);
    for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{7, 0}, std::pair{-3, 2}}) {
        const DepthCheck wrong = checkDepthImage(crop, 200, 100, stride, ox + dx, oy + dy);
        EXPECT_FALSE(wrong.ok) << "offset " << dx << "," << dy;
        // A wrong offset must spoil more than 10000 of the 20000 samples. A few mismatches would
        // mean that the shifted pattern nearly passes for another frame.
        EXPECT_GT(wrong.mismatches, 200u * 100u / 2) << "offset " << dx << "," << dy;
    }
}

TEST(DepthContent, WrongSizedBuffersArePrefixOrContinuationOfTheImage) {
    const int w = 480, h = 270;
    const size_t full = size_t(w) * h * 2;
    std::vector<uint8_t> image(full);
    fillDepthFrame(image.data(), w, h, 9);
    // One byte, an odd count that splits a sample, half the image, and two rows and one byte more
    // than the image.
    for (size_t n : {size_t(1), size_t(1001), full / 2, full + 4 * w + 1}) {
        std::vector<uint8_t> bytes(n, 0xCD);
        fillDepthBytes(bytes.data(), n, w, 9);
        // Only the part that both buffers have can be compared; for the longest one that is the
        // whole image.
        const size_t common = std::min(n, full);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(common), image.begin())) << n << " bytes";
        if (n > full) {
            // For the longest buffer 1921 bytes are left over, which at 960 per row makes 2 whole
            // rows. They are checked as rows from y = 270 on.
            const int rows = int((n - full) / (size_t(w) * 2));
            EXPECT_TRUE(checkDepthImage(&bytes[full], w, rows, size_t(w) * 2, 0, h).ok) << "rows below the image";
            // The odd byte is the low half of sample (0, 272), the first one after the two extra
            // rows.
            EXPECT_EQ(bytes[n - 1], uint8_t(depthValue(0, h + rows, 9) & 0xFF)) << "last, half sample";
        }
    }
}

TEST(DepthContent, PaddedRowsHoldTheRowsSamplesThenJunkUpToTheStride) {
    const int w = 5;
    const size_t stride = 12;  // 10 bytes of samples, 2 of padding
    // The same samples without padding serve as the reference: here a row takes 10 bytes instead
    // of 12.
    std::vector<uint8_t> tight(stride * 8);
    fillDepthBytes(tight.data(), tight.size(), w, 3);
    // 36, 51, 17 and 7 bytes: whole rows, two buffers that end among the samples of a later row,
    // and one shorter than a single row.
    for (size_t n : {stride * 3, stride * 4 + 3, stride + 5, size_t(7)}) {
        std::vector<uint8_t> bytes(n, 0x00);
        fillDepthRows(bytes.data(), n, w, stride, 3);
        for (size_t i = 0; i < n; ++i) {
            const size_t row = i / stride, column = i % stride;
            // Byte 27 is column 3 of row 2, so it must equal tight[23]. Byte 34 is column 10 of
            // that row and therefore padding.
            const uint8_t expected = column < size_t(w) * 2 ? tight[row * size_t(w) * 2 + column] : kDepthPaddingByte;
            ASSERT_EQ(bytes[i], expected) << n << " bytes: byte " << column << " of row " << row;
        }
        // With fewer than 12 bytes there is no whole row to check. For 17 bytes only the first row
        // is.
        if (n >= stride) {
            EXPECT_TRUE(checkDepthImage(bytes.data(), w, int(n / stride), stride).ok) << n << " bytes";
        }
    }
}

TEST(ColourRegions, SmallestPicturesThatFitCarryTheCodeAndCheckableTiles) {
    // The least width and height together, one pixel more of each, and each minimum paired with a
    // very large other side.
    for (Size s : {Size{160, 60}, Size{161, 61}, Size{4000, 60}, Size{160, 2000}}) {
        ASSERT_TRUE(colorPatternFits(s.w, s.h)) << s.w << "x" << s.h;
        auto rgb = colourFrame(s, 0xBEEF);
        uint32_t read = 0;
        ASSERT_TRUE(decodeColorFrameNumber(rgb.data(), s.w, s.h, s.w * 3, read)) << s.w << "x" << s.h;
        EXPECT_EQ(read, 0xBEEFu);
        const ColorCheck check = checkColorRegions(rgb.data(), size_t(s.w) * 3, s.w, s.h, 0, 0, s.w, s.h, 0);
        // A much lower bound than for the usual sizes, yet still above zero: at 160x60 more than
        // 96 must be checked.
        EXPECT_GT(check.checked, size_t(s.w) * s.h / 100) << s.w << "x" << s.h;
        EXPECT_EQ(check.failed, 0u);
    }
    // One pixel too narrow, one too low, then a picture whose height cannot make up for its width,
    // and a tiny one.
    for (Size s : {Size{159, 60}, Size{160, 59}, Size{100, 100}, Size{3, 2}})
        EXPECT_FALSE(colorPatternFits(s.w, s.h)) << s.w << "x" << s.h;
}

// ---- capture time

namespace {

// The edges of the 52-bit range, alternating bits both ways, a realistic time in microseconds, and
// the two values on either side of bit 26, the middle of the range.
const uint64_t kCaptureTimes[] = {
    0,
    1,
    (uint64_t(1) << 52) - 1,
    0x5555555555555ull,
    0xAAAAAAAAAAAAAull,
    1767225600123456ull /* 2026 */,
    (uint64_t(1) << 26) - 1,
    uint64_t(1) << 26,
};

std::vector<uint8_t> timedColourFrame(Size s, uint32_t frame, uint64_t captureUs) {
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    fillColorFrame(rgb.data(), s.w, s.h, frame, captureUs);
    return rgb;
}

}  // namespace

TEST(ColourCaptureTime, RoundTripsAtEverySizeBesideTheFrameNumberAndTiles) {
    for (Size s : kSizes) {
        for (uint64_t time : kCaptureTimes) {
            // Adds the size and time to any failure in this block, including those of assertions
            // that print no message themselves.
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " time " << time);
            auto rgb = timedColourFrame(s, 0xA5C3, time);
            // Starts at 1, so that the time 0 cannot pass when the decoder leaves the result
            // unwritten.
            uint64_t read = 1;
            ASSERT_TRUE(decodeColorCaptureTime(rgb.data(), s.w, s.h, s.w * 3, read));
            EXPECT_EQ(read, time);
            uint32_t number = 0;
            ASSERT_TRUE(decodeColorFrameNumber(rgb.data(), s.w, s.h, s.w * 3, number));
            EXPECT_EQ(number, 0xA5C3u);
            const ColorCheck tiles = checkColorRegions(rgb.data(), size_t(s.w) * 3, s.w, s.h, 0, 0, s.w, s.h, 0);
            EXPECT_EQ(tiles.failed, 0u);
            // Compares with the same picture without a time: if the time covered tiles that are
            // otherwise checked, the count would drop without any failure.
            EXPECT_EQ(
                tiles.checked,
                checkColorRegions(colourFrame(s, 0xA5C3).data(), size_t(s.w) * 3, s.w, s.h, 0, 0, s.w, s.h, 0).checked)
                << "the time takes no tile's place";
        }
    }
}

TEST(ColourCaptureTime, CarriesFiftyTwoBitsAndSurvivesNoise) {
    const Size s{640, 360};
    // The 7 sits in bits 52 to 54, beyond what is carried, so only 12345 comes back.
    auto wide = timedColourFrame(s, 1, (uint64_t(7) << 52) | 12345u);
    uint64_t read = 0;
    ASSERT_TRUE(decodeColorCaptureTime(wide.data(), s.w, s.h, s.w * 3, read));
    EXPECT_EQ(read, 12345u);
    for (Size size : kSizes) {
        auto rgb = timedColourFrame(size, 7, 1767225600123456ull);
        // The heights differ between the sizes, so each gets noise of its own.
        addNoise(rgb, 90, unsigned(size.h));
        ASSERT_TRUE(decodeColorCaptureTime(rgb.data(), size.w, size.h, size.w * 3, read)) << size.w << "x" << size.h;
        EXPECT_EQ(read, 1767225600123456ull);
    }
}

TEST(ColourCaptureTime, NoneReadsFromAPictureWithoutOneOrFromAPartOfIt) {
    const Size s{1280, 720};
    uint64_t read = 0;
    auto untimed = colourFrame(s, 3);
    EXPECT_FALSE(decodeColorCaptureTime(untimed.data(), s.w, s.h, s.w * 3, read)) << "rows 0 and 3 black";
    auto grey = untimed;
    std::fill(grey.begin(), grey.end(), 128);
    EXPECT_FALSE(decodeColorCaptureTime(grey.data(), s.w, s.h, s.w * 3, read)) << "uniform grey";

    auto rgb = timedColourFrame(s, 3, 0xFFFFFFFFFFFFFull);
    const int b = colorBlockSize(s.w, s.h);
    // Narrower than the time rows, whose 30 blocks reach further than the frame number's 20.
    EXPECT_FALSE(decodeColorCaptureTimeInCrop(rgb.data(), size_t(s.w) * 3, 30 * b, s.h, 0, 0, s.w, s.h, read));
    uint32_t number = 0;
    // The frame number still reads from the very same crop, which shows that only the time is cut
    // off.
    EXPECT_TRUE(decodeColorFrameNumberInCrop(rgb.data(), size_t(s.w) * 3, 30 * b, s.h, 0, 0, s.w, s.h, number));
    // Starting below the upper row.
    EXPECT_FALSE(
        decodeColorCaptureTimeInCrop(&rgb[size_t(b) * s.w * 3], size_t(s.w) * 3, s.w, s.h - b, 0, b, s.w, s.h, read));
    // Declared one block off.
    EXPECT_FALSE(decodeColorCaptureTimeInCrop(rgb.data(), size_t(s.w) * 3, s.w, s.h, b, 0, s.w, s.h, read));
}

TEST(ColourCaptureTime, EveryPictureThatFitsCarriesIt) {
    // Besides the smallest sizes, 1919x1079 has two odd sides, so block sizes cannot divide it
    // evenly by two.
    for (Size s : {Size{160, 60}, Size{161, 61}, Size{4000, 60}, Size{160, 2000}, Size{1919, 1079}}) {
        ASSERT_TRUE(colorPatternFits(s.w, s.h));
        auto rgb = timedColourFrame(s, 0xBEEF, 0xABCDEF0123456ull);
        uint64_t read = 0;
        ASSERT_TRUE(decodeColorCaptureTime(rgb.data(), s.w, s.h, s.w * 3, read)) << s.w << "x" << s.h;
        EXPECT_EQ(read, 0xABCDEF0123456ull) << s.w << "x" << s.h;
    }
}

TEST(DepthCaptureTime, RoundTripsInTheTopRowAndThePatternStillChecksAroundIt) {
    const int w = 480, h = 270;
    std::vector<uint8_t> bytes(size_t(w) * h * 2);
    fillDepthFrame(bytes.data(), w, h, 4321);
    // A depth image carries all 64 bits, as four 16-bit words in samples 1 to 4 of row 0: CDEF,
    // 89AB, 4567, 0123.
    writeDepthCaptureTime(bytes.data(), bytes.size(), w, 0x0123456789ABCDEFull);
    uint64_t read = 0;
    ASSERT_TRUE(readDepthCaptureTime(bytes.data(), w, read));
    EXPECT_EQ(read, 0x0123456789ABCDEFull);
    EXPECT_EQ(readLe16(&bytes[2]), 0xCDEF) << "least significant word first, at (1, 0)";

    // The check must leave those four samples out, since they no longer follow the pattern.
    DepthCheck check = checkDepthImage(bytes.data(), w, h, size_t(w) * 2);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.frame, 4321);
    // A crop that starts inside the time takes its number from the pattern after it.
    check = checkDepthImage(&bytes[4], 100, 10, size_t(w) * 2, 2, 0);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.frame, 4321);
    // The samples right next to the time are pattern, and checked.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{1, 1}}) {
        auto spoilt = bytes;
        // The + 1 picks the high byte of the sample. The three places are just before the time,
        // just after it and directly below its first word.
        spoilt[(size_t(y) * w + size_t(x)) * 2 + 1] ^= 0x10;
        check = checkDepthImage(spoilt.data(), w, h, size_t(w) * 2);
        EXPECT_FALSE(check.ok) << x << "," << y;
    }
    // A crop of nothing but time holds no frame number.
    EXPECT_FALSE(checkDepthImage(&bytes[2], 4, 1, size_t(w) * 2, 1, 0).ok);
}

TEST(DepthCaptureTime, NarrowImagesAndShortBuffersCarryWhatFits) {
    // Three samples wide: two of the four words, the rest of the image untouched.
    std::vector<uint8_t> narrow(3 * 2 * 2);
    fillDepthFrame(narrow.data(), 3, 2, 8);
    // Copied before the time is written, to prove afterwards that row 1 was left alone.
    const auto pattern = narrow;
    // The four words are 1 to 4 from the lowest up, so each sample shows which word it received.
    writeDepthCaptureTime(narrow.data(), narrow.size(), 3, 0x0004000300020001ull);
    EXPECT_EQ(readLe16(&narrow[2]), 0x0001);
    EXPECT_EQ(readLe16(&narrow[4]), 0x0002);
    EXPECT_TRUE(std::equal(narrow.begin() + 6, narrow.end(), pattern.begin() + 6)) << "row 1 is pattern";
    uint64_t read = 0;
    // Two of the four words are missing, so no time may be reported, not even a partial one.
    EXPECT_FALSE(readDepthCaptureTime(narrow.data(), 3, read));
    // Sample (0, 0) and row 1 still hold the pattern, which is enough for the check.
    EXPECT_TRUE(checkDepthImage(narrow.data(), 3, 2, 6).ok);

    // A buffer that ends inside the time: nothing written past its end.
    std::vector<uint8_t> shortBuffer(7, 0xCD);
    // The call is told of 5 bytes while the vector has 7, so the byte after the end can be
    // inspected. Byte 4 is the low half of sample 2, and half a word is still written there.
    writeDepthCaptureTime(shortBuffer.data(), 5, 480, ~0ull);
    EXPECT_EQ(shortBuffer[4], 0xFF);
    EXPECT_EQ(shortBuffer[5], 0xCD);
}
