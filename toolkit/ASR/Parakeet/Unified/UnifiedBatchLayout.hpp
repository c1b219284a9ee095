#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace tessaphone {

/// The offline recognizer's window plan, from the configuration's sample rate and frame size
/// (integer arithmetic, truncating): windows of W = (sampleRate × 15 / frameSamples) × frameSamples
/// samples (239,360 at 16 kHz with 1,280-sample frames: 187 frames, not 240,000), overlapping by
/// O = (min(W / 2, 2 × sampleRate) / frameSamples) × frameSamples (32,000, 2 s) and starting every
/// S = W - O samples (207,360).
struct UnifiedBatchLayout {
    UnifiedConfig config;

    int64_t windowSamples() const;
    int64_t overlapSamples() const;
    int64_t strideSamples() const;

    /// Window starts for `totalSamples` samples: none for no samples; 0 first; then every multiple
    /// of the stride below the end whose window would reach past the previous window's end
    /// (k + O < N). The window at k covers samples k to min(k + W, N) - 1.
    std::vector<int64_t> chunkStarts(int64_t totalSamples) const;
};

}  // namespace tessaphone
