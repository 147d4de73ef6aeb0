// Frames the engine makes: sizes and layouts, refused sizes and types,
// fillImage, which copies the frame's rectangle out of the image and
// refuses a rectangle that does not lie inside it, and the reuse of frame
// storage the user hands back or the engine drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_test_helpers.h"
#include "host_tiny_adaptor.h"
#include "standin/Host.h"

namespace {

class HostFrames : public TinyHostTest {
protected:
    void SetUp() override {
        TinyHostTest::SetUp();
        video = host->createVideoInput(1);
        video->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
        ASSERT_TRUE(video->start());
        engine = video->manager()->engine();
        standin::clearMessages();
    }
    // An image whose every byte says where it is.
    static std::vector<std::uint8_t> image(int width, int height, int bytesPerPixel) {
        std::vector<std::uint8_t> bytes(std::size_t(width) * height * bytesPerPixel);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 1);
        return bytes;
    }
    static std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& bytes, int width, int bytesPerPixel, int x,
                                          int y, int w, int h) {
        std::vector<std::uint8_t> out;
        for (int row = y; row < y + h; ++row) {
            auto begin = bytes.begin() + (std::size_t(row) * width + x) * bytesPerPixel;
            out.insert(out.end(), begin, begin + std::size_t(w) * bytesPerPixel);
        }
        return out;
    }
    standin::Frame deliverOne(imaqkit::IHostFrame* frame) {
        engine->deliverFrame(frame);
        std::vector<standin::Frame> frames = video->takeFrames();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? standin::Frame{} : std::move(frames.front());
    }
    // A frame filled from an image of nothing but `fill`, delivered, taken
    // and handed back; the address its bytes had.
    const std::uint8_t* recycleFilled(imaqkit::frametypes::FRAMETYPE type, int width, int height, std::uint8_t fill) {
        const int bytesPerPixel = type == imaqkit::frametypes::RGB24_PACKED ? 3 : 2;
        const std::vector<std::uint8_t> stale(std::size_t(width) * height * bytesPerPixel, fill);
        imaqkit::IHostFrame* frame = engine->newFrame(type, width, height);
        EXPECT_NE(frame, nullptr);
        if (frame == nullptr) return nullptr;
        frame->fillImage(stale.data(), width, height, 0, 0);
        std::vector<standin::Frame> frames;
        frames.push_back(deliverOne(frame));
        const std::uint8_t* address = frames.front().data.data();
        video->recycleFrames(std::move(frames));
        EXPECT_TRUE(frames.empty());
        return address;
    }

    imaqkit::IEngine* engine = nullptr;
};

struct Region {
    imaqkit::frametypes::FRAMETYPE type;
    int bytesPerPixel;
    int imageWidth, imageHeight;
    int x, y, w, h;
    bool inside;
};

using imaqkit::frametypes::MONO16;
using imaqkit::frametypes::RGB24_PACKED;

const Region kRegions[] = {
    {MONO16, 2, 8, 4, 0, 0, 8, 4, true},
    {MONO16, 2, 8, 4, 5, 2, 3, 2, true},
    {MONO16, 2, 8, 4, 0, 1, 8, 2, true},  // whole rows, not from the top
    {MONO16, 2, 8, 4, 0, 0, 7, 4, true},  // all but the last column
    {RGB24_PACKED, 3, 6, 5, 0, 0, 6, 5, true},
    {RGB24_PACKED, 3, 6, 5, 1, 1, 4, 3, true},
    {RGB24_PACKED, 3, 6, 5, 5, 4, 1, 1, true},
    {RGB24_PACKED, 3, 6, 5, 0, 4, 6, 1, true},  // the last row
    {MONO16, 2, 8, 4, -1, 0, 2, 2, false},
    {MONO16, 2, 8, 4, 0, -1, 2, 2, false},
    {MONO16, 2, 8, 4, 6, 0, 3, 2, false},
    {MONO16, 2, 8, 4, 0, 3, 2, 2, false},
    {MONO16, 2, 8, 4, 0, 3, 8, 2, false},  // whole rows, one too many
    {RGB24_PACKED, 3, 6, 5, 0, 0, 7, 1, false},
    {RGB24_PACKED, 3, 6, 5, INT_MAX, 0, 3, 1, false},
    {RGB24_PACKED, 3, 6, 5, 0, INT_MAX - 1, 1, 3, false},
    {MONO16, 2, 0, 4, 0, 0, 1, 1, false},
};

std::string describe(const Region& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " at (" + std::to_string(c.x) + ", " +
           std::to_string(c.y) + ") of " + std::to_string(c.imageWidth) + "x" + std::to_string(c.imageHeight);
}

TEST_F(HostFrames, FillImageCopiesARegionInsideTheImageAndRefusesOneOutside) {
    for (const auto& c : kRegions) {
        SCOPED_TRACE(describe(c));
        standin::clearMessages();
        std::vector<std::uint8_t> bytes = image(std::max(c.imageWidth, 1), c.imageHeight, c.bytesPerPixel);
        imaqkit::IHostFrame* frame = engine->newFrame(c.type, c.w, c.h);
        ASSERT_NE(frame, nullptr);
        frame->fillImage(bytes.data(), c.imageWidth, c.imageHeight, c.x, c.y);
        frame->stampTime(12.5);
        standin::Frame got = deliverOne(frame);
        EXPECT_EQ(got.frameType, c.type);
        EXPECT_EQ(got.width, c.w);
        EXPECT_EQ(got.height, c.h);
        EXPECT_EQ(got.time, 12.5);
        if (c.inside) {
            EXPECT_EQ(got.data, crop(bytes, c.imageWidth, c.bytesPerPixel, c.x, c.y, c.w, c.h));
            EXPECT_TRUE(quiet.all().empty());
        } else {
            EXPECT_TRUE(got.data.empty());
            ASSERT_EQ(quiet.ids(), std::vector<std::string>{"standin:frame:regionOutsideImage"});
            EXPECT_NE(quiet.all()[0].text.find("does not lie inside"), std::string::npos);
        }
    }
}

TEST_F(HostFrames, FillImageWithoutAnImageIsRefused) {
    imaqkit::IHostFrame* frame = engine->newFrame(imaqkit::frametypes::MONO16, 2, 2);
    ASSERT_NE(frame, nullptr);
    frame->fillImage(nullptr, 8, 4, 0, 0);
    EXPECT_TRUE(deliverOne(frame).data.empty());
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:frame:regionOutsideImage"});
}

TEST_F(HostFrames, FramesThatCannotBeMadeAreRefusedWithNull) {
    struct Refused {
        unsigned type;
        int width, height;
        const char* id;
    };
    const Refused cases[] = {
        {imaqkit::frametypes::MONO16, 0, 4, "standin:engine:badFrameSize"},
        {imaqkit::frametypes::MONO16, 4, 0, "standin:engine:badFrameSize"},
        {imaqkit::frametypes::RGB24_PACKED, -1, 4, "standin:engine:badFrameSize"},
        {imaqkit::frametypes::RGB24_PACKED, 100000, 100000, "standin:engine:badFrameSize"},
        {0x12345678u, 4, 4, "standin:engine:badFrameType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        standin::clearMessages();
        EXPECT_EQ(engine->newFrame(static_cast<imaqkit::frametypes::FRAMETYPE>(c.type), c.width, c.height), nullptr);
        EXPECT_EQ(quiet.ids(), std::vector<std::string>{c.id});
    }
}

TEST_F(HostFrames, DeliveredFramesAreKeptOnlyForAnAcquisitionThatWantsThem) {
    imaqkit::IHostFrame* unstamped = engine->newFrame(imaqkit::frametypes::MONO16, 1, 1);
    standin::Frame got = deliverOne(unstamped);
    EXPECT_TRUE(std::isnan(got.time));  // a frame never stamped says so

    engine->deliverFrame(nullptr);
    EXPECT_EQ(quiet.ids(), std::vector<std::string>{"standin:engine:badFrame"});
    ASSERT_TRUE(video->stop());
    engine->deliverFrame(engine->newFrame(imaqkit::frametypes::MONO16, 1, 1));
    EXPECT_EQ(video->framesAvailable(), 0u);
    EXPECT_EQ(video->framesDiscarded(), 1u);
    EXPECT_EQ(video->framesAcquired(), 1u);
}

// The same crops, each made on the storage of an earlier frame of its size
// that held other bytes: the spare is taken (same memory), and the frame
// holds exactly its crop, or nothing when the fill was refused.
TEST_F(HostFrames, AFrameOnRecycledStorageHoldsOnlyItsOwnBytes) {
    for (const auto& c : kRegions) {
        SCOPED_TRACE(describe(c));
        standin::clearMessages();
        const std::uint8_t* spare = recycleFilled(c.type, c.w, c.h, 0xEE);
        const standin::VideoInput::FrameStorage before = video->frameStorage();
        ASSERT_EQ(before.spares, 1u);

        std::vector<std::uint8_t> bytes = image(std::max(c.imageWidth, 1), c.imageHeight, c.bytesPerPixel);
        imaqkit::IHostFrame* frame = engine->newFrame(c.type, c.w, c.h);
        ASSERT_NE(frame, nullptr);
        frame->fillImage(bytes.data(), c.imageWidth, c.imageHeight, c.x, c.y);
        std::vector<standin::Frame> got;
        got.push_back(deliverOne(frame));

        const standin::VideoInput::FrameStorage after = video->frameStorage();
        EXPECT_EQ(after.reused, before.reused + 1);
        EXPECT_EQ(after.allocated, before.allocated);
        EXPECT_EQ(after.spares, 0u);
        if (c.inside) {
            EXPECT_EQ(got.front().data.data(), spare);
            EXPECT_EQ(got.front().data, crop(bytes, c.imageWidth, c.bytesPerPixel, c.x, c.y, c.w, c.h));
        } else {
            EXPECT_TRUE(got.front().data.empty());
        }
    }
}

// Storage is kept only where a frame of the same byte size can use it; a
// frame of another size gets fresh storage of its own size.
TEST_F(HostFrames, RecycledStorageServesOnlyFramesOfItsByteSize) {
    const std::uint8_t* spare = recycleFilled(MONO16, 4, 2, 0xEE);  // 16 bytes

    const std::vector<std::uint8_t> bytes = image(8, 4, 2);
    imaqkit::IHostFrame* smaller = engine->newFrame(MONO16, 3, 2);
    smaller->fillImage(bytes.data(), 8, 4, 1, 1);
    standin::Frame got = deliverOne(smaller);
    EXPECT_EQ(got.data, crop(bytes, 8, 2, 1, 1, 3, 2));
    EXPECT_EQ(video->frameStorage().reused, 0u);
    EXPECT_EQ(video->frameStorage().spares, 1u);

    // Same byte count, another shape.
    imaqkit::IHostFrame* reshaped = engine->newFrame(MONO16, 2, 4);
    reshaped->fillImage(bytes.data(), 8, 4, 6, 0);
    got = deliverOne(reshaped);
    EXPECT_EQ(got.data.data(), spare);
    EXPECT_EQ(got.data, crop(bytes, 8, 2, 6, 0, 2, 4));
    EXPECT_EQ(video->frameStorage().reused, 1u);
    EXPECT_EQ(video->frameStorage().spares, 0u);
}

// A frame made and never filled on a spare is empty, not the old bytes.
TEST_F(HostFrames, AnUnfilledFrameOnRecycledStorageIsEmpty) {
    recycleFilled(RGB24_PACKED, 6, 5, 0xEE);
    standin::Frame got = deliverOne(engine->newFrame(RGB24_PACKED, 6, 5));
    EXPECT_EQ(video->frameStorage().reused, 1u);
    EXPECT_TRUE(got.data.empty());
}

// Frames deliverFrame drops (no acquisition wants them) keep their storage too.
TEST_F(HostFrames, ADroppedFrameLeavesItsStorageForTheNext) {
    ASSERT_TRUE(video->stop());
    const std::vector<std::uint8_t> bytes = image(8, 4, 2);
    imaqkit::IHostFrame* dropped = engine->newFrame(MONO16, 8, 4);
    dropped->fillImage(bytes.data(), 8, 4, 0, 0);
    engine->deliverFrame(dropped);
    EXPECT_EQ(video->framesDiscarded(), 1u);
    EXPECT_EQ(video->frameStorage().spares, 1u);

    ASSERT_TRUE(video->start());
    const std::vector<std::uint8_t> next = image(8, 5, 2);
    imaqkit::IHostFrame* frame = engine->newFrame(MONO16, 8, 4);
    frame->fillImage(next.data(), 8, 5, 0, 1);
    EXPECT_EQ(deliverOne(frame).data, crop(next, 8, 2, 0, 1, 8, 4));
    EXPECT_EQ(video->frameStorage().reused, 1u);
}

// However many frames come back, eight spares are kept, the newest: a size
// asked for now is not pushed out by sizes of the past.
TEST_F(HostFrames, SparesAreBoundedAndTheOldestGoFirst) {
    const std::vector<std::uint8_t> bytes = image(8, 4, 2);
    std::vector<standin::Frame> handedBack;
    for (int i = 0; i < 12; ++i) {
        imaqkit::IHostFrame* frame = engine->newFrame(MONO16, 8, 4);
        frame->fillImage(bytes.data(), 8, 4, 0, 0);
        handedBack.push_back(deliverOne(frame));
    }
    video->recycleFrames(std::move(handedBack));
    EXPECT_EQ(video->frameStorage().spares, 8u);

    const std::uint8_t* newest = recycleFilled(MONO16, 2, 2, 0xEE);
    EXPECT_EQ(video->frameStorage().spares, 8u);
    imaqkit::IHostFrame* small = engine->newFrame(MONO16, 2, 2);
    small->fillImage(bytes.data(), 8, 4, 0, 0);
    EXPECT_EQ(deliverOne(small).data.data(), newest);

    // Seven spares of 8x4 are left: of twelve more frames, seven reuse one.
    const standin::VideoInput::FrameStorage before = video->frameStorage();
    ASSERT_EQ(before.spares, 7u);
    std::vector<standin::Frame> held;
    for (int i = 0; i < 12; ++i) {
        imaqkit::IHostFrame* frame = engine->newFrame(MONO16, 8, 4);
        frame->fillImage(bytes.data(), 8, 4, 0, 0);
        held.push_back(deliverOne(frame));
    }
    const standin::VideoInput::FrameStorage after = video->frameStorage();
    EXPECT_EQ(after.spares, 0u);
    EXPECT_EQ(after.reused - before.reused, 7u);
    EXPECT_EQ(after.allocated - before.allocated, 5u);
}

}  // namespace
