// The adaptor object for one device: settings, format queries, the open
// device's pipeline and the acquisition that runs on it.
//
// Threads
// - Host threads call the constructor, the destructor, every imaqkit::IAdaptor
//   operation (openDevice, closeDevice, startCapture, stopCapture, the format
//   and identity queries) and the property listeners. The host serialises
//   the control calls of one acquisition object; the listeners may come from
//   another host thread, so the settings lock themselves (VisionSettings).
// - The acquisition thread (VisionAcquisitionThread: one per acquisition on
//   the POSIX model, one per open device on the Win32 model) runs the frame
//   loop (VisionFrameLoop) and, from there, the host's frame operations; it
//   makes the restart requests with nothing held, and a host may answer
//   them on it.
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
// - Messages are told once no section is held: a host's error call may not
//   return.
//
// Fields that rely on the host serialising control calls, not on a lock:
// the thread object's handles, _stop_requested, the frame format's last size
// (see there).
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "VisionAcquisitionFlag.h"
#include "VisionAcquisitionThread.h"
#include "VisionAdaptorLink.h"
#include "VisionFrameFormat.h"
#include "VisionFrameLoop.h"
#include "VisionPipeline.h"
#include "VisionSection.h"
#include "VisionSettings.h"
#include "VisionThreadSafety.h"
#include "imaqkit.h"

namespace vision {

class VisionDeviceFormat;
struct DeviceDescription;

class VisionAdaptor : public imaqkit::IAdaptor {
public:
    // Thrown by the constructor, after the user has been told, when the host
    // gives no critical section: the adaptor never runs unlocked.
    class NoCriticalSection : public std::runtime_error {
    public:
        NoCriticalSection() : std::runtime_error("the host gave no critical section") {}
    };

    // Throws when the host gives no critical section (after telling the user).
    // A host thread; the host makes and destroys each adaptor once.
    VisionAdaptor(imaqkit::IEngine* engine, const imaqkit::IDeviceInfo* deviceInfo, const char* formatName);
    // A host thread, with no other call of the host's on this adaptor running.
    ~VisionAdaptor() override;

    // Any host thread, at any time: they read what the construction fixed.
    int getMaxWidth() const override;
    int getMaxHeight() const override;
    imaqkit::frametypes::FRAMETYPE getFrameType() const override;
    int getNumberOfBands() const override;
    const char* getDriverDescription() const override;
    const char* getDriverVersion() const override;
    // A host thread, one control call of this adaptor at a time (the host
    // serialises them); never the acquisition thread.
    bool openDevice() override;
    // A host thread, serialised with the other control calls.
    bool closeDevice() override;
    // A host thread, serialised with the other control calls.
    bool startCapture() override;
    // A host thread, serialised with the other control calls, or the
    // acquisition thread when the host answers a restart request on it.
    bool stopCapture() override;

    // The constructor's thread, from the constructor only.
    void initDevice();
    // A host thread (the open, the close, a start, the destructor), no section held.
    void stopAndFreePipeline() VISION_EXCLUDES(_driver_section);
    // Any thread: the flag takes its own section.
    bool isAcquisitionActive() const { return _acquisition.isActive(); }
    // Any thread: the flag takes its own section.
    void setAcquisitionActive(bool active) { _acquisition.setActive(active); }
    // Any host thread: the catalogue's record does not move while the adaptor lives.
    const VisionDeviceFormat* getFormatInfo() const;
    // Any host thread: the settings lock themselves.
    VisionSettings& settings() { return _settings; }
    // What a listener holds to reach this adaptor. The thread that attaches
    // the listeners (the constructor's); the link is shared safely after.
    VisionAdaptorLink::Shared listenerLink() const { return _listener_link.share(); }

private:
    const DeviceDescription* device() const;
    const char* deviceName() const;
    bool pipelineIsOpen() VISION_EXCLUDES(_driver_section);
    bool openPipeline(const DeviceDescription& stream) VISION_EXCLUDES(_driver_section);
    void useFrameTimestamps(const VisionSettings::Values& settings) VISION_REQUIRES(_driver_section);
    // Tell the user, with no section held.
    void tell(const VisionPipeline::Reports& reports) VISION_EXCLUDES(_driver_section);
    void tell(const VisionAcquisitionThread::Notices& notices, const char* id) VISION_EXCLUDES(_driver_section);
    // The thread's step of a close; false when it did not end.
    bool endThreadOnClose();

    uint32_t _state_timeout_s;
    uint32_t _max_buffers;
    imaqkit::IEnginePropertySet* _engine_props = nullptr;
    const imaqkit::IDeviceInfo* _device_info;
    VisionSettings _settings;
    // What the listeners reach, and the link through which they reach it.
    VisionAdaptorLink::Adaptor _listened;
    VisionAdaptorLink _listener_link;
    VisionAcquisitionFlag _acquisition;
    VisionSection _driver_section;
    VisionPipeline _pipeline VISION_GUARDED_BY(_driver_section);
    std::string _module_address VISION_GUARDED_BY(_driver_section);  // of the open pipeline
    bool _stop_requested;
    VisionFrameFormat _format;
    VisionFrameLoop _frame_loop;
    VisionAcquisitionThread _send_thread;
};

}  // namespace vision
