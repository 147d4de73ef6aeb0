/*
 * Binds a device adaptor to its host-side manager. Frame count and region of interest are
 * forwarded to the manager by default, while a derived class supplies the device's limits, frame
 * type, descriptions and open, close, start and stop steps.
 */
#pragma once

#include "AdaptorManager.h"
#include "FrameTypes.h"
#include "IMAQInterface.h"

namespace imaqkit {

class IEngine;

// Base of every adaptor object. The base part owns the adaptor manager.
class IAdaptor : public IMAQInterface {
public:
    // The manager receives `this` before the derived constructor has run, so the pure virtuals
    // cannot be called yet.
    explicit IAdaptor(IEngine* engine) : _manager(createAdaptorManager(this, engine)) {}
    virtual ~IAdaptor() {
        // Runs after the derived destructor, when the derived part is already gone.
        if (_manager != nullptr) delete _manager;
    }

    virtual int getTotalFramesPerTrigger() const { return _manager->framesPerTrigger(); }
    virtual void getROI(int& xOffset, int& yOffset, int& width, int& height) const {
        _manager->readRoi(xOffset, yOffset, width, height);
    }
    virtual void setROI(int xOffset, int yOffset, int width, int height) {
        _manager->writeRoi(xOffset, yOffset, width, height);
    }

    virtual int getMaxWidth() const = 0;
    virtual int getMaxHeight() const = 0;
    virtual frametypes::FRAMETYPE getFrameType() const = 0;
    virtual int getNumberOfBands() const = 0;
    virtual const char* getDriverDescription() const = 0;
    virtual const char* getDriverVersion() const = 0;
    virtual bool openDevice() = 0;
    virtual bool closeDevice() = 0;
    virtual bool startCapture() = 0;
    virtual bool stopCapture() = 0;

    IAdaptorManager* getAdaptorManager() const { return _manager; }

    // A copy would delete the same manager twice.
    IAdaptor(const IAdaptor&) = delete;
    IAdaptor& operator=(const IAdaptor&) = delete;

private:
    IAdaptorManager* _manager;
};

}  // namespace imaqkit
