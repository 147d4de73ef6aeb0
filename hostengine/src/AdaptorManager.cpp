#include "AdaptorManager.h"

#include "Engine.h"
#include "Journal.h"
#include "KnobRegistry.h"
#include "MessageLog.h"
#include "VideoInputImpl.h"

namespace standin {

AdaptorManager::AdaptorManager(imaqkit::IAdaptor* adaptor, imaqkit::IEngine* engine)
    : _adaptor(adaptor), _engine(engine) {
    if (auto* own = dynamic_cast<Engine*>(engine)) {
        _state = own->state();
        _owner = own->owner();
    } else {
        // A fresh state lets the methods below use _state without a null test. It starts closed
        // and idle, so deviceIsOpen and acquisitionPending answer false.
        _state = std::make_shared<AcquisitionState>();
    }
}

bool AdaptorManager::deviceIsOpen() const {
    Journal::note("deviceIsOpen");
    return _state->isOpen();
}

bool AdaptorManager::deviceIsAcquiring() const {
    Journal::note("deviceIsAcquiring");
    // The state still counts as acquiring between beginStopping and endAcquisition; this knob
    // makes the adaptor see false during that span instead.
    if (_state->isStopping() && KnobRegistry::instance().get().notAcquiringWhileStopping) return false;
    return _state->isAcquiring();
}

imaqkit::IEngine* AdaptorManager::engine() const {
    Journal::note("engine");
    return _engine;
}

int AdaptorManager::framesPerTrigger() const {
    Journal::note("framesPerTrigger");
    return _state->framesPerTrigger();
}

void AdaptorManager::readRoi(int& xOffset, int& yOffset, int& width, int& height) const {
    Journal::note("readRoi");
    AcquisitionState::Roi roi = _state->roi();
    xOffset = roi.x;
    yOffset = roi.y;
    width = roi.width;
    height = roi.height;
}

void AdaptorManager::writeRoi(int xOffset, int yOffset, int width, int height) {
    Journal::note("writeRoi");
    // A host that checks the region against the image the adaptor reports.
    if (KnobRegistry::instance().hostKind().answersOnCallingThread && _adaptor != nullptr) {
        const int maxWidth = _adaptor->getMaxWidth();
        const int maxHeight = _adaptor->getMaxHeight();
        if (width > maxWidth || height > maxHeight || xOffset + width > maxWidth || yOffset + height > maxHeight) {
            MessageLog::hostError("standin:roi:outsideImage",
                                  "writeRoi: the region (x %d, y %d, width %d, height %d) does not lie in the "
                                  "%d x %d image; it is not kept.",
                                  xOffset, yOffset, width, height, maxWidth, maxHeight);
            return;
        }
    }
    _state->setRoi(AcquisitionState::Roi{xOffset, yOffset, width, height});
}

bool AdaptorManager::acquisitionPending() {
    Journal::note("acquisitionPending");
    return _state->acquisitionPending();
}

bool AdaptorManager::frameCycleHook() {
    Journal::note("frameCycleHook");
    return true;
}

bool AdaptorManager::frameIsWanted() {
    Journal::note("frameIsWanted");
    return _state->frameIsWanted();
}

void AdaptorManager::countFrame() {
    Journal::note("countFrame");
    _state->countFrame();
}

void AdaptorManager::requestStop() {
    Journal::note("requestStop");
    if (_owner != nullptr) _owner->answerStop(_adaptor);
}

void AdaptorManager::requestClose() {
    Journal::note("requestClose");
    if (_owner != nullptr) _owner->answerClose(_adaptor);
}

void AdaptorManager::requestStart() {
    Journal::note("requestStart");
    if (_owner != nullptr) _owner->answerStart(_adaptor);
}

}  // namespace standin
