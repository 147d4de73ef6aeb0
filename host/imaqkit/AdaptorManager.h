#pragma once

#include "Export.h"
#include "IMAQInterface.h"

namespace imaqkit {

class IAdaptor;
class IEngine;

// framesPerTrigger() of an acquisition that runs until it is stopped.
constexpr int FRAMES_PER_TRIGGER_UNLIMITED = -1;

// The host's side of one adaptor: open and acquiring states, region of
// interest, the acquisition's progress, and requests that the host answers
// by driving the adaptor.
class IAdaptorManager : public IMAQInterface {
public:
    virtual bool deviceIsOpen() const = 0;
    virtual bool deviceIsAcquiring() const = 0;
    virtual IEngine* engine() const = 0;
    virtual int framesPerTrigger() const = 0;
    virtual void readRoi(int& xOffset, int& yOffset, int& width, int& height) const = 0;
    virtual void writeRoi(int xOffset, int yOffset, int width, int height) = 0;

    // Frame loop: runs while acquisitionPending() is true.
    virtual bool acquisitionPending() = 0;
    // Called once a frame cycle; the result carries no meaning for adaptors.
    virtual bool frameCycleHook() = 0;
    // Whether the sample just taken is to be delivered (grab interval).
    virtual bool frameIsWanted() = 0;
    // Once for every sample the adaptor took, delivered or not.
    virtual void countFrame() = 0;

    virtual void requestStop() = 0;
    virtual void requestClose() = 0;
    virtual void requestStart() = 0;
};

IMAQKIT_API IAdaptorManager* createAdaptorManager(IAdaptor* adaptor, IEngine* engine);

}  // namespace imaqkit
