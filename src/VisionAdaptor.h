// The adaptor object for one device: settings, pipeline, acquisition thread
// and frame loop.
//
// Threads
// - Host threads call the constructor, the destructor, every imaqkit::IAdaptor
//   operation (openDevice, closeDevice, startCapture, stopCapture, the format
//   and identity queries) and the property listeners. The host serialises
//   them for one acquisition object; nothing here locks against a second
//   control call.
// - The acquisition thread (one per acquisition on the POSIX model, one per
//   open device on the Win32 model; see the thread-model files) runs
//   sendThread and sendFrame and, from there, the host's frame operations and
//   the format queries.
// - GStreamer's streaming threads fill the appsink; they never call in here.
//
// Locks (host critical sections, taken only through scoped holders)
// - _active_section guards _acquisition_active (and the serial number of the
//   acquisition it belongs to) alone, held for one read or write.
// - _driver_section is held by the frame loop while it works a frame, its
//   bounded pull included; stopCapture takes and releases it once to wait for
//   that work.
// - Order: _driver_section, then _active_section; never the other way.
//
// Fields that rely on the host serialising control calls, not on a lock:
// _pipeline (built by openDevice, torn down by closeDevice; the acquisition
// thread pulls from it only between startCapture and stopCapture, and on the
// Win32 model closeDevice ends the thread before the teardown), _send_thread,
// _stop_requested and the settings the listeners write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VisionFrameReader.h"
#include "VisionPipeline.h"
#include "VisionPropListeners.h"
#include "VisionStreamWatch.h"
#include "VisionThreadModel.h"
#include "imaqkit.h"

class VisionDeviceFormat;
namespace vision {
struct DeviceDescription;
}

class VisionAdaptor : public imaqkit::IAdaptor {
public:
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
    void stopAndFreePipeline();
    static void* sendThread(void* adaptor);
    static void sendFrame(VisionAdaptor* adaptor);
    bool isAcquisitionActive() const;
    void setAcquisitionActive(bool active);
    const VisionDeviceFormat* getFormatInfo() const;
    // What a listener holds to reach this adaptor (see VisionAdaptorLink).
    VisionAdaptorLink::Shared listenerLink() const { return _listener_link.share(); }

private:
    friend class VisionPropSetListener;
    friend class VisionPropGetListener;

    using SectionPtr = std::unique_ptr<imaqkit::ICriticalSection>;
    using HolderPtr = std::unique_ptr<imaqkit::IAutoCriticalSection>;

    VisionDeviceFormat* findFormat() const;
    const vision::DeviceDescription* device() const;
    const char* deviceName() const;

    // Thread-model steps of openDevice (after the appsink's queue settings)
    // and closeDevice (before the pipeline is freed); one file per model.
    bool startThreadOnOpen();
    void endThreadOnClose();

    bool recordNegotiatedSize();
    // Which acquisition is the current one: startCapture begins a new one.
    std::uint64_t acquisitionSerial() const;
    bool isAcquisitionActive(std::uint64_t serial) const;

    // Pieces of the frame loop (acquisition thread only).
    struct RunNotices {
        bool emptyRegionTold = false;
    };
    bool runGeometry(vision::FrameGeometry& geometry);
    bool takeNextSample(const vision::FrameGeometry& geometry, RunNotices& notices);
    void reportUnreadSample(VisionFrameReader::Outcome outcome, const vision::FrameGeometry& geometry);
    void deliverFrame(const std::uint8_t* image, const vision::FrameGeometry& geometry, RunNotices& notices);
    // The acquisition thread's last step of an acquisition: frees what it kept.
    void endAcquisition();

    uint32_t _state_timeout_s;
    uint32_t _max_buffers;
    imaqkit::IEnginePropertySet* _engine_props = nullptr;
    const imaqkit::IDeviceInfo* _device_info;
    SectionPtr _driver_section;
    SectionPtr _active_section;
    vision::ThreadHandle _send_thread;
#if defined(VISION_THREAD_MODEL_WIN32)
    DWORD _send_thread_id = 0;
#else
    bool _send_thread_joinable = false;  // a pthread_t has no "none" value of its own
#endif
    const char* _format_name;
    bool _acquisition_active;
    std::uint64_t _acquisition_serial = 0;  // guarded with _acquisition_active
    VisionPipeline _pipeline;               // _gst_pipeline and _appsink, owned
    std::string _ipv4_address;
    int64_t _close_connection_on_stop;
    int64_t _reset_roi_on_resolution_change;
    bool _stop_requested;
    int32_t _last_width = 0;
    int32_t _last_height = 0;
    // The acquisition thread's own, kept for one acquisition (see endAcquisition).
    VisionFrameReader _frame_reader;
    VisionStreamWatch _stream_watch;
    // Goes dead with the adaptor, also when the construction fails after the
    // listeners were attached.
    VisionAdaptorLink _listener_link;
};
