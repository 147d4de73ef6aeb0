// The frame loop: from the pipeline's samples to the host's frames.
#include "VisionFrameLoop.h"

#include <cinttypes>
#include <new>
#include <string>

#include "VisionConstants.h"
#include "VisionDebug.h"
#include "VisionDevices.h"
#include "VisionFrameGeometry.h"
#include "VisionThreadModel.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

namespace {

// A pull waits at most this long, so that a stalled or vanished module never
// keeps a stop waiting for more than about one such wait.
constexpr GstClockTime PULL_TIMEOUT_NS = 100 * GST_MSECOND;

// How long runs of an acquisition that asked the host for a restart wait for
// it (see awaitingRestart), and how often they look.
constexpr std::chrono::seconds RESTART_WAIT{1};
constexpr unsigned RESTART_NAP_MS = 5;

// While the host has nothing pending, the acquisition thread waits for the
// stream's next picture at most this long before it looks at the host again:
// the longest a stop waits for it then.
constexpr std::chrono::milliseconds IDLE_WAIT{50};

// The most samples taken out of the appsink's queue at once to reach its
// newest: what the queue holds, and a few that a fast stream adds meanwhile.
constexpr int MAX_SAMPLES_TAKEN_AT_ONCE = 16;

// A picture that reached the appsink this recently is the stream's current
// one (a frame interval at 30 fps, and a little): a start keeps it.
constexpr std::chrono::milliseconds CURRENT_PICTURE_AGE{40};

}  // namespace

bool sampleSize(GstSample* sample, int& width, int& height) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    return gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height);
}

VisionFrameLoop::VisionFrameLoop(imaqkit::IAdaptor& adaptor, VisionFrameFormat& format,
                                 const imaqkit::IDeviceInfo& device, VisionSection& driverSection,
                                 VisionAcquisitionFlag& acquisition, VisionPipeline& pipeline,
                                 const std::string& moduleAddress)
    : _adaptor(adaptor),
      _format(format),
      _device(device),
      _driver_section(driverSection),
      _acquisition(acquisition),
      _pipeline(pipeline),
      _module_address(moduleAddress) {}

const char* VisionFrameLoop::deviceName() const { return _device.deviceName(); }

VisionFrameLoop::Ending VisionFrameLoop::acquire(std::uint64_t serial) {
    imaqkit::IAdaptorManager* manager = _adaptor.getAdaptorManager();
    if (serial != _serial_begun) {
        _serial_begun = serial;
        if (!restartJustAsked()) dropSamplesFromBefore();
    }
    // A run also ends while the host has nothing pending, e.g. before a manual
    // trigger; the acquisition itself lasts until it is stopped, and frames
    // must flow once the trigger comes.
    sendFrame(serial);
    while (_acquisition.stillActive(serial)) {
        if (_format.takeRestartWanted()) {
            _restart_requested_at = VisionStreamWatch::Clock::now();
            return Ending::RestartWanted;
        }
        if (manager->acquisitionPending())
            sendFrame(serial);
        else
            waitWhileNothingPending();
    }
    return Ending::Ended;
}

// The samples queued when an acquisition begins came before it: the device
// was open, or the host restarted nothing the plug-in asked for. A frame of
// them would show the scene as it was before the start (up to a whole queue
// of pictures ago) and carry a stamp of now. Only the newest may stay, and
// only when it has just come: the stream's current picture, which the first
// run then delivers at once (the first picture of a stream just opened, for
// one). An acquisition that waits for a trigger keeps none: its frames are
// the pictures that come after the trigger.
void VisionFrameLoop::dropSamplesFromBefore() {
    const bool framesPending = _adaptor.getAdaptorManager()->acquisitionPending();
    VisionSectionLock lock(_driver_section);
    const bool newestIsCurrent =
        framesPending && std::chrono::steady_clock::now() - _pipeline.lastSampleArrival() <= CURRENT_PICTURE_AGE;
    SampleRef newest = newestQueued(_pipeline.pullSample(0));
    if (newest && newestIsCurrent) _picture_for_run = std::move(newest);
}

// `first` and what queued after it: the newest; the older ones are dropped.
SampleRef VisionFrameLoop::newestQueued(SampleRef first) {
    SampleRef newest = std::move(first);
    for (int taken = 0; newest && taken < MAX_SAMPLES_TAKEN_AT_ONCE; ++taken) {
        SampleRef newer = _pipeline.pullSample(0);
        if (!newer) break;
        newest = std::move(newer);
    }
    return newest;
}

// The acquisition that follows a restart asked for goes on with the stream's
// samples where the one before left them.
bool VisionFrameLoop::restartJustAsked() const {
    return _restart_requested_at != VisionStreamWatch::Clock::time_point{} &&
           VisionStreamWatch::Clock::now() - _restart_requested_at < RESTART_WAIT;
}

// The host has nothing pending (a manual trigger not yet given, the frames
// of the last one delivered): the thread waits for the stream's next picture
// and then looks at the host. A picture that came while nothing was pending
// is dropped; the one that comes after the host asked for frames is the
// first a run delivers. So a trigger gets the first picture that arrives
// after it, never one the queue held from before, and the thread wakes once
// a picture instead of looking at the host again and again.
void VisionFrameLoop::waitWhileNothingPending() {
    const auto began = std::chrono::steady_clock::now();
    SampleRef picture;
    {
        VisionSectionLock wait(_driver_section);
        // A run of an acquisition that asked for a restart leaves the stream's
        // samples to the acquisition that follows.
        // A thread kept from running meanwhile finds several queued: the
        // newest is the one that may have come after the host asked.
        if (!awaitingRestart()) picture = newestQueued(_pipeline.pullSample(GST_MSECOND * IDLE_WAIT.count()));
    }
    // The host is asked with no section held, as at the start of a cycle.
    if (picture) {
        // Older than this one, and from before the host asked for frames.
        _held_picture.reset();
        _picture_for_run.reset();
        if (_adaptor.getAdaptorManager()->acquisitionPending()) _picture_for_run = std::move(picture);
        return;
    }
    // No picture: the stream ended, the pipeline is down, or a restart is
    // awaited. Each of those returns at once, and the thread must not spin.
    const auto waited = std::chrono::steady_clock::now() - began;
    if (waited < IDLE_WAIT / 2)
        napFor(std::chrono::duration_cast<std::chrono::milliseconds>(IDLE_WAIT - waited).count());
}

void VisionFrameLoop::endAcquisition() {
    _format.takeRestartWanted();  // for the acquisition that is over
    _picture_for_run.reset();
    _frame_reader.releaseBuffer();
    _stream_watch.reset();
    _waiting_for_picture_told = false;
    _recovery.recovered();
    _end_of_stream_cycles = 0;
}

// The frame of the selected format; false, with the acquisition ended and
// the user told, when no frame of that size can be acquired.
bool VisionFrameLoop::runGeometry(FrameGeometry& geometry) {
    const int width = _format.width();
    const int height = _format.height();
    const int bands = _format.bands();
    const DeviceDescription* stream = findDevice(_device.deviceId());
    const int bytesPerSample = stream != nullptr ? stream->bytesPerSample : 1;
    std::uint64_t frameBytes = 0;
    if (!frameSizeBytes(bands, width, height, bytesPerSample == 2, frameBytes)) {
        _acquisition.setActive(false);
        imaqkit::adaptorError(&_adaptor, SEND_FRAME_ID,
                              "[%s]: Cannot acquire frames of width %d, height %d and %d band(s): each must be "
                              "positive and one frame at most %u bytes.",
                              deviceName(), width, height, bands, static_cast<unsigned>(MAX_FRAME_BYTES));
        return false;
    }
    geometry.width = width;
    geometry.height = height;
    geometry.rowBytes = static_cast<std::size_t>(width) * bands * bytesPerSample;
    geometry.frameBytes = frameBytes;
    return true;
}

// One run of the frame loop: for as long as the host has frames pending and
// the acquisition is active, one sample after another becomes a host frame.
// A run that finds nothing pending fits the region and returns.
void VisionFrameLoop::sendFrame(std::uint64_t acquisition) {
    VisionSectionLock run(_driver_section);
    FrameGeometry geometry;
    if (!runGeometry(geometry)) return;
    try {
        // Once per acquisition: later runs find the buffer in place.
        _frame_reader.reserve(geometry.frameBytes);
    } catch (const std::bad_alloc&) {
        _acquisition.setActive(false);
        imaqkit::adaptorError(&_adaptor, BAD_FRAME_ALLOC_ID, "Unable to allocate memory for frame.");
        return;
    }

    // A run belongs to one acquisition (`acquisition`). On the Win32 model a
    // stop and the next start can both fall between two cycles of a run; the
    // new acquisition must begin with a run of its own (its region fitted anew).
    imaqkit::IAdaptorManager* manager = _adaptor.getAdaptorManager();
    Roi roi{0, 0, 0, 0};
    _adaptor.getROI(roi.x, roi.y, roi.width, roi.height);
    roi = clampRoi(roi, geometry.width, geometry.height);
    _adaptor.setROI(roi.x, roi.y, roi.width, roi.height);
    if (!manager->acquisitionPending()) return;

    RunNotices notices;
    _stream_watch.startWaiting(VisionStreamWatch::Clock::now());
    if (!_stream_watch.lost()) _last_picture = VisionStreamWatch::Clock::now();
    // Each cycle holds the section from its enter to its leave, the pull
    // included; between two cycles stopCapture can have it.
    run.leave();
    while (!notices.sizeChanged && manager->acquisitionPending() && _acquisition.isActive(acquisition)) {
        run.enter();
        manager->frameCycleHook();
        if (takeNextSample(geometry, notices)) manager->countFrame();
        run.leave();
    }
}

// One sample to the host; false when none was taken (none came, or it could
// not be read as a frame).
bool VisionFrameLoop::takeNextSample(const FrameGeometry& geometry, RunNotices& notices) {
    if (awaitingRestart()) {
        napFor(RESTART_NAP_MS);
        return false;
    }
    // Bounded: a null result is "no sample" for this cycle, whatever the cause.
    SampleRef sample = takeHeldPicture();
    if (!sample) sample = std::move(_picture_for_run);
    if (!sample) sample = _pipeline.pullSample(PULL_TIMEOUT_NS);
    if (!sample) {
        noteMissingSample();
        return false;
    }
    const VisionStreamWatch::Clock::time_point now = VisionStreamWatch::Clock::now();
    const double missing = _stream_watch.secondsSinceLastSample(now);
    if (_stream_watch.sampleArrived(now) == VisionStreamWatch::Change::Back) {
        imaqkit::adaptorWarn(SEND_FRAME_ID,
                             "[%s]: Frames come from the module at %s again, after %.1f s without frames.",
                             deviceName(), _module_address.c_str(), missing);
    }
    _recovery.recovered();
    _end_of_stream_cycles = 0;
    _last_picture = now;
    _waiting_for_picture_told = false;
    if (_pipeline.sizeAwaited() && firstPictureRestarts(sample, geometry)) {
        notices.sizeChanged = true;
        return false;
    }
    if (sizeChanged(sample.get(), geometry)) {
        notices.sizeChanged = true;
        return false;
    }

    const VisionFrameReader::Outcome outcome = _frame_reader.read(sample.get(), geometry);
    if (outcome != VisionFrameReader::Outcome::Ready) {
        reportUnreadSample(outcome, geometry, notices);
        return false;
    }
    deliverFrame(sample.get(), _frame_reader.image(), geometry, notices);
    _frame_reader.done();
    return true;
}

// True, once the user has been told and the frame format has the new size,
// when the sample's caps give another size than the run's frames. The host
// is asked to restart the acquisition, so that it takes frames of the new
// size; until it does, the runs that follow already deliver them.
bool VisionFrameLoop::sizeChanged(GstSample* sample, const FrameGeometry& geometry) {
    int width = 0;
    int height = 0;
    if (!sampleSize(sample, width, height)) return false;
    if (width == geometry.width && height == geometry.height) return false;
    imaqkit::adaptorWarn(SEND_FRAME_ID,
                         "[%s]: The module changed the frame size from %d x %d to %d x %d; the acquisition restarts "
                         "with frames of the new size.",
                         deviceName(), geometry.width, geometry.height, width, height);
    _format.streamResized(width, height);
    return true;
}

// The first picture of a stream whose open could not record its size: the
// frame format records it now. When the run's frames have another size, the
// acquisition restarts, but nothing is told: nothing changed that the user
// has seen. The picture waits for the run that follows, so that the first
// frame delivered is still the stream's first whole picture.
bool VisionFrameLoop::firstPictureRestarts(SampleRef& sample, const FrameGeometry& geometry) {
    _pipeline.sizeArrived();
    int width = 0;
    int height = 0;
    if (!sampleSize(sample.get(), width, height)) return false;
    GST_INFO("%s: the first picture is %d x %d", deviceName(), width, height);
    if (!_format.firstPictureSized(geometry.width, geometry.height, width, height)) return false;
    _held_picture = std::move(sample);
    _held_picture_pipeline = _pipeline.generation();
    _restart_asked_by = _acquisition.serial();
    _restart_asked_at = VisionStreamWatch::Clock::now();
    return true;
}

// A host that answers a restart from a thread of its own stops this
// acquisition a while later, and until it does, runs of it go on (one that
// answers at once ends it before another run): they must neither take the held
// picture nor pull the samples after it, which belong to the acquisition
// that follows. A host that does not restart gets them after a while.
bool VisionFrameLoop::awaitingRestart() {
    if (!_held_picture || _restart_asked_by == 0) return false;
    if (_acquisition.serial() == _restart_asked_by &&
        VisionStreamWatch::Clock::now() - _restart_asked_at < RESTART_WAIT) {
        return true;
    }
    _restart_asked_by = 0;
    return false;
}

// The picture a restart kept, when the pipeline it came from still runs.
SampleRef VisionFrameLoop::takeHeldPicture() {
    SampleRef held = std::move(_held_picture);
    if (held && _held_picture_pipeline != _pipeline.generation()) held.reset();
    return held;
}

// No sample within the pull's wait: the stream may have failed (the
// pipeline says why), be late, or be lost already and due for another
// attempt. An ended or absent stream returns at once from every pull, so the
// loop then waits as long as a pull would instead of spinning.
void VisionFrameLoop::noteMissingSample() {
    const VisionStreamWatch::Clock::time_point now = VisionStreamWatch::Clock::now();
    const bool ended = _pipeline.isEndOfStream();
    notePacketsWithoutPictures(now);
    if (!_recovery.recovering()) {
        std::string cause = _pipeline.takeStreamError();
        // The error that ended a stream may reach the bus just after its end.
        if (cause.empty() && ended && ++_end_of_stream_cycles >= 2) cause = "the module ended the stream";
        if (!cause.empty()) {
            _stream_watch.streamFailed(now);
            beginRecovery(now, cause);
        } else if (_stream_watch.noSample(now) == VisionStreamWatch::Change::Lost) {
            beginRecovery(now,
                          "no frame came for " + std::to_string(VisionStreamWatch::LOSS_AFTER.count()) + " seconds");
        }
    }
    if (_recovery.attemptDue(now) && !_pipeline.tooManyTeardownsInBackground()) rebuildPipeline(now);
    if (ended || !_pipeline.isOpen()) napFor(PULL_TIMEOUT_NS / GST_MSECOND);
}

// Packets that came since the last look keep the stream alive: a module
// that sends key frames seldom and answers no request for one keeps a
// joining client without a picture for seconds, and so does loss that
// damages every picture. The user hears of it once, after as long as a loss
// would take to be told.
void VisionFrameLoop::notePacketsWithoutPictures(VisionStreamWatch::Clock::time_point now) {
    const std::uint64_t packets = _pipeline.packetsArrived();
    if (packets == _packets_seen) return;
    _packets_seen = packets;
    _stream_watch.dataArrived(now);
    if (_waiting_for_picture_told || _stream_watch.lost() || now - _last_picture < VisionStreamWatch::LOSS_AFTER)
        return;
    _waiting_for_picture_told = true;
    imaqkit::adaptorWarn(SEND_FRAME_ID,
                         "[%s]: The stream from the module at %s flows, but no whole picture came from it for %d "
                         "seconds.",
                         deviceName(), _module_address.c_str(), int(VisionStreamWatch::LOSS_AFTER.count()));
}

void VisionFrameLoop::beginRecovery(VisionStreamWatch::Clock::time_point now, const std::string& cause) {
    imaqkit::adaptorWarn(SEND_FRAME_ID, "[%s]: Lost the stream from the module at %s: %s.", deviceName(),
                         _module_address.c_str(), cause.c_str());
    imaqkit::adaptorWarn(SEND_FRAME_ID, "[%s]: Reconnecting to the module at %s until the acquisition stops.",
                         deviceName(), _module_address.c_str());
    _recovery.lost(now);
}

// Through the same way in as an open; a stop or a close does not wait for
// the attempt's whole wait for PLAYING.
void VisionFrameLoop::rebuildPipeline(VisionStreamWatch::Clock::time_point now) {
    VisionPipeline::Reports reports;
    const std::uint64_t acquisition = _acquisition.serial();
    const bool playing = _pipeline.reopen(reports, [&] { return _acquisition.isActive(acquisition); });
    for (const VisionPipeline::Report& report : reports)
        GST_INFO("%s: attempt %d: %s", deviceName(), _recovery.attempts() + 1, report.text.c_str());
    _end_of_stream_cycles = 0;
    if (playing)
        _recovery.attemptPlayed(VisionStreamWatch::Clock::now(), VisionStreamWatch::LOSS_AFTER);
    else
        _recovery.attemptFailed(now);
}

void VisionFrameLoop::reportUnreadSample(VisionFrameReader::Outcome outcome, const FrameGeometry& geometry,
                                         RunNotices& notices) {
    const std::uint64_t expected = geometry.frameBytes;
    const std::uint64_t got = _frame_reader.sampleBytes();
    switch (outcome) {
        case VisionFrameReader::Outcome::TooShort:
            if (!tellInFull(notices.underflow, "underflow")) break;
            imaqkit::adaptorWarn(SEND_FRAME_ID,
                                 "[%s]: Image buffer underflow: expected frame to be %" PRIu64
                                 " bytes but got "
                                 "only %" PRIu64 " bytes. Make sure frames are correctly encoded.",
                                 deviceName(), expected, got);
            break;
        case VisionFrameReader::Outcome::TooLong:
            if (!tellInFull(notices.overflow, "overflow")) break;
            imaqkit::adaptorWarn(SEND_FRAME_ID,
                                 "[%s]: Image buffer overflow: expected frame to be %" PRIu64 " bytes but got %" PRIu64
                                 " bytes. Make sure frames are correctly encoded.",
                                 deviceName(), expected, got);
            break;
        case VisionFrameReader::Outcome::BadLayout:
            if (!notices.badLayoutTold) {
                notices.badLayoutTold = true;
                imaqkit::adaptorWarn(SEND_FRAME_ID,
                                     "[%s]: A sample's rows do not lie inside its memory as its layout says; such "
                                     "samples are dropped.",
                                     deviceName());
            }
            break;
        case VisionFrameReader::Outcome::Corrupted:
            GST_DEBUG("%s: dropped a sample flagged corrupted", deviceName());
            break;
        default:
            GST_WARNING("%s: dropped a sample that cannot be read (no buffer, or not mappable as laid out)",
                        deviceName());
            break;
    }
}

// True when a warning that may come with every sample is to be told in
// full: the first time in a run. Its repeats are counted and summarised at
// most every few seconds.
bool VisionFrameLoop::tellInFull(VisionRepeatedWarning& warning, const char* what) {
    std::uint64_t repeats = 0;
    switch (warning.occurred(VisionRepeatedWarning::Clock::now(), repeats)) {
        case VisionRepeatedWarning::Action::Tell:
            return true;
        case VisionRepeatedWarning::Action::Summarise:
            imaqkit::adaptorWarn(SEND_FRAME_ID, "[%s]: Image buffer %s: %" PRIu64 " more such samples.",
                                 deviceName(), what, repeats);
            return false;
        case VisionRepeatedWarning::Action::Quiet:
            break;
    }
    return false;
}

// Hands the host a frame of the region of interest, cut from `image` (a
// tight image of the run's size), when the host wants one.
void VisionFrameLoop::deliverFrame(GstSample* sample, const std::uint8_t* image, const FrameGeometry& geometry,
                                   RunNotices& notices) {
    imaqkit::IAdaptorManager* manager = _adaptor.getAdaptorManager();
    if (!manager->frameIsWanted()) return;
    Roi roi{0, 0, 0, 0};
    _adaptor.getROI(roi.x, roi.y, roi.width, roi.height);
    // The user may change the region at any time; the host must never read
    // outside the image.
    const Roi asked = roi;
    roi = clampRoi(roi, geometry.width, geometry.height);
    if (!holdsPixels(roi)) {
        if (!notices.emptyRegionTold) {
            notices.emptyRegionTold = true;
            imaqkit::adaptorWarn(SEND_FRAME_ID,
                                 "[%s]: The region of interest (x %d, y %d, width %d, height %d) holds no pixel of the "
                                 "%d x %d image; no frame is delivered until it does.",
                                 deviceName(), asked.x, asked.y, asked.width, asked.height, geometry.width,
                                 geometry.height);
        }
        return;
    }
    const imaqkit::frametypes::FRAMETYPE frameType = _format.frameType();
    imaqkit::IHostFrame* hostFrame = manager->engine()->newFrame(frameType, roi.width, roi.height);
    if (hostFrame == nullptr) return;
    hostFrame->fillImage(image, geometry.width, geometry.height, roi.x, roi.y);
    hostFrame->stampTime(stampOf(sample));
    manager->engine()->deliverFrame(hostFrame);
}

// The host's clock now, or the frame's capture instant on it; the user
// learns when frames begin to carry capture times.
double VisionFrameLoop::stampOf(GstSample* sample) {
    bool captureTimesStarted = false;
    const double stamp = _stamps.stampFor(sample, imaqkit::getCurrentTime(), captureTimesStarted);
    if (captureTimesStarted) {
        imaqkit::adaptorWarn(SEND_FRAME_ID,
                             "[%s]: From now on frames are stamped with the time the module at %s captured them.",
                             deviceName(), _module_address.c_str());
    }
    return stamp;
}

}  // namespace vision
