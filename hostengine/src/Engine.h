// The engine of one acquisition object: makes frames for the adaptor (on
// storage its frame pool keeps for reuse), takes delivered ones, and hands
// out the property sets.
#pragma once

#include <memory>

#include "AcquisitionState.h"
#include "AdaptorPropertySet.h"
#include "EnginePropertySet.h"
#include "FramePool.h"
#include "HostHeap.h"
#include "imaqkit/Engine.h"

namespace standin {

class VideoInputImpl;

class Engine : public imaqkit::IEngine {
public:
    STANDIN_HOST_HEAP_OBJECT
    Engine(std::shared_ptr<AcquisitionState> state, VideoInputImpl* owner, AdaptorPropertySet* adaptorProperties,
           EnginePropertySet* engineProperties);

    imaqkit::IHostFrame* newFrame(imaqkit::frametypes::FRAMETYPE frameType, int width, int height) override;
    void deliverFrame(imaqkit::IHostFrame* frame) override;
    imaqkit::IEnginePropertySet* enginePropertySet() override;
    imaqkit::IAdaptorPropertySet* adaptorPropertySet() override;

    const std::shared_ptr<AcquisitionState>& state() const { return _state; }
    VideoInputImpl* owner() const { return _owner; }
    FramePool& framePool() { return _framePool; }
    const FramePool& framePool() const { return _framePool; }

private:
    std::shared_ptr<AcquisitionState> _state;
    VideoInputImpl* const _owner;
    AdaptorPropertySet* const _adaptorProperties;
    EnginePropertySet* const _engineProperties;
    FramePool _framePool;
};

}  // namespace standin
