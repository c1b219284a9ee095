#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaphone {

/// Configuration of the offline diarizer: seven setting groups whose member initialisers are the
/// community presets, plus the flag that exposes the per-window embeddings in the result.
/// Construction never validates; every run calls `validate()` first.
struct OfflineDiarizerConfig {
    /// Whether the embedding stage may reuse the embedding of a similar speaker mask.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        /// The similarity a mask must reach to reuse an earlier embedding (`maskSimilarity` only).
        float threshold = 0;

        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
        static EmbeddingSkipStrategy none() { return {}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Segmentation {
        double windowDurationSeconds = 10.0;
        int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        int64_t batchSize = 32;

        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy{};

        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int64_t> minSpeakers;
        std::optional<int64_t> maxSpeakers;
        std::optional<int64_t> numSpeakers;
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation{};
    Embedding embedding{};
    Clustering clustering{};
    VBx vbx{};
    PostProcessing postProcessing{};
    ZeroVoteReembed zeroVoteReembed{};
    Export exportSettings{};  // `export` is a C++ keyword
    bool exposeChunkEmbeddings = false;

    bool operator==(const OfflineDiarizerConfig&) const = default;

    /// The community presets, no export, chunk embeddings not exposed.
    static OfflineDiarizerConfig defaultConfig() { return {}; }

    /// Builds a configuration from the flat settings; the rest keeps its preset (segmentation batch 32,
    /// no speaker-count constraint, constrained assignment on, zero-vote re-embedding off at 0.4 s,
    /// chunk embeddings not exposed).
    static OfflineDiarizerConfig fromFlatSettings(
        double clusteringThreshold, double Fa, double Fb, double windowDuration,
        int64_t sampleRate, double segmentationStepRatio, int64_t embeddingBatchSize,
        bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
        double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
        float speechOnsetThreshold, float speechOffsetThreshold,
        double segmentationMinDurationOn, double segmentationMinDurationOff,
        int64_t maxVBxIterations, double convergenceTolerance,
        std::optional<std::string> embeddingExportPath);

    /// Window length in samples: duration × rate, truncated toward zero. A product that is not a
    /// number gives 0 and one beyond 2^62 gives 2^62 (validation refuses both), so the value is
    /// always defined.
    int64_t samplesPerWindow() const;
    /// Hop in samples: `stepRatio` × `samplesPerWindow`, truncated toward zero, at least 1.
    int64_t samplesPerStep() const;

    /// Throws the `OfflineDiarizationError` of the first rule that fails; changes nothing.
    void validate() const;

    /// A copy with the speaker bounds set and the exact count cleared.
    OfflineDiarizerConfig withSpeakers(std::optional<int64_t> min, std::optional<int64_t> max) const;
    /// A copy with the exact count set and both bounds cleared.
    OfflineDiarizerConfig withSpeakers(int64_t exactly) const;

    // Flat accessors, each forwarding to one field of a group.
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(int64_t value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(int64_t value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(int64_t value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { exportSettings.embeddingsPath = std::move(value); }
};

}  // namespace tessaphone
