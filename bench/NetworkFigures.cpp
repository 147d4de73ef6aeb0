/*
 * Reads join time and loss from one consumer's checked frames. Frame numbers wrap, so countLoss
 * first carries each one onto an unbroken line, relative to the newest whole frame so far.
 */
#include "NetworkFigures.h"

#include <algorithm>

namespace bench {

namespace {

constexpr long NUMBER_RANGE = 65536;  // the module draws numbers modulo this

// `number` unwrapped onto the line of `previous`, the nearest of its aliases.
long unwrap(long number, long previous) {
    // From 65535 to 2 the remainder -65533 becomes a step of 3, giving 65538; from 2 to 65535 the
    // step becomes -3, giving -1.
    long step = (number - previous) % NUMBER_RANGE;
    if (step < 0) step += NUMBER_RANGE;
    if (step > NUMBER_RANGE / 2) step -= NUMBER_RANGE;
    return previous + step;
}

}  // namespace

double firstWholeSeconds(const ConsumerReport& report) {
    if (report.openAt < 0) return -1.0;
    for (const FrameLine& frame : report.frames)
        if (frame.whole == 1) return frame.arrival - report.openAt;
    return -1.0;
}

LossCounts countLoss(const ConsumerReport& report) {
    LossCounts counts;
    bool seen = false;
    long newest = 0, first = 0, last = 0;
    for (const FrameLine& frame : report.frames) {
        ++counts.delivered;
        // A frame that was not checked, its whole still -1, counts here too.
        if (frame.whole != 1 || frame.number < 0) {
            ++counts.damaged;
            continue;
        }
        const long number = seen ? unwrap(frame.number, newest) : frame.number;
        if (!seen) first = number;
        if (seen && number <= newest) {
            ++counts.stale;
        } else {
            ++counts.intact;
            newest = number;
        }
        last = seen ? std::max(last, number) : number;
        seen = true;
    }
    counts.sent = seen ? last - first + 1 : 0;
    return counts;
}

}  // namespace bench
