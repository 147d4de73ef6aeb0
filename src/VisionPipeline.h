// One device's GStreamer pipeline to the module: built from the device's
// description, ended in an appsink that fixes the pixel format, brought to
// PLAYING, pulled from by the frame loop and torn down through PAUSED, READY
// and NULL. Everything GStreamer lives here; the adaptor only asks.
//
// One way in, one way out: open() builds a pipeline in a local owner and keeps
// it only once it plays; every pipeline that is not kept, and the one kept
// when close() or the destructor comes, goes through the same teardown. The
// teardown returns within TEARDOWN_BOUND: a pipeline still held by a module
// that answers too slowly then finishes in the background (VisionTeardown.h).
//
// The pipeline tells the host nothing itself. What went wrong comes back as
// reports (kind, message identifier, text) for the caller to tell. It is used
// from host threads (open, close) and, while open, from the acquisition
// thread; the adaptor keeps the two apart (see VisionAdaptor.h).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VisionConstants.h"
#include "VisionGstHolders.h"
#include "VisionNetwork.h"
#include "VisionStreamGuard.h"
#include "VisionTeardown.h"

namespace vision {

class VisionPipeline {
public:
    struct Report {
        enum class Kind { Error, Warning };
        Kind kind;
        const char* identifier;
        std::string text;  // the whole message, not a format
    };
    using Reports = std::vector<Report>;

    // How long a teardown may hold its caller.
    static constexpr std::chrono::milliseconds TEARDOWN_BOUND{1500};
    // How many of a device's teardowns may run on in the background before
    // a reconnection waits for one of them to end.
    static constexpr int MAX_TEARDOWNS_IN_BACKGROUND = 3;

    // `deviceName` is named in the reports and must outlive the pipeline.
    VisionPipeline(const char* deviceName, std::uint32_t stateTimeoutSeconds);
    ~VisionPipeline();
    VisionPipeline(const VisionPipeline&) = delete;
    VisionPipeline& operator=(const VisionPipeline&) = delete;

    bool isOpen() const { return _parts.pipeline != nullptr; }
    // Changes whenever a pipeline starts to play or goes: another value, another pipeline.
    std::uint64_t generation() const { return _generation; }
    // A module that holds every connection in a read leaves each attempt's
    // teardown running on; a reconnection then waits until one has ended,
    // so that threads and pipelines do not pile up for as long as it lasts.
    bool tooManyTeardownsInBackground() const {
        return _teardowns.inBackground() >= MAX_TEARDOWNS_IN_BACKGROUND;
    }

    // How the next open (and every reopen after it) reaches the module.
    void setNetwork(const NetworkOptions& options) { _network = options; }

    // Whether the pipelines of the next opens ask the RTSP source for each
    // buffer's capture time (a reference timestamp, timestamp/x-ntp, from the
    // sender reports); descriptions stay as they are.
    void askForCaptureTimes(bool wanted) { _capture_times = wanted; }

    // Whether the appsink of the next opens holds each sample until the
    // pipeline's clock reaches its time plus the pipeline's latency (some 50
    // ms: the jitterbuffer's 30 and the sink's processing deadline of 20),
    // or hands it on as it arrives (the default).
    void paceFramesByClock(bool paced) { _paced_by_clock = paced; }

    // Parses `description`, ends it in an appsink that takes only
    // `appsinkFormat` and brings it to PLAYING. False, with the reasons in
    // `reports` and no pipeline left behind, when it does not play. A pipeline
    // already open is torn down first.
    bool open(const char* description, const char* appsinkFormat, Reports& reports);
    // Opens again from the description and format of the last open, through
    // the same way in; the wait for PLAYING ends early once `keepWaiting`
    // answers false. False when there was no open before or it does not play.
    bool reopen(Reports& reports, const std::function<bool()>& keepWaiting);
    // Tears the pipeline down: PAUSED, READY, NULL (each failure reported,
    // none skipped), then released. Nothing happens when there is none.
    // When that takes longer than TEARDOWN_BOUND, it finishes in the
    // background and a warning under `identifier` says which module was slow.
    void close(Reports& reports, const char* identifier = CLOSE_DEVICE_ID);

    // Width and height fixed on the appsink's input; 0 where there are none.
    void negotiatedSize(int& width, int& height) const;
    // True after a host's open that played before the stream's first
    // picture came (a module that sends key frames seldom and answers no
    // request for one): the size comes with that picture, and whoever takes
    // it calls sizeArrived().
    bool sizeAwaited() const { return _size_awaited; }
    void sizeArrived() { _size_awaited = false; }
    // RTP packets of the stream that reached the depayloader since the open;
    // they flow while no picture comes yet.
    std::uint64_t packetsArrived() const { return _parts.guard ? _parts.guard->packets() : 0; }
    // At most `maxBuffers` samples queue in the appsink; the oldest go first.
    void limitQueue(std::uint32_t maxBuffers);
    // The next sample, waiting at most `timeout`; null when none came (time-out,
    // end of stream, stopped appsink) or when there is no pipeline.
    SampleRef pullSample(GstClockTime timeout) const;
    // The stream has ended: the appsink has taken its end-of-stream.
    bool isEndOfStream() const;
    // When the newest sample reached the appsink, on the steady clock; the
    // clock's epoch when none has (or there is no pipeline).
    std::chrono::steady_clock::time_point lastSampleArrival() const;
    // What went wrong with the stream since the last call, in GStreamer's
    // words (e.g. "The server closed the connection"); empty when nothing did.
    // The bus keeps only errors and the end of stream, so that a pipeline that
    // runs for hours holds no growing queue of messages.
    std::string takeStreamError();

    // Sets a state, waiting up to the state time-out when the change is
    // asynchronous; true on SUCCESS or NO_PREROLL, otherwise reports why.
    bool changePipelineState(GstElement* element, GstState state, Reports& reports) const;

private:
    // What one open builds; owned by the open until it plays, then kept.
    struct Parts {
        ElementRef pipeline;               // the one reference; dropped only in NULL
        ElementRef appsink;                // our own reference, dropped with the pipeline's
        std::shared_ptr<VisionStreamGuard> guard;  // RTP streams only
        // Written by the appsink's probe, which holds a share of it: a
        // pipeline that ends in the background may still take samples.
        std::shared_ptr<std::atomic<std::int64_t>> lastArrivalNs;
    };
    enum class Wait { Met, Failed, TimedOut, Cut };

    // The open's steps, from the description and format of the last open.
    bool setUp(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const;
    bool parse(Parts& parts, Reports& reports) const;
    void prepareElements(Parts& parts) const;
    bool makeAppsink(Parts& parts, Reports& reports) const;
    bool joinAppsink(Parts& parts, Reports& reports) const;
    bool linkAppsinkToParsedPipeline(Parts& parts, Reports& reports) const;
    bool wrapParsedElementWithAppsink(Parts& parts, Reports& reports) const;
    bool pause(Parts& parts, Reports& reports) const;
    bool play(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const;
    GstStateChangeReturn waitForPlaying(GstElement* pipeline, const std::function<bool()>& keepWaiting) const;
    bool waitForStream(Parts& parts, Reports& reports, const std::function<bool()>& keepWaiting) const;
    Wait waitOnBus(GstBus* bus, gint64 deadlineUs, const std::function<bool()>& keepWaiting,
                   const std::function<bool()>& condition, MessageRef& error) const;
    void reportNothingCame(const Parts& parts, Reports& reports) const;
    void reportBusError(GstElement* pipeline, Reports& reports) const;
    void reportError(GstMessage* message, Reports& reports) const;
    void reportRefusedCredentials(GstObject* source, const std::string& reason, Reports& reports) const;
    // The one way out, for every pipeline this object ever built.
    void tearDown(Parts& parts, Reports& reports, const char* slowIdentifier) const;
    static void bringDown(Parts& parts, const std::string& deviceName, GstClockTime stateTimeoutNs, Reports& reports);
    static bool changeState(GstElement* element, GstState state, const std::string& deviceName,
                            GstClockTime stateTimeoutNs, Reports& reports);
    std::string slowModuleText(GstElement* pipeline) const;
    GstClockTime stateTimeoutNs() const;

    const char* _device_name;
    std::uint32_t _state_timeout_s;
    Parts _parts;
    std::string _description;  // of the last open
    std::string _appsink_format;
    std::uint32_t _max_buffers = 0;  // as limitQueue last set it; kept by a reopen
    NetworkOptions _network;
    bool _size_awaited = false;
    std::uint64_t _generation = 0;
    VisionTeardown::Group _teardowns;
    bool _capture_times = false;  // kept by a reopen
    bool _paced_by_clock = false;  // kept by a reopen
};

}  // namespace vision
