#include "Engine.h"

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "HostFrame.h"
#include "Journal.h"
#include "KnobRegistry.h"
#include "MessageLog.h"

namespace standin {

namespace {
// Larger frames are refused rather than attempted: no camera of this host
// comes near, and a garbage size must not exhaust memory.
constexpr std::int64_t kMaxFrameBytes = std::int64_t(1) << 30;
}  // namespace

Engine::Engine(std::shared_ptr<AcquisitionState> state, VideoInputImpl* owner, AdaptorPropertySet* adaptorProperties,
               EnginePropertySet* engineProperties)
    : _state(std::move(state)),
      _owner(owner),
      _adaptorProperties(adaptorProperties),
      _engineProperties(engineProperties) {}

imaqkit::IHostFrame* Engine::newFrame(imaqkit::frametypes::FRAMETYPE frameType, int width, int height) {
    Journal::note("newFrame");
    const int bytesPerPixel = HostFrame::bytesPerPixel(frameType);
    if (bytesPerPixel == 0) {
        MessageLog::hostError("standin:engine:badFrameType", "newFrame: frame type 0x%08x is not one the host knows.",
                              static_cast<unsigned>(frameType));
        return nullptr;
    }
    // Widened to 64 bits before multiplying: 40000x40000 at 4 bytes per pixel is 6,400,000,000,
    // too much for a 32-bit int. The limit itself is allowed, so 16384x16384 at 4 bytes, exactly
    // 2^30, passes.
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height * bytesPerPixel > kMaxFrameBytes) {
        MessageLog::hostError("standin:engine:badFrameSize", "newFrame: a %dx%d frame cannot be made.", width, height);
        return nullptr;
    }
    const auto bytes = static_cast<std::size_t>(width) * height * bytesPerPixel;
    return new HostFrame(frameType, width, height, _framePool.take(bytes));
}

void Engine::deliverFrame(imaqkit::IHostFrame* frame) {
    Journal::note("deliverFrame");
    if (frame == nullptr) {
        MessageLog::hostError("standin:engine:badFrame", "deliverFrame was given no frame.");
        return;
    }
    auto* own = dynamic_cast<HostFrame*>(frame);
    if (own == nullptr) {
        MessageLog::hostError("standin:engine:badFrame", "deliverFrame was given a frame that newFrame did not make.");
        delete frame;
        return;
    }
    Frame delivered = own->release();
    delete own;
    const int blocksMs = KnobRegistry::instance().deliverFrameBlocksMs();
    if (blocksMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(blocksMs));
    // A frame no acquisition wants still has storage worth keeping.
    if (!_state->deliver(delivered)) _framePool.give(std::move(delivered.data));
}

imaqkit::IEnginePropertySet* Engine::enginePropertySet() {
    Journal::note("enginePropertySet");
    return _engineProperties;
}

imaqkit::IAdaptorPropertySet* Engine::adaptorPropertySet() {
    Journal::note("adaptorPropertySet");
    return _adaptorProperties;
}

}  // namespace standin
