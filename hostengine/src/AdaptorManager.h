// The host's side of one adaptor. States and progress come from the
// acquisition object's AcquisitionState; requests are answered by the
// acquisition object, which drives the adaptor on the calling thread. A
// manager made for an engine that is not the host's keeps a state of its own
// and answers requests by doing nothing.
#pragma once

#include <memory>

#include "AcquisitionState.h"
#include "imaqkit/Adaptor.h"
#include "imaqkit/AdaptorManager.h"

namespace standin {

class VideoInputImpl;

// Allocated through imaqmalloc like everything an adaptor deletes.
class AdaptorManager : public imaqkit::IAdaptorManager {
public:
    AdaptorManager(imaqkit::IAdaptor* adaptor, imaqkit::IEngine* engine);

    bool deviceIsOpen() const override;
    bool deviceIsAcquiring() const override;
    imaqkit::IEngine* engine() const override;
    int framesPerTrigger() const override;
    void readRoi(int& xOffset, int& yOffset, int& width, int& height) const override;
    void writeRoi(int xOffset, int yOffset, int width, int height) override;

    bool acquisitionPending() override;
    bool frameCycleHook() override;
    bool frameIsWanted() override;
    void countFrame() override;

    void requestStop() override;
    void requestClose() override;
    void requestStart() override;

private:
    imaqkit::IAdaptor* const _adaptor;
    imaqkit::IEngine* const _engine;
    std::shared_ptr<AcquisitionState> _state;
    VideoInputImpl* _owner = nullptr;
};

}  // namespace standin
