// libFuzzer target: the frame loop's arithmetic on any 32- and 64-bit input.
// frameSizeBytes and rowsFitIn are compared with the same sums in exact
// 128-bit arithmetic; clampRoi is held to what the frame loop relies on: the
// host never reads outside the image, a region inside it stays as it is, a
// region without pixels stays so, and clamping twice changes nothing. Any
// signed overflow on the way is an UndefinedBehaviorSanitizer report.
//
// Input layout: u8 what (0 frame size, 1 region, 2 rows), then
//   frame size: i32 bands, i32 width, i32 height, u8 sixteen-bit samples
//   region:     i32 x, i32 y, i32 width, i32 height, i32 image width, i32 image height
//   rows:       u64 offset, i64 stride, u64 row bytes, i32 rows, u64 region bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "VisionFrameGeometry.h"

namespace {

using Wide = __int128;

void fail(const char* what) {
    std::fprintf(stderr, "frame geometry fuzz: %s\n", what);
    std::abort();
}

void checkFrameSize(FuzzInput& in) {
    const std::int32_t bands = in.i32(), width = in.i32(), height = in.i32();
    const bool sixteen = in.u8() & 1;
    const Wide exact = Wide(bands) * width * height * (sixteen ? 2 : 1);
    const bool fits = bands > 0 && width > 0 && height > 0 && exact <= Wide(vision::MAX_FRAME_BYTES);
    const std::uint64_t untouched = 0xA5A5A5A5A5A5A5A5u;
    std::uint64_t bytes = untouched;
    const bool ok = vision::frameSizeBytes(bands, width, height, sixteen, bytes);
    if (ok != fits) fail("frameSizeBytes accepts or refuses against exact arithmetic");
    if (ok && Wide(bytes) != exact) fail("frameSizeBytes gives another size than exact arithmetic");
    if (!ok && bytes != untouched) fail("frameSizeBytes changed the size it refused");
}

bool operator==(const vision::Roi& a, const vision::Roi& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool insideImage(const vision::Roi& r, std::int32_t imageWidth, std::int32_t imageHeight) {
    return r.x >= 0 && r.y >= 0 && Wide(r.x) + r.width <= imageWidth && Wide(r.y) + r.height <= imageHeight;
}

void checkClamp(FuzzInput& in) {
    vision::Roi asked;
    asked.x = in.i32();
    asked.y = in.i32();
    asked.width = in.i32();
    asked.height = in.i32();
    const std::int32_t imageWidth = in.i32(), imageHeight = in.i32();
    const vision::Roi r = vision::clampRoi(asked, imageWidth, imageHeight);

    // The size is cut to the image first and never grows.
    if (r.width != (asked.width < imageWidth ? asked.width : imageWidth))
        fail("clampRoi's width is not min(asked, image)");
    if (r.height != (asked.height < imageHeight ? asked.height : imageHeight))
        fail("clampRoi's height is not min(asked, image)");
    // What the host reads lies in the image.
    if (vision::holdsPixels(r) && !insideImage(r, imageWidth, imageHeight))
        fail("a region with pixels leaves the image");
    if (!vision::holdsPixels(asked) && vision::holdsPixels(r)) fail("a region without pixels gained some");
    if (vision::holdsPixels(asked) && imageWidth > 0 && imageHeight > 0 && !vision::holdsPixels(r))
        fail("a region with pixels lost them in an image that has some");
    if (vision::holdsPixels(asked) && insideImage(asked, imageWidth, imageHeight) && !(r == asked))
        fail("a region inside the image was moved");
    if (!(vision::clampRoi(r, imageWidth, imageHeight) == r)) fail("clamping twice changed the region");
}

void checkRows(FuzzInput& in) {
    const std::uint64_t offset = in.u64();
    const std::int64_t stride = in.i64();
    const std::uint64_t rowBytes = in.u64();
    const std::int32_t rows = in.i32();
    const std::uint64_t regionBytes = in.u64();
    using UWide = unsigned __int128;
    const bool fits = rows >= 1 && rowBytes >= 1 && stride >= 0 && static_cast<std::uint64_t>(stride) >= rowBytes &&
                      UWide(offset) + UWide(rows - 1) * UWide(stride) + rowBytes <= regionBytes;
    if (vision::rowsFitIn(offset, stride, rowBytes, rows, regionBytes) != fits)
        fail("rowsFitIn accepts or refuses against exact arithmetic");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    switch (in.u8() % 3) {
        case 0:
            checkFrameSize(in);
            break;
        case 1:
            checkClamp(in);
            break;
        default:
            checkRows(in);
            break;
    }
    return 0;
}
