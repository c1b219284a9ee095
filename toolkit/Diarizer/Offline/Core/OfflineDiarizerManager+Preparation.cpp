/*
 * Runs the preparation stage: segmentation and embedding extraction run at the same time over one
 * audio source, then their outputs are packed into a `PreparedDiarization` with timings. A
 * two-task group runs the workers, and a chunk stream joins them. The segmentation worker pushes
 * each window's speaker weights into the stream, and the extractor worker reads them. Each worker
 * returns one alternative of `WorkerResult`, and the collecting loop sorts it into its own
 * optional. On any error the group is cancelled and the stream is ended with that error before the
 * first error is rethrown.
 */
#include <chrono>
#include <variant>

#include "platform/concurrency/Channel.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

namespace tessaphone {

namespace {

using platform::concurrency::CancellationToken;
using platform::concurrency::YieldResult;

// A worker's output together with the time the worker took, measured from the worker's own start.
struct SegmentationResult {
    SegmentationOutput output;
    double seconds = 0;
};
struct EmbeddingsResult {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};
using WorkerResult = std::variant<SegmentationResult, EmbeddingsResult>;

using platform::sys::secondsSince;

}  // namespace

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback,
                                                    const CancellationToken& token) {
    config_.validate();
    ensureModels();
    if (!audioSource) throw OfflineDiarizationError::processingFailed("No audio source to diarize");
    // The workers capture these locals by reference, so they never read `models_` or `config_`
    // while they run.
    const OfflineDiarizerModels models = *models_;
    const OfflineDiarizerConfig config = config_;
    const auto start = std::chrono::steady_clock::now();

    // The progress total is a ceiling division with a floor of 1: 10 samples with a step of 4 give
    // (10+3)/4 = 3 windows, and an empty source gives 1 rather than 0.
    const int64_t step = config.samplesPerStep();
    const int64_t sampleCount = audioSource->sampleCount();
    const int64_t total = std::max<int64_t>(1, (sampleCount + step - 1) / step);

    OfflineEmbeddingExtractor::ChunkStream stream;
    std::optional<SegmentationResult> segmentation;
    std::optional<EmbeddingsResult> embeddings;
    {
        // Two slots, one for each worker, under the caller's token; each worker gets a child token
        // that `cancelAll` can trip.
        platform::concurrency::TaskGroup<WorkerResult> group(2, token);
        // `mutable` lets the lambda call `yield` and `finish` on its captured copy of `stream`.
        group.add([&, stream](CancellationToken child) mutable -> WorkerResult {
            const OfflineSegmentationProcessor processor;
            const auto workerStart = std::chrono::steady_clock::now();
            try {
                auto output = processor.process(
                    *audioSource, models.segmentationModel, config,
                    [&](const SegmentationChunk& chunk) {
                        // Progress is 1-based: after chunk index 0 the callback receives (1,
                        // total).
                        if (progressCallback) progressCallback(chunk.chunkIndex + 1, total);
                        // The extractor reads a window's speaker weights only: its log-probabilities
                        // stay behind in the segmentation output.
                        SegmentationChunk weights{chunk.chunkIndex,
                                                  chunk.chunkOffsetSeconds,
                                                  chunk.frameDuration,
                                                  {},
                                                  chunk.speakerWeights};
                        // A `terminated` yield means the reading side has ended, so segmentation
                        // is told to stop instead of computing windows nobody will read.
                        return stream.yield(std::move(weights)) == YieldResult::terminated
                                   ? SegmentationChunkContinuation::stop
                                   : SegmentationChunkContinuation::proceed;
                    },
                    child);
                // Ending the stream tells the extractor that no more windows are coming; the
                // output is returned only after this.
                stream.finish();
                return SegmentationResult{std::move(output), secondsSince(workerStart)};
            } catch (...) {
                // Ends the stream with the error so the reader sees the failure, then rethrows so
                // the group reports it.
                stream.finish(std::current_exception());
                throw;
            }
        });
        group.add([&, stream](CancellationToken child) mutable -> WorkerResult {
            const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                      PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
            const auto workerStart = std::chrono::steady_clock::now();
            auto result = extractor.extractEmbeddings(*audioSource, stream, child);
            return EmbeddingsResult{std::move(result), secondsSince(workerStart)};
        });
        try {
            // Results arrive in completion order, so each one is sorted by its variant
            // alternative, not by its position.
            while (auto result = group.next()) {
                if (auto* value = std::get_if<SegmentationResult>(&*result))
                    segmentation = std::move(*value);
                else
                    embeddings = std::move(std::get<EmbeddingsResult>(*result));
            }
        } catch (...) {
            // Cancel first and end the stream, so a worker blocked on the stream or on its token
            // can return, and only then wait for both.
            group.cancelAll();
            stream.finish(std::current_exception());
            try {
                group.waitAll();
            } catch (...) {
                // The first error is the run's; the others follow from the cancellation.
            }
            throw;
        }
    }
    // Both results must be present; a group that finishes without one of them is an error, not an
    // empty result.
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");

    logger_.debug("Segmentation completed in " + platform::text::swiftDescription(segmentation->seconds) +
                  "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  platform::text::swiftDescription(embeddings->seconds) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    // Wall time is measured from after model loading, so it covers only the two workers and the
    // assembly.
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

}  // namespace tessaphone
