#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Channel.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArrayConstraint.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "toolkit/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "toolkit/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "toolkit/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// One window waiting in (or taken from) a filter-bank batch.
struct OfflineChunkBatchInfo {
    int64_t chunkIndex = 0;
    /// Already resolved: finite.
    double chunkOffsetSeconds = 0;
    /// Already resolved: seconds per segmentation frame.
    double frameDuration = 0;
    /// Frames × local speakers.
    std::vector<std::vector<float>> speakerWeights;
};

/// The last mask and embedding computed for a local speaker index (mask-similarity skipping).
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

/// Counters and phase durations (milliseconds) of one extraction call.
struct OfflineEmbeddingStats {
    int64_t fbankWindows = 0;
    int64_t fbankBatches = 0;
    int64_t maskEvaluations = 0;
    int64_t validMasks = 0;
    int64_t emptyMasks = 0;
    int64_t fallbackMasks = 0;
    int64_t skipped = 0;
    int64_t pldaBatches = 0;
    int64_t pldaRows = 0;
    double activeFrameSum = 0;
    double fbankTotal = 0;
    double maskPrepTotal = 0;
    double resampleTotal = 0;
    double embeddingTotal = 0;
    double pldaTotal = 0;
};

/// The working state of one extraction call.
struct OfflineEmbeddingAccumulator {
    std::vector<TimedEmbedding> result;
    std::vector<std::vector<float>> pendingEmbeddings;
    /// Accepted embeddings waiting for their PLDA batch (no projection yet).
    std::vector<TimedEmbedding> pending;
    int64_t pldaBatchSize = 1;
    std::map<int64_t, CachedSpeakerEmbedding> cache;
    OfflineDiarizerConfig::EmbeddingSkipStrategy skipStrategy;
    OfflineEmbeddingStats stats;
};

/// Turns the offline segmentation into speaker embeddings: per window the "FBank" model's features
/// ("audio" [1, 1, W] -> "fbank_features" [1, 1, bins, frames], recentred on the window's signal
/// frames), per usable local speaker one "Embedding" run ("fbank_features" + "weights" [1, 589] ->
/// "embedding", 256 values) with the speaker's frame mask as weights, and in batches the PLDA vectors.
/// A value: copies share the models and the memory optimizer, so one extractor runs one extraction at
/// a time. Logs to "OfflineEmbedding"; every extraction that read a window writes one "[Profiling] "
/// timing line to standard error.
///
/// Decisions others rely on:
///   - Construction checks the models' features and throws `modelNotLoaded` with the check's message
///     (after logging it at error level) when one is missing.
///   - Replayed segmentations (`extractEmbeddings(audio:segmentation:)`) may come from a caller: rows
///     of `speakerWeights` shorter than the first read their missing cells as 0; a minimum segment
///     duration too large for an integer frame count saturates at F + 1 frames (so the full mask is
///     chosen); a window start is clamped to the recording in floating point before it is converted.
class OfflineEmbeddingExtractor {
public:
    using ChunkStream = platform::concurrency::Channel<SegmentationChunk>;

    std::shared_ptr<platform::ml::MLModel> fbankModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    std::optional<PLDATransform> pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    std::vector<int64_t> fbankInputShape;
    std::vector<int64_t> weightInputShape;
    int64_t audioSampleCount = 1;
    int64_t weightFrameCount = 1;
    int64_t modelBatchLimit = 1;
    std::string embeddingOutputName = "embedding";

    OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                              std::shared_ptr<platform::ml::MLModel> embeddingModel,
                              std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

    /// The embedding stage over a stream of segmentation windows (consumed as they arrive, until the
    /// stream finishes): the recording's timed embeddings, by window in stream order, then by local
    /// speaker. The stream's error passes through; `token` is checked as each window arrives and by
    /// the PLDA transform between its slices.
    std::vector<TimedEmbedding> extractEmbeddings(
        const AudioSampleSource& audioSource, ChunkStream& segmentationStream,
        const platform::concurrency::CancellationToken& token = {}) const;
    /// The same over a finished segmentation, replayed window by window (windows without log-probabilities
    /// are left out).
    std::vector<TimedEmbedding> extractEmbeddings(
        const AudioSampleSource& audioSource, const SegmentationOutput& segmentation,
        const platform::concurrency::CancellationToken& token = {}) const;
    /// The same over whole-recording samples.
    std::vector<TimedEmbedding> extractEmbeddings(
        std::vector<float> audio, const SegmentationOutput& segmentation,
        const platform::concurrency::CancellationToken& token = {}) const;

    /// The filter-bank model on a zero input, then the embedding model on its features with zero weights.
    void performEmbeddingWarmup() const;
    /// A new zeroed aligned array of `fbankInputShape` holding the first min(count, audioSampleCount,
    /// length) samples.
    std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(const float* chunkPointer,
                                                                  int64_t length) const;
    /// The same array for the window of `audioSource` at sample `start` whose first `length` samples
    /// are audio (the rest of the window lies past the end): read straight into the array, into
    /// `reuse` when given (an array this method made earlier, which nothing else holds any more).
    std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(
        const AudioSampleSource& audioSource, int64_t start, int64_t length,
        std::shared_ptr<platform::ml::MLMultiArray> reuse = nullptr) const;
    /// A new zeroed aligned array of `weightInputShape` holding the first weights.
    std::shared_ptr<platform::ml::MLMultiArray> prepareWeightsInput(std::span<const float> weights) const;
    /// One filter-bank output per input, in order, each recentred on its own input's signal frames.
    std::vector<std::shared_ptr<platform::ml::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const;
    std::shared_ptr<platform::ml::MLMultiArray> runFbankModel(
        const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const;
    /// One embedding per feature array, all with the same weights.
    std::vector<std::vector<float>> runEmbeddingBatch(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& fbankFeatures,
        const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;
    std::vector<float> runEmbeddingModel(
        const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
        const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;

    /// Chunk embeddings: masks, weights, embedding runs (or reuse) and the pending queue of one window.
    void processChunk(const OfflineChunkBatchInfo& info,
                      const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                      OfflineEmbeddingAccumulator& accumulator,
                      const platform::concurrency::CancellationToken& token = {}) const;
    /// Projects the pending queue through the PLDA transform into finished records.
    void flushPending(OfflineEmbeddingAccumulator& accumulator,
                      const platform::concurrency::CancellationToken& token = {}) const;

    /// The embedding of the first analysis window of [startSeconds, endSeconds): its samples looped to
    /// fill a window, embedded with uniform weights (no PLDA projection). Throws `invalidSpan` for a
    /// non-finite, reversed or too late span, `processingFailed` for one that rounds to no sample.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds,
                                 const platform::concurrency::CancellationToken& token = {}) const;
    /// One embedding per span, in order: each span cut into nearly equal pieces of at most one window,
    /// each looped to fill a window, the piece embeddings averaged. The first invalid span fails the call.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               const platform::concurrency::CancellationToken& token = {}) const;
    /// A span's sample range [first, second) (see embedSpan for the errors).
    static std::pair<int64_t, int64_t> sampleRange(double startSeconds, double endSeconds, double sampleRate,
                                                   int64_t sampleCount);
    /// ⌈length ÷ windowLength⌉ pieces of nearly equal length tiling [range.first, range.second).
    static std::vector<std::pair<int64_t, int64_t>> spanPieces(std::pair<int64_t, int64_t> range,
                                                               int64_t windowLength);

    /// 0 for empty masks, masks of different lengths or a non-positive norm product; else the cosine.
    static float maskCosineSimilarity(std::span<const float> a, std::span<const float> b);
    /// Subtracts from each bin of a 32-bit [·, ·, bins, frames] feature array its mean over the frames
    /// that hold signal, when some but not all frames are silent; otherwise leaves it unchanged.
    static void recenterOnSignal(platform::ml::MLMultiArray& fbankFeatures,
                                 const platform::ml::MLMultiArray& audio);
    static void emitProfileLog(std::string_view message);

    static int64_t resolveElementCount(const platform::ml::MLMultiArrayConstraint* constraint,
                                       int64_t fallback);
    static int64_t dimensionHint(const platform::ml::MLMultiArrayConstraint* constraint);
    static std::vector<int64_t> sanitizedShape(const platform::ml::MLMultiArrayConstraint* constraint,
                                               const std::vector<int64_t>& fallback);
    static std::vector<int64_t> sanitizedShape(const std::vector<int64_t>& shape,
                                               const std::vector<int64_t>& fallback);

private:
    struct SpanPiece {
        size_t span = 0;
        std::pair<int64_t, int64_t> samples;
    };
    std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource,
                                                 const std::vector<SpanPiece>& pieces, size_t spanCount,
                                                 const platform::concurrency::CancellationToken& token) const;
    int64_t spanWindowLength() const;
};

}  // namespace tessaphone
