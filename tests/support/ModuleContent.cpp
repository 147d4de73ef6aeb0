/*
 * Judges frames pulled from an RTSP client: whether each one is whole, and whether their numbers
 * follow on without a gap. The two intact checks go from format and size to content and return at
 * the first failure, since the later steps index the bytes by the size and stride checked before.
 * The two consecutive checks pull frames, pass each to its intact check, record failures in the
 * running test and return the last number seen.
 */
#include "ModuleContent.h"

#include <gst/video/video.h>

#include <algorithm>
#include <chrono>

#include "Pattern.h"

namespace testsupport {

namespace {

constexpr int kColourTolerance = 48;

::testing::AssertionResult hasCaps(const Frame& f, const char* format, int w, int h) {
    if (f.format == format && f.width == w && f.height == h) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "caps " << f.format << " " << f.width << "x" << f.height << ", expected "
                                         << format << " " << w << "x" << h;
}

// The bytes after the samples of each row hold the module's junk value.
::testing::AssertionResult paddingIsJunk(const Frame& f, int w, int h, size_t stride) {
    // Needs the size already checked, as it walks full strides. At width 481 the samples end at
    // byte 962 and a padded row at 964, leaving two bytes to look at; a tight row leaves none.
    for (int y = 0; y < h; ++y) {
        const auto row = f.bytes.begin() + long(size_t(y) * stride);
        const auto junk =
            std::find_if(row + 2 * w, row + long(stride), [](uint8_t b) { return b != modulesim::kDepthPaddingByte; });
        if (junk != row + long(stride))
            return ::testing::AssertionFailure() << "padding byte of row " << y << " is " << int(*junk);
    }
    return ::testing::AssertionSuccess();
}

// A capture time that reads and lies in the recent past of this machine's
// wall clock, where the module, on the same machine, took it. Frames may sit
// in a client's queue for a while, never for ten minutes.
::testing::AssertionResult recentCaptureTime(bool read, uint64_t captureUs) {
    if (!read) return ::testing::AssertionFailure() << "no readable capture time";
    using namespace std::chrono;
    const int64_t nowUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Signed, so that a capture time ahead of the clock gives a negative age instead of a huge
    // one.
    const int64_t age = nowUs - int64_t(captureUs);
    // Accepts from one second ahead of the clock to ten minutes behind it.
    if (age < -1000000 || age > 600000000)
        return ::testing::AssertionFailure() << "capture time " << captureUs << " is " << age << " us before now";
    return ::testing::AssertionSuccess();
}

}  // namespace

// A padded row has the stride GStreamer gives the format by default, rounded up to four bytes: 964
// at width 481, where a tight row has 962.
size_t depthStrideFor(DepthLayout layout, int w, int h) {
    if (layout == DepthLayout::Tight) return size_t(w) * 2;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, guint(w), guint(h));
    return size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
}

::testing::AssertionResult depthFrameIsIntact(const Frame& f, int w, int h, DepthLayout layout, uint16_t& number) {
    if (auto caps = hasCaps(f, "GRAY16_LE", w, h); !caps) return caps;
    const size_t stride = depthStrideFor(layout, w, h);
    if (f.bytes.size() != stride * size_t(h))
        return ::testing::AssertionFailure() << f.bytes.size() << " bytes, expected " << h << " rows of " << stride;
    const modulesim::DepthCheck check = modulesim::checkDepthImage(f.bytes.data(), w, h, stride);
    // Set before the verdict, so a frame with wrong samples still reports a number; after wrong
    // caps or a wrong size it is left untouched.
    number = check.frame;
    if (!check.ok)
        return ::testing::AssertionFailure()
               << check.mismatches << " samples differ, first at " << check.firstBadX << "," << check.firstBadY;
    if (w > modulesim::kDepthTimeSamples) {
        uint64_t captureUs = 0;
        // Read in a statement of its own: inside the call below, captureUs could be copied before
        // it was filled in.
        const bool read = depthCaptureTime(f, captureUs);
        if (auto time = recentCaptureTime(read, captureUs); !time) return time;
    }
    return paddingIsJunk(f, w, h, stride);
}

::testing::AssertionResult colourFrameIsIntact(const Frame& f, int w, int h, uint32_t& number) {
    if (auto caps = hasCaps(f, "RGB", w, h); !caps) return caps;
    // The last row may end without its padding: 642 x 362 at stride 1928 needs 361 * 1928 + 1926 =
    // 697934 bytes.
    if (f.bytes.size() < f.stride() * size_t(h - 1) + size_t(w) * 3 || f.stride() < size_t(w) * 3)
        return ::testing::AssertionFailure() << f.bytes.size() << " bytes at stride " << f.stride();
    if (!colourFrameNumber(f, number)) return ::testing::AssertionFailure() << "no readable frame number";
    uint64_t captureUs = 0;
    const bool read = colourCaptureTime(f, captureUs);
    if (auto time = recentCaptureTime(read, captureUs); !time) return time;
    // Every third pixel each way of a large picture, every pixel of a small one.
    const int step = w * h > 400000 ? 3 : 1;
    const modulesim::ColorCheck regions =
        modulesim::checkColorRegions(f.bytes.data(), f.stride(), w, h, 0, 0, w, h, kColourTolerance, step);
    // Without this, a picture where nothing was compared would pass. 640 x 360 needs more than
    // 2304 compared pixels.
    if (regions.checked <= size_t(w) * h / 100)
        return ::testing::AssertionFailure() << "only " << regions.checked << " pixels with a promised colour";
    if (regions.failed != 0)
        return ::testing::AssertionFailure() << "frame " << number << ": " << regions.failed << " pixels off, first at "
                                             << regions.firstBadX << "," << regions.firstBadY;
    return ::testing::AssertionSuccess();
}

uint16_t expectConsecutiveDepth(RtspClient& client, int n, int w, int h, DepthLayout layout) {
    Frame f;
    // Minus one stands for no frame yet, so the run may start at any number.
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        if (!client.pull(f)) {
            ADD_FAILURE() << "depth frame " << i << " did not arrive";
            break;
        }
        uint16_t number = 0;
        EXPECT_TRUE(depthFrameIsIntact(f, w, h, layout, number)) << "depth frame " << i;
        if (previous >= 0) {
            // The cast wraps the expected number as the counter does: 0 follows 65535.
            EXPECT_EQ(number, uint16_t(previous + 1)) << "depth frame " << i;
        }
        previous = number;
    }
    // When no frame arrived this is 65535, which is also a valid frame number.
    return uint16_t(previous);
}

uint32_t expectConsecutiveColour(RtspClient& client, int n, int w, int h, GstClockTime firstTimeout) {
    Frame f;
    long previous = -1;
    for (int i = 0; i < n; ++i) {
        if (!(i == 0 ? client.pull(f, firstTimeout) : client.pull(f))) {
            ADD_FAILURE() << "colour frame " << i << " did not arrive";
            break;
        }
        uint32_t number = 0;
        const auto intact = colourFrameIsIntact(f, w, h, number);
        EXPECT_TRUE(intact) << "colour frame " << i;
        // Unlike the depth run, this one ends at the first damaged frame, and the number returned
        // is that of the last intact one.
        if (!intact) break;
        if (previous >= 0) {
            // Colour numbers also wrap at 16 bits, though they are held in 32: after 65535 the
            // mask gives 0.
            EXPECT_EQ(number, uint32_t(previous + 1) & 0xFFFF) << "colour frame " << i;
        }
        previous = number;
    }
    return uint32_t(previous);
}

}  // namespace testsupport
