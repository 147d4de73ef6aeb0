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
#include <functional>
#include <string>

#include "VisionAcquisitionFlag.h"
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
}  // namespace vision

class VisionFrameLoop {
public:
    // `adaptor` is the host's view of the acquisition object (region, sizes,
    // manager); `pipeline` and `moduleAddress` are the open device's, guarded
    // by `driverSection`. All outlive the loop.
    VisionFrameLoop(imaqkit::IAdaptor& adaptor, const imaqkit::IDeviceInfo& device, VisionSection& driverSection,
                    VisionAcquisitionFlag& acquisition, VisionPipeline& pipeline, const std::string& moduleAddress);
    VisionFrameLoop(const VisionFrameLoop&) = delete;
    VisionFrameLoop& operator=(const VisionFrameLoop&) = delete;

    // Called on the acquisition thread when the stream's frames take another
    // size than the run's; the run ends, and the next one takes the size that
    // the format record then holds.
    using SizeChange = std::function<void(int fromWidth, int fromHeight, int toWidth, int toHeight)>;
    void onSizeChange(SizeChange handler) { _size_change = std::move(handler); }
    // Called on the acquisition thread with the first picture of a stream
    // whose open played before any picture came (the size it records stands
    // until then); true when the acquisition restarts for the picture's size.
    using FirstPictureSize = std::function<bool(int fromWidth, int fromHeight, int toWidth, int toHeight)>;
    void onFirstPictureSize(FirstPictureSize handler) { _first_picture_size = std::move(handler); }

    // What the frames of the connection being opened are stamped with; called
    // by an open, on a host thread.
    void stampFramesWith(VisionFrameStamps::Source source) { _stamps.use(source); }

    // Runs until the acquisition is no longer active, then frees what the
    // acquisition kept.
    void acquire() VISION_EXCLUDES(_driver_section);
    // One run.
    void sendFrame() VISION_EXCLUDES(_driver_section);

private:
    struct RunNotices {
        bool emptyRegionTold = false;
        bool badLayoutTold = false;
        bool sizeChanged = false;  // the run ends
        VisionRepeatedWarning underflow;
        VisionRepeatedWarning overflow;
    };

    bool runGeometry(vision::FrameGeometry& geometry);
    bool sizeChanged(GstSample* sample, const vision::FrameGeometry& geometry) VISION_REQUIRES(_driver_section);
    bool firstPictureRestarts(vision::SampleRef& sample, const vision::FrameGeometry& geometry)
        VISION_REQUIRES(_driver_section);
    vision::SampleRef takeHeldPicture() VISION_REQUIRES(_driver_section);
    bool awaitingRestart();
    void notePacketsWithoutPictures(VisionStreamWatch::Clock::time_point now) VISION_REQUIRES(_driver_section);
    bool takeNextSample(const vision::FrameGeometry& geometry, RunNotices& notices) VISION_REQUIRES(_driver_section);
    void noteMissingSample() VISION_REQUIRES(_driver_section);
    void beginRecovery(VisionStreamWatch::Clock::time_point now, const std::string& cause)
        VISION_REQUIRES(_driver_section);
    void rebuildPipeline(VisionStreamWatch::Clock::time_point now) VISION_REQUIRES(_driver_section);
    void reportUnreadSample(VisionFrameReader::Outcome outcome, const vision::FrameGeometry& geometry,
                            RunNotices& notices);
    bool tellInFull(VisionRepeatedWarning& warning, const char* what);
    void deliverFrame(GstSample* sample, const std::uint8_t* image, const vision::FrameGeometry& geometry,
                      RunNotices& notices) VISION_REQUIRES(_driver_section);
    double stampOf(GstSample* sample) VISION_REQUIRES(_driver_section);
    void endAcquisition();
    const char* deviceName() const;

    imaqkit::IAdaptor& _adaptor;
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
    SizeChange _size_change;
    FirstPictureSize _first_picture_size;
    // The stream's packets, counted where they reach the depayloader, keep it
    // from counting as lost while its pictures are awaited (a key frame).
    std::uint64_t _packets_seen = 0;
    VisionStreamWatch::Clock::time_point _last_picture{};
    bool _waiting_for_picture_told = false;
    // A first picture that waits out the restart it caused (firstPictureRestarts).
    vision::SampleRef _held_picture;
    std::uint64_t _held_picture_pipeline = 0;  // the pipeline's generation it came from
    std::uint64_t _restart_asked_by = 0;       // the acquisition's serial; 0: none waits
    VisionStreamWatch::Clock::time_point _restart_asked_at{};
    int _end_of_stream_cycles = 0;  // cycles that found the stream ended
};
