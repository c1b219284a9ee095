/*
 * Builds SortformerConfig values. The full constructor clamps chunkLen, spkcacheLen and the update
 * period into consistent ranges. The size helpers turn model frames into mel frames. Each preset
 * is a function-local static built once by `preset`, which sets only the variant, chunk geometry,
 * FIFO and a fixed cache size, and leaves every other field at its declared default.
 */
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"

#include <algorithm>

namespace tessaphone {

namespace {

using ModelNames::Sortformer::Variant;

// Left context is always 1 and spkcacheLen always 188. The values skip the normalising constructor
// but already satisfy its bounds: for fastV2, max(6, min(40 + 6, 31)) = 31, and for highContext,
// 340 lies within [340, 380].
SortformerConfig preset(Variant variant, int64_t chunkLen, int64_t chunkRightContext, int64_t fifoLen,
                        int64_t updatePeriod) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkLeftContext = 1;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheLen = 188;
    config.spkcacheUpdatePeriod = updatePeriod;
    return config;
}

}  // namespace

SortformerConfig::SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                   ModelNames::Sortformer::ModelPrecision precision, int64_t chunkLen,
                                   int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                                   int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant),
      precision(precision),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate) {
    // chunkLen is clamped first because the update-period bound below uses the clamped value.
    this->chunkLen = std::max<int64_t>(1, chunkLen);
    // The cache must at least hold the reserved silence rows plus one row per slot for 4 slots;
    // the default of 3 silence frames gives a minimum of (3 + 1) × 4 = 16.
    this->spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
    // Example with chunkLen 6 and fifoLen 40: a requested 100 becomes max(6, min(46, 100)) = 46,
    // and a requested 2 becomes 6.
    this->spkcacheUpdatePeriod =
        std::max(this->chunkLen, std::min(fifoLen + this->chunkLen, spkcacheUpdatePeriod));
}

float SortformerConfig::frameDurationSeconds() const {
    // 8 × 160 / 16000 = 0.08 s.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
           static_cast<float>(sampleRate);
}

int64_t SortformerConfig::chunkMelFrames() const {
    // For fastV2, (6 + 1 + 7) × 8 = 112 mel frames.
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

int64_t SortformerConfig::coreFrames() const {
    // For fastV2, 6 × 8 = 48 mel frames.
    return chunkLen * subsamplingFactor;
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    // The variant, precision and thresholds are ignored; only the sizes that shape the model
    // inputs count.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
           spkcacheLen == other.spkcacheLen;
}

const SortformerConfig& SortformerConfig::defaultConfig() {
    return fastV2_1();
}

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

}  // namespace tessaphone
