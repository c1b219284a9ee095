/*
 * Copies a clamped range of the stored samples into the caller's span, and does nothing when the
 * clamped range is empty.
 */
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

#include <cstring>

namespace tessaphone {

void ArrayAudioSampleSource::copySamples(std::span<float> destination, int64_t offset, int64_t count) const {
    const SampleRange range = SampleRange::clamped(sampleCount(), destination.size(), offset, count);
    if (range.count == 0) return;
    // memmove stays well defined even if the destination overlaps the stored samples.
    std::memmove(destination.data(), samples.data() + range.offset,
                 static_cast<size_t>(range.count) * sizeof(float));
}

}  // namespace tessaphone
