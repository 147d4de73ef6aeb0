#include "VisionFrameStamps.h"

#include "VisionDebug.h"

namespace vision {

#define GST_CAT_DEFAULT vision_debug

double captureInstantOnHostClock(GstClockTime captureNtp, double hostNow, std::int64_t wallNowUs) {
    // In signed nanoseconds since 1970: a module clock a little ahead of the
    // host's gives a negative age, which is what it is.
    const std::int64_t captureNs =
        static_cast<std::int64_t>(captureNtp) - static_cast<std::int64_t>(NTP_TO_UNIX_SECONDS * GST_SECOND);
    const std::int64_t ageNs = wallNowUs * 1000 - captureNs;
    return hostNow - static_cast<double>(ageNs) / 1e9;
}

double VisionFrameStamps::stampFor(GstSample* sample, double hostNow, bool& started) {
    started = false;
    if (_source != Source::Capture) return hostNow;
    const GstClockTime captured = captureTimeOf(sample != nullptr ? gst_sample_get_buffer(sample) : nullptr);
    if (!GST_CLOCK_TIME_IS_VALID(captured)) {
        if (_capture_times_flow) GST_INFO("a frame without capture time: stamped at delivery until the next report");
        _capture_times_flow = false;
        return hostNow;
    }
    started = !_capture_times_flow;
    _capture_times_flow = true;
    return captureInstantOnHostClock(captured, hostNow, g_get_real_time());
}

}  // namespace vision
