/*
 * Builds, sizes and checks offline diarizer configurations. `fromFlatSettings` packs flat
 * arguments into the setting groups. The two sample-count methods turn the window duration into
 * sample counts clamped to 2^62. `validate` checks its rules in a fixed order and throws at the
 * first failure. The `withSpeakers` overloads return copies in which an exact speaker count and a
 * min/max range exclude each other.
 */
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <cmath>

#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace tessaphone {

namespace {

using platform::text::swiftDescription;

// The largest window, in samples, that a configuration may ask for: far beyond any real recording,
// and small enough that the step and every offset built from it stay within 64 bits.
constexpr double maximumWindowSamples = 4611686018427387904.0;  // 2^62

// Shorthand for the `invalidConfiguration` case, which every rule uses except the two batch-size
// rules.
OfflineDiarizationError invalid(std::string text) {
    return OfflineDiarizationError::invalidConfiguration(std::move(text));
}

}  // namespace

OfflineDiarizerConfig OfflineDiarizerConfig::fromFlatSettings(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, int64_t sampleRate,
    double segmentationStepRatio, int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
    double segmentationMinDurationOn, double segmentationMinDurationOff, int64_t maxVBxIterations,
    double convergenceTolerance, std::optional<std::string> embeddingExportPath) {
    // Starting from the presets keeps the speaker counts, `constrainedAssignment`,
    // `zeroVoteReembed` and `exposeChunkEmbeddings` at their defaults.
    OfflineDiarizerConfig config;
    // The aggregate is filled by position in `Segmentation`'s field order (window, rate, minOn,
    // minOff, step, onset, offset, batch), so the flat arguments are reordered here. The batch is
    // always 32.
    config.segmentation = {windowDuration,  sampleRate,           segmentationMinDurationOn,
                           segmentationMinDurationOff, segmentationStepRatio, speechOnsetThreshold,
                           speechOffsetThreshold, 32};
    // The position order is batch, excludeOverlap, minimum duration, skip strategy. Changing the
    // field order in the header would silently swap values.
    config.embedding = {embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy};
    config.clustering.threshold = clusteringThreshold;
    config.clustering.warmStartFa = Fa;
    config.clustering.warmStartFb = Fb;
    config.vbx = {maxVBxIterations, convergenceTolerance};
    config.postProcessing = {minGapDuration, exclusiveSegments};
    config.exportSettings.embeddingsPath = std::move(embeddingExportPath);
    return config;
}

int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    // Example: 10 s × 16000 Hz = 160000 samples, and 0.03125 s × 16000 Hz = 500 samples.
    const double product = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    // Converting NaN to an integer is undefined behaviour, so it maps to 0, which `validate`
    // refuses anyway.
    if (std::isnan(product)) return 0;
    // The clamp comes before the cast because a double beyond the int64 range cannot be converted.
    // 2^62 is exact in a double, so the bound converts precisely.
    if (product >= maximumWindowSamples) return static_cast<int64_t>(maximumWindowSamples);
    if (product <= -maximumWindowSamples) return -static_cast<int64_t>(maximumWindowSamples);
    return static_cast<int64_t>(product);
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const double product = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
    // The negated test also sends NaN, zero and negative products to 1, so the hop is never below
    // one sample. Example: 0.2 × 160000 = 32000, while 0.2 × 4 = 0.8 gives 1.
    if (!(product >= 1.0)) return 1;
    if (product >= maximumWindowSamples) return static_cast<int64_t>(maximumWindowSamples);
    return static_cast<int64_t>(product);
}

void OfflineDiarizerConfig::validate() const {
    const double threshold = clustering.threshold;
    // Each rule is written as a negated range test so that NaN, which fails every comparison, is
    // rejected too.
    if (!(threshold > 0 && threshold <= 2))
        throw invalid("clustering.threshold must be within (0, 2], got " + swiftDescription(threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw invalid("clustering warm-start Fa/Fb must be positive (Fa=" + swiftDescription(clustering.warmStartFa) +
                      ", Fb=" + swiftDescription(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw invalid("segmentation.windowDurationSeconds must be positive, got " +
                      swiftDescription(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) throw invalid("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw invalid("segmentation.stepRatio must be within (0, 1], got " + swiftDescription(segmentation.stepRatio));
    // The window must be formable as a sample count before any stage derives its sizes from it.
    const double windowSamples = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    if (!std::isfinite(windowSamples) || windowSamples >= maximumWindowSamples)
        throw invalid("segmentation window too large");
    // The batch-size rules throw the `invalidBatchSize` kind, not `invalidConfiguration`, so
    // callers can tell them apart by `kind()`.
    if (!(segmentation.batchSize >= 1 && segmentation.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize(
            "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
            swiftDescription(segmentation.batchSize));
    if (!(embedding.batchSize >= 1))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw invalid("maxVBxIterations must be > 0, got " + swiftDescription(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) throw invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        throw invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                      swiftDescription(zeroVoteReembed.minDurationSeconds));
    if (!(segmentation.minDurationOn >= 0)) throw invalid("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) throw invalid("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    // The onset is checked first because the offset rule below uses it as its upper bound.
    if (!(onset >= 0 && onset <= 1))
        throw invalid("speechOnsetThreshold must be within [0, 1], got " + swiftDescription(onset));
    const float offset = segmentation.speechOffsetThreshold;
    // Example: an onset of 0.5 allows an offset from 0 to 0.5, and an offset of 0.6 throws.
    if (!(offset >= 0 && offset <= onset))
        throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + swiftDescription(offset));
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int64_t> min, std::optional<int64_t> max) const {
    // Each overload returns a modified copy, and the receiver is left unchanged.
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    // Clearing the exact count means a later range is not overridden by an earlier
    // `withSpeakers(exactly)`.
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    // Both bounds are cleared, so only the exact count constrains clustering.
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

}  // namespace tessaphone
