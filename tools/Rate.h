// Frames per second, computed one way wherever a tool prints it: the number
// of frame intervals over the span of the frames' time stamps.
#pragma once

namespace tools {

// False (no figure) with fewer than two frames or a span that is not positive.
inline bool framesPerSecond(long frames, double firstStamp, double lastStamp, double& rate) {
    const double span = lastStamp - firstStamp;
    if (frames < 2 || !(span > 0.0)) return false;
    rate = double(frames - 1) / span;
    return true;
}

}  // namespace tools
