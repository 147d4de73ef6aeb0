// One device's GStreamer pipeline to the module: built from the device's
// description, ended in an appsink that fixes the pixel format, brought to
// PLAYING, pulled from by the frame loop and torn down through PAUSED, READY
// and NULL. Everything GStreamer lives here; the adaptor only asks.
//
// The pipeline knows nothing of the adaptor: it is given the device name its
// messages carry, the host object its errors concern, and the state time-out.
// It is used from host threads (open, close) and, while open, from the
// acquisition thread (pull); the adaptor keeps the two apart (see
// VisionAdaptor.h).
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "VisionGstHolders.h"
#include "imaqkit.h"

class VisionPipeline {
public:
    // `reporter` is the first argument of the host's error function; `deviceName`
    // is named in warnings. Both stay valid for the pipeline object's lifetime.
    VisionPipeline(imaqkit::IAdaptor* reporter, const char* deviceName, std::uint32_t stateTimeoutSeconds);
    ~VisionPipeline();
    VisionPipeline(const VisionPipeline&) = delete;
    VisionPipeline& operator=(const VisionPipeline&) = delete;

    bool isOpen() const { return _gst_pipeline != nullptr; }

    // Steps of an open. Each reports its failure, leaves no pipeline behind and
    // returns false.
    bool build(const char* description, const char* appsinkFormat);
    bool play();
    // Width and height fixed on the appsink's input; 0 where there are none.
    void negotiatedSize(int& width, int& height) const;
    // At most `maxBuffers` samples queue in the appsink; the oldest go first.
    void limitQueue(std::uint32_t maxBuffers);

    // Sets a state, waiting up to the state time-out when the change is
    // asynchronous; true on SUCCESS or NO_PREROLL, otherwise warns.
    bool changePipelineState(GstElement* element, GstState state);
    // PAUSED, READY, NULL (each warned about on failure, none skipped), then
    // the pipeline is released. Nothing happens when there is none.
    void stopAndFreePipeline();

    // The next sample, waiting at most `timeout`; null when none came (time-out,
    // end of stream, stopped appsink) or when there is no pipeline.
    vision::SampleRef pullSample(GstClockTime timeout) const;

private:
    void deliverOnlyCompletePictures();
    bool linkAppsinkToParsedPipeline();
    bool wrapParsedElementWithAppsink();
    void warnAboutBusError() const;
    void releaseFailedPipeline();
    void release();
    GstClockTime stateTimeoutNs() const;

    imaqkit::IAdaptor* _reporter;
    const char* _device_name;
    std::uint32_t _state_timeout_s;
    vision::ElementRef _gst_pipeline;  // the one reference; dropped only in NULL
    vision::ElementRef _appsink;       // our own reference, dropped with the pipeline's
};
