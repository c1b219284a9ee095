/*
 * Derives the offline recognizer's frame-aligned window, overlap and stride sizes from the
 * configuration and lists the window start offsets for a clip.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

namespace tessaphone {

int64_t UnifiedBatchLayout::windowSamples() const {
    return (config.sampleRate() * 15 / config.frameSamples()) * config.frameSamples();
}

int64_t UnifiedBatchLayout::overlapSamples() const {
    const int64_t w = windowSamples();
    return (std::min(w / 2, 2 * config.sampleRate()) / config.frameSamples()) * config.frameSamples();
}

int64_t UnifiedBatchLayout::strideSamples() const {
    return windowSamples() - overlapSamples();
}

std::vector<int64_t> UnifiedBatchLayout::chunkStarts(int64_t totalSamples) const {
    std::vector<int64_t> starts;
    if (totalSamples < 1) return starts;
    starts.push_back(0);
    const int64_t stride = strideSamples();
    const int64_t overlap = overlapSamples();
    // A clip no longer than one stride, e.g. 200,000 samples, gets only the window at 0.
    if (stride <= 0 || stride >= totalSamples) return starts;
    for (int64_t k = stride; k < totalSamples; k += stride) {
        // For 220,000 samples, 207,360 + 32,000 is not below 220,000, so no second window is added
        // and the window at 0 covers the whole clip.
        if (k + overlap < totalSamples) starts.push_back(k);
    }
    return starts;
}

}  // namespace tessaphone
