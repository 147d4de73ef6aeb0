// Frames the engine makes: sizes and layouts, refused sizes and types, and
// fillImage, which copies the frame's rectangle out of the image and
// refuses a rectangle that does not lie inside it.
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
        return frames.empty() ? standin::Frame{} : frames.front();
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

TEST_F(HostFrames, FillImageCopiesARegionInsideTheImageAndRefusesOneOutside) {
    using imaqkit::frametypes::MONO16;
    using imaqkit::frametypes::RGB24_PACKED;
    const Region cases[] = {
        {MONO16, 2, 8, 4, 0, 0, 8, 4, true},
        {MONO16, 2, 8, 4, 5, 2, 3, 2, true},
        {RGB24_PACKED, 3, 6, 5, 1, 1, 4, 3, true},
        {RGB24_PACKED, 3, 6, 5, 5, 4, 1, 1, true},
        {MONO16, 2, 8, 4, -1, 0, 2, 2, false},
        {MONO16, 2, 8, 4, 0, -1, 2, 2, false},
        {MONO16, 2, 8, 4, 6, 0, 3, 2, false},
        {MONO16, 2, 8, 4, 0, 3, 2, 2, false},
        {RGB24_PACKED, 3, 6, 5, 0, 0, 7, 1, false},
        {RGB24_PACKED, 3, 6, 5, INT_MAX, 0, 3, 1, false},
        {RGB24_PACKED, 3, 6, 5, 0, INT_MAX - 1, 1, 3, false},
        {MONO16, 2, 0, 4, 0, 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at (" + std::to_string(c.x) + ", " +
                     std::to_string(c.y) + ") of " + std::to_string(c.imageWidth) + "x" +
                     std::to_string(c.imageHeight));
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

}  // namespace
