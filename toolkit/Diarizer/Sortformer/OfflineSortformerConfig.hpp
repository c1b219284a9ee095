#pragma once

#include <cstdint>

#include "toolkit/ModelNames.hpp"

namespace tessaphone {

/// The fixed geometry of the offline Sortformer model (windows of 384 diarizer frames of 0.08 s,
/// four speakers, 128 mel bands) with the two settable values: the bundle's precision and how many
/// diarizer frames consecutive windows share.
struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int64_t windowOutputFrames = 384;
    int64_t subsamplingFactor = 8;
    int64_t numSpeakers = 4;
    int64_t melFeatures = 128;
    int64_t sampleRate = 16000;
    int64_t melWindow = 400;
    int64_t melStride = 160;
    int64_t overlapOutputFrames = 100;

    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, int64_t overlapOutputFrames);

    /// 0.08 s, in single precision.
    float frameDurationSeconds() const;
    /// windowOutputFrames × subsamplingFactor (3072).
    int64_t windowMelFrames() const;

    /// fp16 with an overlap of 100 frames.
    static const OfflineSortformerConfig& offlineV2_1();
};

}  // namespace tessaphone
