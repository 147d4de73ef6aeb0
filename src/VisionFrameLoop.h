// The frame loop: what the acquisition thread does while an acquisition is
// active. One run (sendFrame) fits the host's region of interest into the
// frame and then, for as long as the host has frames pending, pulls one sample
// after another from the pipeline, reads it as a frame and hands the host a
// frame of the region; acquire() runs one run after another until the
// acquisition ends, and waits cheaply between them.
//
// It runs on the acquisition thread only. The driver section is held while
// a run sets up and for each frame cycle, and left between two cycles, so
// that stopCapture, which takes it once, waits for the sample being worked
// and no longer.
#pragma once

#include <cstdint>
#include <string>

#include "VisionAcquisitionFlag.h"
#include "VisionFrameFormat.h"
#include "VisionFrameReader.h"
#include "VisionFrameStamps.h"
#include "VisionPipeline.h"
#include "VisionRepeatedWarning.h"
#include "VisionSection.h"
#include "VisionStreamRecovery.h"
#include "VisionStreamWatch.h"
#include "VisionThreadSafety.h"
#include "imaqkit.h"

namespace vision {

// Width and height of a sample's caps; false when it has none.
bool sampleSize(GstSample* sample, int& width, int& height);

class VisionFrameLoop {
public:
    // `adaptor` is the host's view of the acquisition object (region,
    // manager); `format` gives the frame's size and takes the stream's news
    // of it; `pipeline` and `moduleAddress` are the open device's, guarded by
    // `driverSection`. All outlive the loop.
    VisionFrameLoop(imaqkit::IAdaptor& adaptor, VisionFrameFormat& format, const imaqkit::IDeviceInfo& device,
                    VisionSection& driverSection, VisionAcquisitionFlag& acquisition, VisionPipeline& pipeline,
                    const std::string& moduleAddress);
    VisionFrameLoop(const VisionFrameLoop&) = delete;
    VisionFrameLoop& operator=(const VisionFrameLoop&) = delete;

    // What the frames of the connection being opened are stamped with; called
    // by an open, on a host thread.
    void stampFramesWith(VisionFrameStamps::Source source) { _stamps.use(source); }

    enum class Ending {
        Ended,          // the acquisition is no longer active
        RestartWanted,  // the frame format wants the host to restart it (see VisionFrameFormat)
    };
    // Runs the acquisition `serial` (VisionAcquisitionFlag) until it is no
    // longer active or a run found a restart wanted; nothing is held when it
    // returns.
    Ending acquire(std::uint64_t serial) VISION_EXCLUDES(_driver_section);
    // Frees what the acquisition kept, once it is over.
    void endAcquisition();
    // One run.
    void sendFrame(std::uint64_t serial) VISION_EXCLUDES(_driver_section);

private:
    struct RunNotices {
        bool emptyRegionTold = false;
        bool badLayoutTold = false;
        bool sizeChanged = false;  // the run ends
        VisionRepeatedWarning underflow;
        VisionRepeatedWarning overflow;
    };

    void dropSamplesFromBefore() VISION_EXCLUDES(_driver_section);
    SampleRef newestQueued(SampleRef first) VISION_REQUIRES(_driver_section);
    bool restartJustAsked() const;
    void waitWhileNothingPending() VISION_EXCLUDES(_driver_section);
    bool runGeometry(FrameGeometry& geometry);
    bool sizeChanged(GstSample* sample, const FrameGeometry& geometry) VISION_REQUIRES(_driver_section);
    bool firstPictureRestarts(SampleRef& sample, const FrameGeometry& geometry)
        VISION_REQUIRES(_driver_section);
    SampleRef takeHeldPicture() VISION_REQUIRES(_driver_section);
    bool awaitingRestart();
    void notePacketsWithoutPictures(VisionStreamWatch::Clock::time_point now) VISION_REQUIRES(_driver_section);
    bool takeNextSample(const FrameGeometry& geometry, RunNotices& notices) VISION_REQUIRES(_driver_section);
    void noteMissingSample() VISION_REQUIRES(_driver_section);
    void beginRecovery(VisionStreamWatch::Clock::time_point now, const std::string& cause)
        VISION_REQUIRES(_driver_section);
    void rebuildPipeline(VisionStreamWatch::Clock::time_point now) VISION_REQUIRES(_driver_section);
    void reportUnreadSample(VisionFrameReader::Outcome outcome, const FrameGeometry& geometry,
                            RunNotices& notices);
    bool tellInFull(VisionRepeatedWarning& warning, const char* what);
    void deliverFrame(GstSample* sample, const std::uint8_t* image, const FrameGeometry& geometry,
                      RunNotices& notices) VISION_REQUIRES(_driver_section);
    double stampOf(GstSample* sample) VISION_REQUIRES(_driver_section);
    const char* deviceName() const;

    imaqkit::IAdaptor& _adaptor;
    VisionFrameFormat& _format;
    const imaqkit::IDeviceInfo& _device;
    VisionSection& _driver_section;
    VisionAcquisitionFlag& _acquisition;
    VisionPipeline& _pipeline VISION_GUARDED_BY(_driver_section);
    const std::string& _module_address VISION_GUARDED_BY(_driver_section);
    VisionFrameStamps _stamps;
    // Kept for one acquisition (see endAcquisition).
    VisionFrameReader _frame_reader;
    VisionStreamWatch _stream_watch;
    VisionStreamRecovery _recovery;
    // The stream's packets, counted where they reach the depayloader, keep it
    // from counting as lost while its pictures are awaited (a key frame).
    std::uint64_t _packets_seen = 0;
    VisionStreamWatch::Clock::time_point _last_picture{};
    bool _waiting_for_picture_told = false;
    // A first picture that waits out the restart it caused (firstPictureRestarts).
    SampleRef _held_picture;
    std::uint64_t _held_picture_pipeline = 0;  // the pipeline's generation it came from
    std::uint64_t _restart_asked_by = 0;       // the acquisition's serial; 0: none waits
    VisionStreamWatch::Clock::time_point _restart_asked_at{};
    int _end_of_stream_cycles = 0;  // cycles that found the stream ended
    // A picture taken from the appsink before the run that delivers it: the
    // first that came after the host asked for frames while the thread waited
    // (waitWhileNothingPending), or the stream's current one at the start
    // (dropSamplesFromBefore). The next run's first.
    SampleRef _picture_for_run;
    std::uint64_t _serial_begun = 0;  // the acquisition whose samples from before are dropped
    VisionStreamWatch::Clock::time_point _restart_requested_at{};
};

}  // namespace vision
