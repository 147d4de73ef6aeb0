#pragma once

#include "FrameTypes.h"
#include "IMAQInterface.h"

namespace imaqkit {

class IEnginePropertySet;
class IAdaptorPropertySet;

// A frame the engine made for an adaptor to fill and hand back.
class IHostFrame : public IMAQInterface {
public:
    // Copies the frame-sized rectangle whose top-left corner is (xOffset,
    // yOffset) out of the imageWidth x imageHeight image at `buffer`, laid
    // out in the frame's own frame type.
    virtual void fillImage(const void* buffer, int imageWidth, int imageHeight, int xOffset, int yOffset) = 0;
    virtual void stampTime(double time) = 0;
};

class IEngine : public IMAQInterface {
public:
    // Null when the engine cannot make the frame.
    virtual IHostFrame* newFrame(frametypes::FRAMETYPE frameType, int width, int height) = 0;
    // Takes the frame over; the caller must not touch it again.
    virtual void deliverFrame(IHostFrame* frame) = 0;
    virtual IEnginePropertySet* enginePropertySet() = 0;
    virtual IAdaptorPropertySet* adaptorPropertySet() = 0;
};

}  // namespace imaqkit
