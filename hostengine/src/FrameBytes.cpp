/*
 * Compares frame storage with a plain byte vector, whichever side each stands on. One overload
 * does the comparison and the others forward to it, so equality and inequality cannot disagree.
 */
#include <algorithm>

#include "standin/Host.h"

namespace standin {

bool operator==(const FrameBytes& frameBytes, const std::vector<std::uint8_t>& bytes) {
    // The sizes must be compared first: std::equal reads as many bytes from `bytes` as the frame
    // holds and would run past a shorter vector.
    return frameBytes.size() == bytes.size() && std::equal(frameBytes.begin(), frameBytes.end(), bytes.begin());
}

bool operator==(const std::vector<std::uint8_t>& bytes, const FrameBytes& frameBytes) { return frameBytes == bytes; }

bool operator!=(const FrameBytes& frameBytes, const std::vector<std::uint8_t>& bytes) { return !(frameBytes == bytes); }

bool operator!=(const std::vector<std::uint8_t>& bytes, const FrameBytes& frameBytes) { return !(frameBytes == bytes); }

}  // namespace standin
