#pragma once

#include <cstdint>
#include <span>

namespace tessaphone {

/// Mono 32-bit float samples that are read range by range, so long
/// recordings need not be held in memory as one array.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    /// Number of samples.
    virtual int64_t sampleCount() const = 0;

    /// Copies up to `count` samples starting at sample `offset` into the
    /// start of `destination`: n = min(count, sampleCount - offset) samples
    /// are written, and the rest of the destination is left as it was (no
    /// zero fill). Nothing is copied when `count` < 1, the source is empty or
    /// `offset` is at or past the end; a negative `offset` counts as 0. At
    /// most destination.size() samples are ever written. Sources of other
    /// kinds may throw; the in-memory and disk-backed sources never do.
    virtual void copySamples(std::span<float> destination, int64_t offset, int64_t count) const = 0;
};

/// The number of samples a copy writes under the rules above, and the
/// clamped offset it starts from.
struct SampleRange {
    int64_t offset = 0;
    int64_t count = 0;

    static SampleRange clamped(int64_t sampleCount, size_t destinationSize, int64_t offset, int64_t count);
};

}  // namespace tessaphone
