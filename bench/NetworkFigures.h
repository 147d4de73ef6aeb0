// Figures of a real network's two troubles, read from consumers' reports of
// a colour stream checked frame by frame (their "whole" lines): how long a
// join waits for its first whole picture, and what loss lets through.
#pragma once

#include <vector>

#include "ConsumerReport.h"

namespace bench {

// Seconds from the start of the open to the first frame whose content is
// whole; -1 when no whole frame came.
double firstWholeSeconds(const ConsumerReport& report);

// A consumer's frames under loss. A frame is damaged when its content check
// fails, stale when it is whole but its number is not newer than that of the
// newest whole frame before it, intact otherwise.
struct LossCounts {
    long delivered = 0, intact = 0, damaged = 0, stale = 0;
    long sent = 0;  // frame numbers from its first to its last whole frame
};

LossCounts countLoss(const ConsumerReport& report);

}  // namespace bench
