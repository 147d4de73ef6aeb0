// A short look at a module's stream through the plug-in's own pipeline for
// the device, ended in an appsink as the plug-in ends it: whether frames
// come over a given transport, and what they are (size, rate, key frames).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "VisionDevices.h"

namespace tools {

enum class Transport { Udp, Tcp };

// What the RTSP source answers a module that asks for credentials with.
struct StreamCredentials {
    std::string userName;  // none sent when empty
    std::string password;
};

struct StreamSample {
    std::string error;                // GStreamer's words when the pipeline failed
    bool refusedCredentials = false;  // the error is the module's 401: credentials wanted or refused
    long frames = 0;                  // samples that reached the appsink
    double firstStamp = 0.0;          // arrival of the first and the last, seconds on the steady clock
    double lastStamp = 0.0;
    double endStamp = 0.0;  // when the watch ended, on the same clock
    double firstFrameAfter = 0.0;  // seconds from the start of the pipeline
    int width = 0;
    int height = 0;
    std::string format;       // of the appsink's caps
    int declaredRateNum = 0;  // the caps' framerate, 0 when not given
    int declaredRateDen = 1;
    long keyFrames = 0;              // depayloaded colour frames that are key frames
    std::vector<long> keyFrameGaps;  // frames from each key frame to the next
    long depayedFrames = 0;
};

// Plays the device's pipeline for `seconds` after its first frame, or until
// `timeout` passes without one or GStreamer reports an error.
StreamSample sampleStream(const vision::DeviceDescription& device, const std::string& address, Transport transport,
                          double seconds, std::chrono::milliseconds timeout, const StreamCredentials& credentials = {});

const char* transportName(Transport transport);

}  // namespace tools
