// Image content of the simulated vision module, shared by the simulator (which
// draws it) and the tests (which check what arrives at the far end).
//
// Depth: every sample is an exact 16-bit function of its position and of the
// frame number, stored little-endian. The position term is not linear, so a
// crop taken at the wrong offset cannot pass for a different frame number.
// The four samples after the first of the top row, (1, 0) to (4, 0), carry
// the frame's capture time instead (below), least significant word first;
// an image narrower than 5 samples carries as much of it as fits.
//
// Colour (packed RGB, 3 bytes a pixel):
//   - a code band across the top, 4 blocks high, black background. The block
//     size b scales with the image (see colorBlockSize). In block row 1 sit 20
//     blocks starting at x = b: white, black (start guard), the 16 bits of the
//     frame number, most significant first (white = 1), black, white (end
//     guard). Block row 2 holds the same 20 blocks inverted, so that every
//     block of the code has a checked partner. Each block is read as the mean
//     brightness of its inner half, thresholded at 128, which survives H.264.
//   - the capture time in block rows 0 and 3 of the same band: in each, 30
//     blocks starting at x = b, white, black, 26 bits of the time (row 0 the
//     upper 26 of 52, row 3 the lower), black, white. Every picture whose
//     pattern fits is at least 32 blocks wide, so the rows always fit; the
//     band keeps its height and the tiles stay where they were.
//   - below the band, square tiles of 2b pixels in seven saturated colours;
//     the colour of a tile depends on its column and row, so a shifted crop
//     lands on the wrong colours near tile edges.
// Frame numbers are carried modulo 65536 in both images.
//
// Capture time: microseconds since the Unix epoch on the module's capture
// clock, the instant of the tick that made the frame. Both streams are made
// at the same ticks, so a colour and a depth frame of one instant carry the
// same time. 52 bits hold it until the year 2112.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace modulesim {

struct Rgb {
    uint8_t r, g, b;
};

// ---------------------------------------------------------------- depth ----

inline uint16_t depthPositionTerm(int x, int y) {
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    return uint16_t(ux * ux + 3u * uy * uy + ux * uy + 11u * ux);
}

inline uint16_t depthValue(int x, int y, uint32_t frame) { return uint16_t(frame * 7u + depthPositionTerm(x, y)); }

// 7 * 28087 = 196609 = 3 * 65536 + 1: the inverse of 7 modulo 65536.
constexpr uint32_t kInverseOfSevenMod16 = 28087u;

// The frame number (modulo 65536) of a depth image whose sample at (x, y) is
// `value`.
inline uint16_t depthFrameFromPixel(uint16_t value, int x, int y) {
    return uint16_t(uint32_t(uint16_t(value - depthPositionTerm(x, y))) * kInverseOfSevenMod16);
}

// What the module writes into the bytes between the end of a depth row and
// the start of the next when its rows are padded: no sample looks like it
// often, so a receiver that copies padding into an image shows up.
constexpr uint8_t kDepthPaddingByte = 0xEE;

// Writes `byteCount` bytes of the depth image of width w in rows of
// `strideBytes` (at least 2 * w): each row's samples, little-endian, then
// kDepthPaddingByte up to the stride. It continues below the last row when
// byteCount asks for more than the image (and cuts, possibly mid-sample, when
// it asks for less). This is how the module produces buffers of a wrong size.
inline void fillDepthRows(uint8_t* out, size_t byteCount, int w, size_t strideBytes, uint32_t frame) {
    size_t i = 0;
    for (int y = 0; i < byteCount; ++y) {
        const size_t rowEnd = i + strideBytes < byteCount ? i + strideBytes : byteCount;
        for (int x = 0; x < w && i < rowEnd; ++x) {
            const uint16_t v = depthValue(x, y, frame);
            out[i++] = uint8_t(v & 0xFF);
            if (i < rowEnd) out[i++] = uint8_t(v >> 8);
        }
        if (rowEnd > i) std::memset(out + i, kDepthPaddingByte, rowEnd - i);
        i = rowEnd;
    }
}

// The same with rows packed tightly (stride 2 * w).
inline void fillDepthBytes(uint8_t* out, size_t byteCount, int w, uint32_t frame) {
    fillDepthRows(out, byteCount, w, size_t(w) * 2, frame);
}

inline void fillDepthFrame(uint8_t* out, int w, int h, uint32_t frame) {
    fillDepthBytes(out, size_t(w) * size_t(h) * 2, w, frame);
}

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

constexpr int kDepthTimeSamples = 4;  // 64 bits, at (1, 0) .. (4, 0)

// Whether the sample at (x, y) of the module's image holds capture time
// rather than the depth pattern.
inline bool isDepthTimeSample(int x, int y) { return y == 0 && x >= 1 && x <= kDepthTimeSamples; }

// Writes the capture time into the top row of a depth buffer of `byteCount`
// bytes whose rows are w samples wide; what does not fit (a narrow image, a
// short buffer) is left out.
inline void writeDepthCaptureTime(uint8_t* out, size_t byteCount, int w, uint64_t captureUs) {
    for (int k = 0; k < kDepthTimeSamples && k + 1 < w; ++k) {
        const size_t at = size_t(k + 1) * 2;
        const uint16_t word = uint16_t(captureUs >> (16 * k));
        if (at < byteCount) out[at] = uint8_t(word & 0xFF);
        if (at + 1 < byteCount) out[at + 1] = uint8_t(word >> 8);
    }
}

// The capture time of a depth image whose first sample is the module's (0, 0)
// and whose top row holds at least kDepthTimeSamples + 1 samples.
inline bool readDepthCaptureTime(const uint8_t* data, int w, uint64_t& captureUs) {
    if (w < kDepthTimeSamples + 1) return false;
    uint64_t value = 0;
    for (int k = kDepthTimeSamples - 1; k >= 0; --k) value = (value << 16) | readLe16(data + size_t(k + 1) * 2);
    captureUs = value;
    return true;
}

struct DepthCheck {
    bool ok = false;        // every sample matched
    uint16_t frame = 0;     // frame number read from the first sample
    size_t mismatches = 0;  // samples that differ from the expected value
    int firstBadX = -1, firstBadY = -1;
};

// Checks an image (or a crop of one) of w x h samples whose first sample is
// the sample (originX, originY) of the module's image. strideBytes is the
// distance between rows. The frame number comes from the first sample of the
// pattern (the first that is not capture time); every sample of the pattern
// must then match it exactly. A crop of capture time alone does not pass.
inline DepthCheck checkDepthImage(const uint8_t* data, int w, int h, size_t strideBytes, int originX = 0,
                                  int originY = 0) {
    DepthCheck result;
    if (w <= 0 || h <= 0) return result;
    bool numbered = false;
    for (int y = 0; y < h && !numbered; ++y) {
        for (int x = 0; x < w && !numbered; ++x) {
            if (isDepthTimeSample(originX + x, originY + y)) continue;
            result.frame =
                depthFrameFromPixel(readLe16(data + size_t(y) * strideBytes + 2 * size_t(x)), originX + x, originY + y);
            numbered = true;
        }
    }
    if (!numbered) return result;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = data + size_t(y) * strideBytes;
        for (int x = 0; x < w; ++x) {
            if (isDepthTimeSample(originX + x, originY + y)) continue;
            if (readLe16(row + 2 * size_t(x)) == depthValue(originX + x, originY + y, result.frame)) continue;
            if (result.mismatches++ == 0) {
                result.firstBadX = x;
                result.firstBadY = y;
            }
        }
    }
    result.ok = result.mismatches == 0;
    return result;
}

// --------------------------------------------------------------- colour ----

constexpr int kCodeBits = 16;
constexpr int kCodeBlocks = kCodeBits + 4;  // two guard blocks on each side
constexpr int kCodeBandBlocks = 4;          // height of the code band, in blocks
constexpr int kTileBlocks = 2;              // tile edge, in blocks

inline int colorBlockSize(int w, int h) {
    int b = w / 32 < h / 12 ? w / 32 : h / 12;
    return b < 4 ? 4 : b;
}

inline Rgb tileColor(int index) {
    static const Rgb colours[7] = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255},
    };
    return colours[index % 7];
}

inline int codeBandHeight(int w, int h) { return kCodeBandBlocks * colorBlockSize(w, h); }

// Pixels next to a tile edge or the band whose colour is not promised.
constexpr int kColorEdgeMargin = 4;

// Whether a w x h picture holds the whole frame-number code and tiles with
// promised colours. Below that (160 x 60) the blocks stay 4 pixels and the
// tiles hold nothing but edges: such a picture could not be checked.
inline bool colorPatternFits(int w, int h) {
    const int b = colorBlockSize(w, h);
    return w >= b * (kCodeBlocks + 1) && h >= codeBandHeight(w, h) + 2 * kColorEdgeMargin &&
           kTileBlocks * b > 2 * kColorEdgeMargin;
}

// Whether block i (0..19) of the code's first row is white for `frame`.
inline bool codeBlockWhite(int i, uint32_t frame) {
    if (i == 0 || i == kCodeBlocks - 1) return true;
    if (i == 1 || i == kCodeBlocks - 2) return false;
    const int bit = kCodeBits - 1 - (i - 2);
    return ((frame >> bit) & 1u) != 0;
}

constexpr int kTimeBits = 52;
constexpr int kTimeRowBits = kTimeBits / 2;
constexpr int kTimeRowBlocks = kTimeRowBits + 4;  // two guard blocks on each side
constexpr int kTimeBlockRows[2] = {0, 3};         // block rows of the upper and the lower bits

// Whether block i (0..29) of capture-time row `half` (0: the upper bits, 1:
// the lower) is white for `captureUs`.
inline bool timeBlockWhite(int i, int half, uint64_t captureUs) {
    if (i == 0 || i == kTimeRowBlocks - 1) return true;
    if (i == 1 || i == kTimeRowBlocks - 2) return false;
    const int bit = kTimeRowBits * (1 - half) + kTimeRowBits - 1 - (i - 2);
    return ((captureUs >> bit) & 1u) != 0;
}

// Colour of the tiled area at (x, y) of a w x h image; y is below the band.
inline Rgb tileColorAt(int x, int y, int w, int h) {
    const int tile = kTileBlocks * colorBlockSize(w, h);
    const int tx = x / tile, ty = (y - codeBandHeight(w, h)) / tile;
    return tileColor(tx + 3 * ty);
}

inline void fillRow(uint8_t* row, int from, int to, Rgb c) {
    for (int x = from; x < to; ++x) {
        row[3 * x] = c.r;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.b;
    }
}

// Draws the code band (rows 0 .. codeBandHeight) for `frame`. Packed rows,
// stride 3 * w.
inline void drawColorFrameNumber(uint8_t* rgb, int w, int h, uint32_t frame) {
    const int b = colorBlockSize(w, h);
    const size_t stride = size_t(w) * 3;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    for (int y = 0; y < codeBandHeight(w, h) && y < h; ++y) {
        uint8_t* row = rgb + size_t(y) * stride;
        std::memset(row, 0, stride);
        const int blockRow = y / b;
        if (blockRow != 1 && blockRow != 2) continue;
        for (int i = 0; i < kCodeBlocks; ++i) {
            const bool white1 = codeBlockWhite(i, frame);
            const bool isWhite = blockRow == 1 ? white1 : !white1;
            const int x0 = b * (1 + i), x1 = x0 + b < w ? x0 + b : w;
            fillRow(row, x0, x1, isWhite ? white : black);
        }
    }
}

// Draws the tiles below the band; the band itself is left alone.
inline void drawColorTiles(uint8_t* rgb, int w, int h) {
    const size_t stride = size_t(w) * 3;
    const int tile = kTileBlocks * colorBlockSize(w, h);
    for (int y = codeBandHeight(w, h); y < h; ++y) {
        uint8_t* row = rgb + size_t(y) * stride;
        for (int x0 = 0; x0 < w; x0 += tile) fillRow(row, x0, x0 + tile < w ? x0 + tile : w, tileColorAt(x0, y, w, h));
    }
}

// Draws the capture time into block rows 0 and 3 of a band that
// drawColorFrameNumber drew. Packed rows, stride 3 * w.
inline void drawColorCaptureTime(uint8_t* rgb, int w, int h, uint64_t captureUs) {
    const int b = colorBlockSize(w, h);
    const size_t stride = size_t(w) * 3;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    for (int half = 0; half < 2; ++half) {
        const int y0 = kTimeBlockRows[half] * b;
        for (int y = y0; y < y0 + b && y < h; ++y) {
            uint8_t* row = rgb + size_t(y) * stride;
            for (int i = 0; i < kTimeRowBlocks; ++i) {
                const int x0 = b * (1 + i), x1 = x0 + b < w ? x0 + b : w;
                fillRow(row, x0, x1, timeBlockWhite(i, half, captureUs) ? white : black);
            }
        }
    }
}

// Without a capture time: rows 0 and 3 of the band stay black, and no time reads.
inline void fillColorFrame(uint8_t* rgb, int w, int h, uint32_t frame) {
    drawColorTiles(rgb, w, h);
    drawColorFrameNumber(rgb, w, h, frame);
}

inline void fillColorFrame(uint8_t* rgb, int w, int h, uint32_t frame, uint64_t captureUs) {
    fillColorFrame(rgb, w, h, frame);
    drawColorCaptureTime(rgb, w, h, captureUs);
}

// Mean of (r + g + b) / 3 over the inner half of the block whose top-left
// corner is (x0, y0) in module coordinates, read from a crop whose first pixel
// is (originX, originY). Returns -1 when that inner half is not in the crop.
inline int blockMean(const uint8_t* rgb, size_t stride, int cropW, int cropH, int originX, int originY, int x0, int y0,
                     int b) {
    const int ax = x0 + b / 4 - originX, ay = y0 + b / 4 - originY, n = b - 2 * (b / 4);
    if (ax < 0 || ay < 0 || ax + n > cropW || ay + n > cropH || n <= 0) return -1;
    unsigned long sum = 0;
    for (int y = ay; y < ay + n; ++y) {
        const uint8_t* p = rgb + size_t(y) * stride + size_t(ax) * 3;
        for (int i = 0; i < 3 * n; ++i) sum += p[i];
    }
    return int(sum / (3ul * unsigned(n) * unsigned(n)));
}

// Reads the frame number from a crop (cropW x cropH pixels, first pixel at
// (originX, originY) of a fullW x fullH module image). False when the code is
// not wholly inside the crop or does not read consistently (guards, or a block
// and its inverted partner that do not disagree).
inline bool decodeColorFrameNumberInCrop(const uint8_t* rgb, size_t stride, int cropW, int cropH, int originX,
                                         int originY, int fullW, int fullH, uint32_t& frame) {
    const int b = colorBlockSize(fullW, fullH);
    uint32_t value = 0;
    for (int i = 0; i < kCodeBlocks; ++i) {
        const int x0 = b * (1 + i);
        const int upper = blockMean(rgb, stride, cropW, cropH, originX, originY, x0, b, b);
        const int lower = blockMean(rgb, stride, cropW, cropH, originX, originY, x0, 2 * b, b);
        if (upper < 0 || lower < 0) return false;
        const bool white = upper >= 128;
        if (white == (lower >= 128)) return false;
        if (i < 2 || i >= kCodeBlocks - 2) {
            if (white != codeBlockWhite(i, 0)) return false;
            continue;
        }
        value = (value << 1) | (white ? 1u : 0u);
    }
    frame = value;
    return true;
}

inline bool decodeColorFrameNumber(const uint8_t* rgb, int w, int h, int stride, uint32_t& frame) {
    return decodeColorFrameNumberInCrop(rgb, size_t(stride), w, h, 0, 0, w, h, frame);
}

// Reads the capture time from a crop as decodeColorFrameNumberInCrop reads
// the frame number. False when its rows are not wholly in the crop or their
// guards do not read (a picture drawn without a time has none).
inline bool decodeColorCaptureTimeInCrop(const uint8_t* rgb, size_t stride, int cropW, int cropH, int originX,
                                         int originY, int fullW, int fullH, uint64_t& captureUs) {
    const int b = colorBlockSize(fullW, fullH);
    uint64_t value = 0;
    for (int half = 0; half < 2; ++half) {
        const int y0 = kTimeBlockRows[half] * b;
        for (int i = 0; i < kTimeRowBlocks; ++i) {
            const int mean = blockMean(rgb, stride, cropW, cropH, originX, originY, b * (1 + i), y0, b);
            if (mean < 0) return false;
            const bool white = mean >= 128;
            if (i < 2 || i >= kTimeRowBlocks - 2) {
                if (white != timeBlockWhite(i, half, 0)) return false;
                continue;
            }
            value = (value << 1) | (white ? 1u : 0u);
        }
    }
    captureUs = value;
    return true;
}

inline bool decodeColorCaptureTime(const uint8_t* rgb, int w, int h, int stride, uint64_t& captureUs) {
    return decodeColorCaptureTimeInCrop(rgb, size_t(stride), w, h, 0, 0, w, h, captureUs);
}

// The colour expected at (x, y) of a w x h module image, for checks with a
// tolerance. False where no colour is promised: in the code band and within
// `margin` pixels of a tile edge or of the band, where compression and chroma
// subsampling blur colours into each other.
inline bool expectedColorAt(int x, int y, int w, int h, Rgb& colour, int margin = kColorEdgeMargin) {
    const int band = codeBandHeight(w, h), tile = kTileBlocks * colorBlockSize(w, h);
    if (x < 0 || y < 0 || x >= w || y >= h || y < band + margin) return false;
    const int inX = x % tile, inY = (y - band) % tile;
    if (inX < margin || inX >= tile - margin || inY < margin || inY >= tile - margin) return false;
    colour = tileColorAt(x, y, w, h);
    return true;
}

struct ColorCheck {
    size_t checked = 0;  // pixels with a promised colour
    size_t failed = 0;   // of those, pixels off by more than the tolerance in a channel
    int firstBadX = -1, firstBadY = -1;
};

// Compares a crop (first pixel at (originX, originY) of a fullW x fullH
// module image) with the promised colours, every `step`-th pixel each way.
inline ColorCheck checkColorRegions(const uint8_t* rgb, size_t stride, int cropW, int cropH, int originX, int originY,
                                    int fullW, int fullH, int tolerance, int step = 1) {
    ColorCheck result;
    for (int y = 0; y < cropH; y += step) {
        for (int x = 0; x < cropW; x += step) {
            Rgb want;
            if (!expectedColorAt(originX + x, originY + y, fullW, fullH, want)) continue;
            const uint8_t* p = rgb + size_t(y) * stride + size_t(x) * 3;
            ++result.checked;
            if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
                std::abs(p[2] - want.b) <= tolerance)
                continue;
            if (result.failed++ == 0) {
                result.firstBadX = x;
                result.firstBadY = y;
            }
        }
    }
    return result;
}

}  // namespace modulesim
