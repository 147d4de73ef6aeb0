// One acquisition object. Control operations (the user's open, close,
// start, stop, property sets, and the adaptor's own requests, which may
// arrive from inside a listener the user's set is notifying) are serialised
// by a recursive control mutex. The frame loop never needs that mutex: it
// only reaches the AcquisitionState. So a control operation may wait for the
// acquisition thread (stopCapture joins it) without deadlock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionState.h"
#include "AdaptorPropertySet.h"
#include "DeviceInfo.h"
#include "Engine.h"
#include "EnginePropertySet.h"
#include "HardwareCatalog.h"
#include "standin/Host.h"

namespace standin {

class VideoInputImpl {
public:
    VideoInputImpl(const AdaptorLibrary& library, std::shared_ptr<HardwareCatalog> catalog, DeviceInfo* device,
                   std::string formatName, const std::vector<PropertyDescription>& properties,
                   std::vector<SourceDescription> sources);
    ~VideoInputImpl();
    VideoInputImpl(const VideoInputImpl&) = delete;
    VideoInputImpl& operator=(const VideoInputImpl&) = delete;

    // createInstance; throws std::runtime_error when it gives no adaptor.
    void createAdaptor();

    imaqkit::IAdaptor* adaptor() const { return _adaptor; }
    int deviceId() const { return _device->deviceId(); }
    const std::string& formatName() const { return _formatName; }
    AcquisitionState& state() { return *_state; }
    const AcquisitionState& state() const { return *_state; }

    bool setProperty(const std::string& name, const std::string& value);
    std::string getProperty(const std::string& name);
    std::vector<std::string> propertyNames() const;
    int postSetListenerCount(const std::string& name) const;
    int getFunctionCount(const std::string& name) const;

    bool open();
    bool close();
    bool start();
    bool trigger();
    bool stop();
    void setTriggerMode(TriggerMode mode);
    void setFramesPerTrigger(int frames);
    void setFrameGrabInterval(int interval);

    void recycleFrames(std::vector<Frame>&& frames);
    VideoInput::FrameStorage frameStorage() const { return _engine->framePool().stats(); }

    // The adaptor's requests: answered on the calling thread when it is in a
    // call of the host's (a listener's request), else, as made on a thread of
    // the adaptor's own, by the host's thread soon after.
    void answerStop(imaqkit::IAdaptor* adaptor);
    void answerClose(imaqkit::IAdaptor* adaptor);
    void answerStart(imaqkit::IAdaptor* adaptor);

private:
    // Holds the control mutex, and marks the thread as in a call of the host's
    // while it does.
    class Lock {
    public:
        explicit Lock(std::recursive_mutex& control);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> _lock;
    };
    static bool inHostCall();
    void answer(AcquisitionState::Request request);

    bool openLocked(imaqkit::IAdaptor* adaptor);
    bool closeLocked(imaqkit::IAdaptor* adaptor);
    bool stopLocked(imaqkit::IAdaptor* adaptor);
    bool settableNow(const char* name) const;
    bool applyFramesPerTrigger(int frames);
    bool applyGrabInterval(int interval);
    bool setEngineProperty(const std::string& name, const std::string& value);
    bool selectSource(const std::string& name);
    std::string engineProperty(const std::string& name) const;
    // The host thread that stops acquisitions that have all their frames and
    // answers the requests the adaptor made on its own threads.
    void stopCompletedAcquisitions();

    mutable std::recursive_mutex _control;
    std::shared_ptr<HardwareCatalog> _catalog;  // keeps _device alive
    imaqkit::CreateInstanceFn _createInstance;
    DeviceInfo* const _device;
    const std::string _formatName;  // its text stays valid for the adaptor's life
    const std::vector<SourceDescription> _sources;
    std::string _selectedSource;
    std::shared_ptr<AcquisitionState> _state;
    std::unique_ptr<AdaptorPropertySet> _adaptorProperties;
    std::unique_ptr<EnginePropertySet> _engineProperties;
    std::unique_ptr<Engine> _engine;
    imaqkit::IAdaptor* _adaptor = nullptr;
    std::thread _autoStop;
};

}  // namespace standin
