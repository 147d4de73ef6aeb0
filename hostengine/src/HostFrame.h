// A frame the engine made for the adaptor: its size and layout are fixed at
// creation; fillImage copies into it and refuses a region outside the image.
// Its storage is reserved at creation (given by the engine, possibly a
// spare of an earlier frame), so a fill neither allocates nor zero-fills.
#pragma once

#include <cstdint>

#include "HostHeap.h"
#include "imaqkit/Engine.h"
#include "standin/Host.h"

namespace standin {

class HostFrame : public imaqkit::IHostFrame {
public:
    STANDIN_HOST_HEAP_OBJECT
    // `storage` is empty (FramePool::take); only its capacity is reused.
    HostFrame(imaqkit::frametypes::FRAMETYPE frameType, int width, int height, FrameBytes storage = FrameBytes());

    void fillImage(const void* buffer, int imageWidth, int imageHeight, int xOffset, int yOffset) override;
    void stampTime(double time) override;

    // Bytes of one pixel of a frame type; 0 for a type the host cannot lay out.
    static int bytesPerPixel(imaqkit::frametypes::FRAMETYPE frameType);
    // The frame as the user gets it; empty data when it was never filled.
    Frame release();

private:
    bool regionInside(const void* buffer, int imageWidth, int imageHeight, int xOffset, int yOffset) const;
    void copyRegion(const std::uint8_t* image, int imageWidth, int xOffset, int yOffset);

    const imaqkit::frametypes::FRAMETYPE _frameType;
    const int _width;
    const int _height;
    const int _bytesPerPixel;
    FrameBytes _data;
    double _time;
};

}  // namespace standin
