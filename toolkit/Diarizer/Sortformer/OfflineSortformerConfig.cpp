/*
 * Out-of-line members of the offline Sortformer geometry, which derive frame timing and window
 * length from the fixed fields.
 */
#include "toolkit/Diarizer/Sortformer/OfflineSortformerConfig.hpp"

namespace tessaphone {

OfflineSortformerConfig::OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision,
                                                 int64_t overlapOutputFrames)
    : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

float OfflineSortformerConfig::frameDurationSeconds() const {
    // 8 × 160 / 16000 = 0.08 s per diarizer frame, that is, eight mel hops of 10 ms each.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
           static_cast<float>(sampleRate);
}

int64_t OfflineSortformerConfig::windowMelFrames() const {
    return windowOutputFrames * subsamplingFactor;
}

const OfflineSortformerConfig& OfflineSortformerConfig::offlineV2_1() {
    // A function-local static, built once on the first call and shared by every caller.
    static const OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, 100);
    return config;
}

}  // namespace tessaphone
