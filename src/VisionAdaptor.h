// The adaptor object for one device: settings, pipeline, acquisition thread
// and frame loop.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "VisionThreadModel.h"
#include "imaqkit.h"

class VisionDeviceFormat;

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
    bool changePipelineState(GstElement* element, GstState state);
    void stopAndFreePipeline();
    static void* sendThread(void* adaptor);
    static void sendFrame(VisionAdaptor* adaptor);
    bool isAcquisitionActive() const;
    void setAcquisitionActive(bool active);
    const VisionDeviceFormat* getFormatInfo() const;

private:
    friend class VisionPropSetListener;
    friend class VisionPropGetListener;

    VisionDeviceFormat* findFormat() const;
    const char* deviceName() const;

    // Thread-model steps of openDevice (after the appsink's queue settings)
    // and closeDevice (before the pipeline is freed); one file per model.
    bool startThreadOnOpen();
    void endThreadOnClose();

    // Pieces of openDevice and sendFrame.
    GstClockTime stateTimeoutNs() const;
    bool buildPipeline(const char* description, int deviceId);
    bool linkAppsinkToParsedPipeline();
    bool wrapParsedElementWithAppsink();
    bool bringPipelineToPlaying();
    bool recordNegotiatedSize();
    void warnAboutBusError();
    void releaseFailedPipeline();
    bool copyNextSample(std::uint8_t* frame, std::uint64_t frameBytes);
    void deliverFrame(const std::uint8_t* frame, int imageWidth, int imageHeight);

    static const char* const _pipelines_description[2];

    uint32_t _state_timeout_s;
    uint32_t _max_buffers;
    imaqkit::IEnginePropertySet* _engine_props = nullptr;
    const imaqkit::IDeviceInfo* _device_info;
    imaqkit::ICriticalSection* _driver_section = nullptr;
    imaqkit::ICriticalSection* _active_section = nullptr;
    vision::ThreadHandle _send_thread;
#if defined(VISION_THREAD_MODEL_WIN32)
    DWORD _send_thread_id = 0;
#else
    bool _send_thread_joinable = false;  // a pthread_t has no "none" value of its own
#endif
    const char* _format_name;
    bool _acquisition_active;
    GstElement* _gst_pipeline = nullptr;
    GstElement* _appsink = nullptr;
    std::string _ipv4_address;
    int64_t _close_connection_on_stop;
    int64_t _reset_roi_on_resolution_change;
    bool _stop_requested;
    int32_t _last_width = 0;
    int32_t _last_height = 0;
};
