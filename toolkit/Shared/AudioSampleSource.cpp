/*
 * Clamps a requested copy to the source's bounds and the destination's size, and returns an empty
 * range when nothing can be copied.
 */
#include "toolkit/Shared/AudioSampleSource.hpp"

#include <algorithm>

namespace tessaphone {

SampleRange SampleRange::clamped(int64_t sampleCount, size_t destinationSize, int64_t offset, int64_t count) {
    if (count < 1 || sampleCount <= 0) return {};
    offset = std::max<int64_t>(offset, 0);
    if (offset >= sampleCount) return {};
    // E.g. 100 samples, offset 90, count 50, destination 8: min(50, 10, 8) gives {90, 8}.
    const int64_t n = std::min({count, sampleCount - offset, static_cast<int64_t>(destinationSize)});
    return {offset, n};
}

}  // namespace tessaphone
