// A plain GStreamer client of the simulated module (not the adaptor): a
// pipeline from a description, started and pulled from its appsink, for the
// tests of what the module sends over real RTSP.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GStreamerEnvironment.h"

namespace testsupport {

// One received frame: its bytes as they came, and what the caps announce.
struct Frame {
    std::vector<uint8_t> bytes;
    std::string format;
    int width = 0, height = 0;
    int fpsNum = 0, fpsDen = 0;
    size_t capsStride = 0;  // row stride GstVideoInfo gives for the caps
    int metaStride = -1;    // row stride of the buffer's GstVideoMeta; -1: no meta
    size_t capsSize = 0;    // frame size GstVideoInfo gives for the caps
    // The buffer's reference time of kind timestamp/x-ntp (nanoseconds since
    // 1900 on the sender's clock), from the sender reports; none before the first.
    GstClockTime ntpReference = GST_CLOCK_TIME_NONE;
    // The stride a receiver must use for these bytes: the meta's, else the caps'.
    size_t stride() const { return metaStride >= 0 ? size_t(metaStride) : capsStride; }
};

// An error or a warning the client's pipeline posted.
struct BusReport {
    bool posted = false;
    GQuark domain = 0;
    int code = 0;
    std::string text;  // the message, then its debug details
};

class RtspClient {
public:
    // The descriptions the adaptor opens, but over TCP only; with
    // `ntpReferences`, rtspsrc adds each buffer's sender time
    // (Frame::ntpReference).
    static std::string colourDescription(const std::string& address, bool ntpReferences = false);
    static std::string depthDescription(const std::string& address, bool ntpReferences = false);
    // Colour as a client that joins a running stream should take it: the
    // depayloader waits for a key frame and asks the sender for one, and the
    // decoder gives no picture it could not decode whole.
    static std::string keyFrameColourDescription(const std::string& address);

    explicit RtspClient(const std::string& description);
    ~RtspClient();
    RtspClient(const RtspClient&) = delete;
    RtspClient& operator=(const RtspClient&) = delete;

    // False on time-out or end of stream.
    bool pull(Frame& frame, GstClockTime timeout = 10 * GST_SECOND);
    // Asks the module for a key frame, as a decoder would, from the end of
    // the pipeline; the RTP session sends it with its next report.
    void askForKeyFrame();
    bool endOfStream() const;
    // Pulls until nothing arrives for `quiet`; returns how many frames came.
    int drain(GstClockTime quiet, Frame& last);

    // The next message of this type (GST_MESSAGE_ERROR or GST_MESSAGE_WARNING)
    // the pipeline posts within `timeout`. Messages of other types are dropped.
    BusReport nextReport(GstMessageType type, GstClockTime timeout);
    // Watches a pad of an element the description named; false when there is
    // no such element or pad. The probe, and with it `data`, lives as long as
    // the pipeline: `release` (when given) frees `data` then.
    bool probe(const std::string& element, const std::string& pad, GstPadProbeType type, GstPadProbeCallback callback,
               gpointer data, GDestroyNotify release = nullptr);

private:
    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
};

// The frame number a depth frame carries in its first sample.
uint16_t depthFrameNumber(const Frame& frame);
// The frame number a colour (RGB) frame carries in its code band.
bool colourFrameNumber(const Frame& frame, uint32_t& number);
// The capture time (microseconds since the Unix epoch) a frame carries; false
// when it has none that reads.
bool depthCaptureTime(const Frame& frame, uint64_t& captureUs);
bool colourCaptureTime(const Frame& frame, uint64_t& captureUs);

}  // namespace testsupport
