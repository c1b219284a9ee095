#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/ModelNames.hpp"

namespace tessaphone {

/// The Sortformer streaming diarizer's settings: which published bundle they match, the chunk
/// geometry (in model frames of 8 mel frames, 0.08 s), the sizes of the speaker cache and the FIFO,
/// the front end's fixed values and the thresholds of the cache compression. The eight presets
/// match the published model variants; each is made once on first use and shared by the whole
/// process (they are stored values and do not pass through the normalising constructor).
///
/// Fields marked "fixed" always hold the value given here; the others may be changed after
/// construction, without the constructor's normalisation being applied again.
struct SortformerConfig {
    /// The published bundle this configuration matches; nothing for a custom configuration.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    /// Which build of the bundle to fetch.
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    /// Speaker slots of the model (fixed: 4).
    int64_t numSpeakers = 4;
    /// Width of one chunk embedding frame and of every cache and FIFO row (fixed: 512).
    int64_t preEncoderDims = 512;
    /// Mel frames per model frame (fixed: 8).
    int64_t subsamplingFactor = 8;
    /// Model frames decided per chunk (the chunk's core).
    int64_t chunkLen = 0;
    /// Model frames of left context before the core.
    int64_t chunkLeftContext = 0;
    /// Model frames of right context (look-ahead) after the core.
    int64_t chunkRightContext = 0;
    /// FIFO capacity in model frames.
    int64_t fifoLen = 0;
    /// Speaker-cache capacity in model frames.
    int64_t spkcacheLen = 0;
    /// Least number of frames moved from the FIFO into the cache at once.
    int64_t spkcacheUpdatePeriod = 0;
    /// Rows per speaker that a compressed cache reserves for silence.
    int64_t spkcacheSilFramesPerSpk = 3;
    /// Prints a summary line after whole-recording processing.
    bool debugMode = false;
    /// Fixed: 16000.
    int64_t sampleRate = 16000;
    /// Analysis window in samples (fixed: 400).
    int64_t melWindow = 400;
    /// Hop between mel frames in samples (fixed: 160).
    int64_t melStride = 160;
    /// Mel bands per frame (fixed: 128).
    int64_t melFeatures = 128;
    /// A frame counts as silence when the sum of its speaker probabilities is below this.
    float silenceThreshold = 0.2f;
    /// Lower bound of probabilities and their complements before logarithms in cache scoring.
    float predScoreThreshold = 0.25f;
    /// Score bonus of the newest cache candidates.
    float scoresBoostLatest = 0.05f;
    /// Share of a speaker's cache slots that receive the strong boost.
    float strongBoostRate = 0.75f;
    /// Share that receives the weak boost.
    float weakBoostRate = 1.5f;
    /// Share of a speaker's cache slots that must hold positive scores before its non-positive
    /// frames are excluded.
    float minPosScoresRate = 0.5f;
    /// The index that marks an empty slot during cache selection (fixed: 99999).
    int64_t maxIndex = 99999;

    /// A configuration with every value unset (zero sizes); use a preset or the full constructor.
    SortformerConfig() = default;

    /// Every value given; the fixed fields take their values. Normalises, in this order:
    /// chunkLen to at least 1; spkcacheLen to at least (spkcacheSilFramesPerSpk + 1) × 4;
    /// spkcacheUpdatePeriod to max(chunkLen, min(fifoLen + chunkLen, spkcacheUpdatePeriod)).
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, int64_t chunkLen,
                     int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                     int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

    /// subsamplingFactor × melStride / sampleRate in single precision (0.08 s).
    float frameDurationSeconds() const;
    /// Mel frames of a full chunk input: (chunkLen + both contexts) × subsamplingFactor.
    int64_t chunkMelFrames() const;
    /// Mel frames of a chunk's core: chunkLen × subsamplingFactor.
    int64_t coreFrames() const;
    /// Same chunkMelFrames, fifoLen and spkcacheLen (the sizes that fix the model's input shapes).
    bool isCompatible(const SortformerConfig& other) const;

    /// The `fastV2_1` values (`default` in the published interface).
    static const SortformerConfig& defaultConfig();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace tessaphone
