// The adaptor object for one device: settings, format queries, the open
// device's pipeline and the acquisition that runs on it.
//
// Threads
// - Host threads call the constructor, the destructor, every imaqkit::IAdaptor
//   operation (openDevice, closeDevice, startCapture, stopCapture, the format
//   and identity queries) and the property listeners. The host serialises
//   the control calls of one acquisition object; the listeners may come from
//   another host thread, so the settings lock themselves (VisionSettings).
// - The acquisition thread (one per acquisition on the POSIX model, one per
//   open device on the Win32 model; see the thread-model files) runs the
//   frame loop (VisionFrameLoop) and, from there, the host's frame operations
//   and the format queries.
// - GStreamer's streaming threads fill the appsink; they never call in here.
//
// Locks (host critical sections, taken only through VisionSectionLock)
// - _driver_section protects the open device's pipeline and the module
//   address the frame loop names in its messages. The frame loop holds it
//   while a run sets up and for each frame cycle (its bounded pull, and a
//   rebuild of a lost stream, included) and leaves it between two cycles;
//   openDevice and closeDevice hold it while they build or tear down, and
//   stopCapture takes it once to wait for the frame being worked.
// - The acquisition flag's own section (VisionAcquisitionFlag) protects the
//   flag and the acquisition's serial number alone, for one read or write.
// - Order: _driver_section, then the flag's section; never the other way.
//
// Fields that rely on the host serialising control calls, not on a lock:
// _send_thread (and its id or joinable mark), _stop_requested, _last_width
// and _last_height (see there).
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "VisionAcquisitionFlag.h"
#include "VisionAdaptorLink.h"
#include "VisionFrameLoop.h"
#include "VisionPipeline.h"
#include "VisionSection.h"
#include "VisionSettings.h"
#include "VisionThreadModel.h"
#include "VisionThreadSafety.h"
#include "imaqkit.h"

class VisionDeviceFormat;
namespace vision {
struct DeviceDescription;
}

class VisionAdaptor : public imaqkit::IAdaptor {
public:
    // Thrown by the constructor, after the user has been told, when the host
    // gives no critical section: the adaptor never runs unlocked.
    class NoCriticalSection : public std::runtime_error {
    public:
        NoCriticalSection() : std::runtime_error("the host gave no critical section") {}
    };

    // Throws when the host gives no critical section (after telling the user).
    VisionAdaptor(imaqkit::IEngine* engine, const imaqkit::IDeviceInfo* deviceInfo, const char* formatName);
    ~VisionAdaptor() override;

    int getMaxWidth() const override;
    int getMaxHeight() const override;
    imaqkit::frametypes::FRAMETYPE getFrameType() const override;
    int getNumberOfBands() const override;
    const char* getDriverDescription() const override;
    const char* getDriverVersion() const override;
    bool openDevice() override;
    bool closeDevice() override;
    bool startCapture() override;
    bool stopCapture() override;

    void initDevice();
    void stopAndFreePipeline() VISION_EXCLUDES(_driver_section);
    static void* sendThread(void* adaptor);
    bool isAcquisitionActive() const { return _acquisition.isActive(); }
    void setAcquisitionActive(bool active) { _acquisition.setActive(active); }
    const VisionDeviceFormat* getFormatInfo() const;
    VisionSettings& settings() { return _settings; }
    // What a listener holds to reach this adaptor.
    VisionAdaptorLink::Shared listenerLink() const { return _listener_link.share(); }

private:
    VisionDeviceFormat* findFormat() const;
    const vision::DeviceDescription* device() const;
    const char* deviceName() const;
    bool pipelineIsOpen() VISION_EXCLUDES(_driver_section);
    bool openPipeline(const vision::DeviceDescription& stream) VISION_EXCLUDES(_driver_section);
    bool recordNegotiatedSize(bool resetRoiOnChange) VISION_REQUIRES(_driver_section);
    void useFrameTimestamps(const VisionSettings::Values& settings) VISION_REQUIRES(_driver_section);
    void tell(const VisionPipeline::Reports& reports);
    void streamSizeChanged(int fromWidth, int fromHeight, int toWidth, int toHeight);
    bool firstPictureSized(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // Thread-model steps of openDevice (after the appsink's queue settings)
    // and closeDevice (before the pipeline is freed); one file per model.
    bool startThreadOnOpen();
    // False when the thread could not be ended, so that nothing it uses may go.
    bool endThreadOnClose();
#if !defined(VISION_THREAD_MODEL_WIN32)
    void joinSendThread();
#endif

    uint32_t _state_timeout_s;
    uint32_t _max_buffers;
    imaqkit::IEnginePropertySet* _engine_props = nullptr;
    const imaqkit::IDeviceInfo* _device_info;
    const char* _format_name;
    VisionSettings _settings;
    // What the listeners reach, and the link through which they reach it.
    VisionAdaptorLink::Adaptor _listened;
    VisionAdaptorLink _listener_link;
    VisionAcquisitionFlag _acquisition;
    VisionSection _driver_section;
    VisionPipeline _pipeline VISION_GUARDED_BY(_driver_section);
    std::string _module_address VISION_GUARDED_BY(_driver_section);  // of the open pipeline
    vision::ThreadHandle _send_thread;
#if defined(VISION_THREAD_MODEL_WIN32)
    DWORD _send_thread_id = 0;
#else
    bool _send_thread_joinable = false;  // a pthread_t has no "none" value of its own
#endif
    bool _stop_requested;
    // Written by the host's open, and by the acquisition thread when the
    // stream changes size during an acquisition (no open can run then).
    int32_t _last_width = 0;
    int32_t _last_height = 0;
    std::atomic<bool> _open_resets_roi{true};  // "ResetROIOnResolutionChange" as the open took it
    VisionFrameLoop _frame_loop;
};
