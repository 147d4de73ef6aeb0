// Waits for what a stream test would otherwise pause for: frames the module
// has sent, and a count that has stopped moving because its stream ran dry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "RtspClient.h"
#include "StreamFixture.h"

namespace testsupport {

// Pulls frames from a depth session of its own on the module at `address`
// until `frames` have come. The module ticks all of its streams together, so
// as many frames have gone to every other session meanwhile.
inline bool waitForModuleFrames(const std::string& address, int frames, milliseconds timeout) {
    RtspClient watcher(RtspClient::depthDescription(address));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Frame frame;
    for (int received = 0; received < frames; ++received) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !watcher.pull(frame, GstClockTime(left.count()))) return false;
    }
    return true;
}

// Waits until `count` has kept one value for `quiet`: what feeds it has
// stopped. False when it still moved after `timeout`.
inline bool waitUntilSteady(const std::function<std::uint64_t()>& count, milliseconds quiet, milliseconds timeout) {
    std::uint64_t last = count();
    auto since = std::chrono::steady_clock::now();
    return waitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            const std::uint64_t value = count();
            if (value != last) {
                last = value;
                since = now;
            }
            return now - since >= quiet;
        },
        timeout);
}

}  // namespace testsupport
