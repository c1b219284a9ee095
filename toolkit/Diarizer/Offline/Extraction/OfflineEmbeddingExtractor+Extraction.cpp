// The embedding extraction stage (windows from the segmentation stream, filter-bank batches) and
// its inner half, the chunk speaker embeddings (masks, weights, embedding runs, PLDA flushes).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using SkipKind = OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind;

// A weight above this marks a local speaker active in a frame. Two such speakers make the frame
// overlapped, and the first and last such frame of the chosen mask bound its time span.
constexpr float activeWeight = 0.001f;
// A speaker whose overlap-free mask sums to less than this share of the window's frames is dropped
// outright; with 100 frames the clean sum must reach 20.
constexpr float minimumCleanShare = 0.2f;
constexpr int64_t maximumBatch = 32;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Average per item for the timing log; a count of 0 gives 0 instead of a division by zero.
double perItem(double total, int64_t count) {
    return count >= 1 ? total / static_cast<double>(count) : 0.0;
}

float sum(std::span<const float> values) {
    float total = 0;
    for (const auto value : values)
        total += value;
    return total;
}

/// ceil(minimum / frameDuration), at least 1, saturated at frames + 1 (a clean mask never reaches it,
/// so the full mask is chosen) when the quotient is too large or not a number.
int64_t minimumFrames(double minimumSeconds, double frameDuration, int64_t frames) {
    // A zero, negative or NaN frame duration leaves no meaningful quotient, so one frame of clean
    // mass is enough.
    if (!(frameDuration > 0)) return 1;
    // For example 0.5 s at 0.1 s frames gives ceil(5) = 5 frames; 0.45 s gives ceil(4.5) = 5 as
    // well.
    const double quotient = std::ceil(minimumSeconds / frameDuration);
    const auto ceiling = static_cast<double>(frames + 1);
    // Written as a negated comparison so that NaN and infinity also take the saturated branch.
    if (!(quotient <= ceiling)) return frames + 1;
    return std::max<int64_t>(1, static_cast<int64_t>(quotient));
}

}  // namespace

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    std::vector<float> audio, const SegmentationOutput& segmentation,
    const platform::concurrency::CancellationToken& token) const {
    // The source lives only for this call, so the moved-in buffer is released when extraction
    // returns.
    const ArrayAudioSampleSource source(std::move(audio));
    return extractEmbeddings(source, segmentation, token);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, const SegmentationOutput& segmentation,
    const platform::concurrency::CancellationToken& token) const {
    // Replays a finished segmentation as a chunk stream so both entry points share the streaming
    // path; chunks are queued in window order.
    ChunkStream stream;
    for (int64_t k = 0; k < segmentation.numChunks; ++k) {
        const auto index = static_cast<size_t>(k);
        // A window beyond logProbs, or one with no frames in it, produces no chunk and so gets no
        // embedding at all.
        if (index >= segmentation.logProbs.size() || segmentation.logProbs[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = k;
        // A missing offset is estimated as index × window duration, which assumes back-to-back
        // windows.
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config.segmentation.windowDurationSeconds * static_cast<double>(k);
        chunk.frameDuration = segmentation.frameDuration;
        chunk.logProbs = segmentation.logProbs[index];
        // Missing speaker weights leave the chunk with zero frames, and the streaming loop skips
        // it.
        if (index < segmentation.speakerWeights.size())
            chunk.speakerWeights = segmentation.speakerWeights[index];
        stream.yield(std::move(chunk));
    }
    // The stream is finished before the streaming overload reads it, since that loop only stops
    // when next yields no chunk.
    stream.finish();
    return extractEmbeddings(audioSource, stream, token);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, ChunkStream& segmentationStream,
    const platform::concurrency::CancellationToken& token) const {
    // Filter-bank windows are batched up to the smaller of the model's limit and 32; the PLDA
    // batch below is sized separately.
    const int64_t windowBatchSize = std::min<int64_t>(modelBatchLimit, maximumBatch);
    const int64_t windowSamples = config.samplesPerWindow();
    const int64_t totalSamples = audioSource.sampleCount();
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;

    OfflineEmbeddingAccumulator accumulator;
    // At least 1 so that a batch can fill, and never above the model limit.
    accumulator.pldaBatchSize = std::max<int64_t>(1, std::min(modelBatchLimit, config.embedding.batchSize));
    accumulator.skipStrategy = config.embedding.skipStrategy;
    // Clamped to 0..256 so a negative or huge configured batch size still gives a valid
    // reservation.
    accumulator.result.reserve(
        static_cast<size_t>(std::clamp<int64_t>(8 * config.embedding.batchSize, 0, 8 * maximumBatch)));
    accumulator.pending.reserve(static_cast<size_t>(accumulator.pldaBatchSize));
    accumulator.pendingEmbeddings.reserve(static_cast<size_t>(accumulator.pldaBatchSize));
    auto& stats = accumulator.stats;

    std::vector<std::shared_ptr<MLMultiArray>> windows;
    std::vector<OfflineChunkBatchInfo> infos;
    std::vector<std::shared_ptr<MLMultiArray>> spare;
    windows.reserve(static_cast<size_t>(windowBatchSize));
    infos.reserve(static_cast<size_t>(windowBatchSize));

    // A failed warmup is only logged, and extraction goes on without it.
    try {
        performEmbeddingWarmup();
    } catch (...) {
        logger.debug("Embedding warmup skipped due to error: " + describe(std::current_exception()));
    }

    // Runs the filter-bank model on the queued windows, then hands each output and its chunk's
    // info to processChunk in arrival order, so results follow chunk order and then speaker index.
    const auto runBatch = [&] {
        const auto start = Clock::now();
        const auto features = runFbankBatch(windows);
        stats.fbankTotal += millisecondsBetween(start, Clock::now());
        ++stats.fbankBatches;
        // windows and infos are pushed together, so a count mismatch means the outputs can no
        // longer be paired with their chunks by index.
        if (features.size() != infos.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(infos.size()) + ")");
        for (size_t i = 0; i < infos.size(); ++i)
            processChunk(infos[i], features[i], accumulator, token);
        // The similarity cache is emptied after every batch, so a mask is only compared with the
        // same local speaker's mask from an earlier window of the same batch.
        if (accumulator.skipStrategy.kind == SkipKind::maskSimilarity) accumulator.cache.clear();
        // Input arrays nothing else holds (no output, no feature provider) take the next batch's
        // windows, so a long recording does not map fresh memory for every batch.
        for (auto& array : windows)
            if (array.use_count() == 1) spare.push_back(std::move(array));
        windows.clear();
        infos.clear();
    };

    while (true) {
        token.throwIfCancelled();
        auto chunk = segmentationStream.next(token);
        if (!chunk) break;
        token.throwIfCancelled();
        // Frames are counted from the speaker weights, not the log-probabilities, and a chunk
        // without weights is skipped before any audio is read.
        const auto frames = static_cast<int64_t>(chunk->speakerWeights.size());
        if (frames == 0) continue;
        // Without a positive frame duration the window is split evenly; for example, a 10 s window
        // of 500 frames gives 0.02 s per frame.
        const double frameDuration =
            chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(frames);
        const double offsetSeconds = std::isfinite(chunk->chunkOffsetSeconds)
                                         ? chunk->chunkOffsetSeconds
                                         : windowSeconds * static_cast<double>(chunk->chunkIndex);
        // Clamped in floating point first, so any offset converts to a defined sample index.
        const double startPosition =
            std::clamp(std::round(offsetSeconds * sampleRate), 0.0, static_cast<double>(totalSamples));
        // NaN passes through std::clamp unchanged, so it is mapped to sample 0 here instead of
        // being cast.
        const auto start = std::isnan(startPosition) ? int64_t{0} : static_cast<int64_t>(startPosition);
        // A window that would run past the audio is cut at the end rather than shifted back: a
        // 16000-sample window starting at 95000 of 100000 samples keeps 5000 samples.
        const int64_t end = start > totalSamples - windowSamples ? totalSamples : start + windowSamples;
        // Skipped before anything is queued, so windows and infos stay the same length.
        if (end - start <= 0) continue;
        std::shared_ptr<MLMultiArray> reused;
        if (!spare.empty()) {
            reused = std::move(spare.back());
            spare.pop_back();
        }
        // A spare array is offered for reuse; prepareFbankInput only takes it when its shape and
        // type match.
        windows.push_back(prepareFbankInput(audioSource, start, end - start, std::move(reused)));
        ++stats.fbankWindows;
        infos.push_back({chunk->chunkIndex, offsetSeconds, frameDuration, std::move(chunk->speakerWeights)});
        if (static_cast<int64_t>(windows.size()) == windowBatchSize) runBatch();
    }
    if (!windows.empty()) runBatch();
    // This comes after the final batch, which can still queue embeddings; whatever remains below
    // the PLDA batch size is projected here.
    if (!accumulator.pending.empty()) flushPending(accumulator, token);

    if (stats.validMasks >= 1) {
        logger.debug(
            "Embedding masks generated: " + std::to_string(accumulator.result.size()) +
            " (meanActiveFrames=" + fixed(stats.activeFrameSum / static_cast<double>(stats.validMasks), 2) +
            ", fallbackMasks=" + std::to_string(stats.fallbackMasks) +
            ", emptyMasks=" + std::to_string(stats.emptyMasks) + ")");
    } else {
        logger.debug("Embedding extractor produced no valid speaker masks");
    }
    if (stats.fbankWindows >= 1 || stats.maskEvaluations > 0 || stats.pldaRows >= 1) {
        std::string line = "Embedding timings: fbankTotal=" + fixed(stats.fbankTotal, 2) +
                           "ms (perWindow=" + fixed(perItem(stats.fbankTotal, stats.fbankWindows), 3) +
                           "ms), maskPrepTotal=" + fixed(stats.maskPrepTotal, 2) +
                           "ms (perEval=" + fixed(perItem(stats.maskPrepTotal, stats.maskEvaluations), 3) +
                           "ms), resampleTotal=" + fixed(stats.resampleTotal, 2) +
                           "ms (perValid=" + fixed(perItem(stats.resampleTotal, stats.validMasks), 3) +
                           "ms), embeddingTotal=" + fixed(stats.embeddingTotal, 2) +
                           "ms (perValid=" + fixed(perItem(stats.embeddingTotal, stats.validMasks), 3) +
                           "ms), pldaTotal=" + fixed(stats.pldaTotal, 2) +
                           "ms (perValid=" + fixed(perItem(stats.pldaTotal, stats.validMasks), 3) +
                           "ms), batches(fbank=" + std::to_string(stats.fbankBatches) +
                           ", plda=" + std::to_string(stats.pldaBatches) + ")";
        if (stats.skipped >= 1)
            line += ", skipped=" + std::to_string(stats.skipped) + "/" + std::to_string(stats.validMasks);
        logger.debug(line);
        emitProfileLog(line);
    }
    return std::move(accumulator.result);
}

// For each local speaker of one window, this builds the speaker's mask and drops it when empty or
// mostly overlapped. It then picks the overlap-free or the full mask, resamples it to the model's
// frame count, and embeds it or reuses a cached embedding. Finally it queues the result with its
// span for PLDA.
void OfflineEmbeddingExtractor::processChunk(const OfflineChunkBatchInfo& info,
                                             const std::shared_ptr<MLMultiArray>& fbankFeatures,
                                             OfflineEmbeddingAccumulator& accumulator,
                                             const platform::concurrency::CancellationToken& token) const {
    const auto frames = static_cast<int64_t>(info.speakerWeights.size());
    if (frames == 0) return;
    // The speaker count comes from the first frame; extra columns in longer rows are ignored.
    const auto speakers = static_cast<int64_t>(info.speakerWeights.front().size());
    if (speakers == 0) return;
    auto& stats = accumulator.stats;
    const int64_t minFrames =
        minimumFrames(config.embedding.minSegmentDurationSeconds, info.frameDuration, frames);

    // A cell missing from a row shorter than the first reads as 0.
    const auto cell = [&](int64_t f, int64_t s) {
        const auto& row = info.speakerWeights[static_cast<size_t>(f)];
        return s < static_cast<int64_t>(row.size()) ? row[static_cast<size_t>(s)] : 0.0f;
    };
    std::vector<bool> overlap(static_cast<size_t>(frames), false);
    // With overlap exclusion off no frame is marked, so the clean mask equals the full one.
    if (config.embedding.excludeOverlap) {
        for (int64_t f = 0; f < frames; ++f) {
            int64_t active = 0;
            for (int64_t s = 0; s < speakers; ++s)
                if (cell(f, s) > activeWeight) ++active;
            overlap[static_cast<size_t>(f)] = active >= 2;
        }
    }

    // Buffer names carry both dimensions, so each name is only requested with one shape.
    auto rowMajor = memoryOptimizer->getPooledBuffer(
        "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers),
        {frames, speakers}, MLMultiArrayDataType::float32);
    auto transposed = memoryOptimizer->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames),
        {speakers, frames}, MLMultiArrayDataType::float32);
    {
        auto* source = static_cast<float*>(rowMajor->dataPointer());
        auto* target = static_cast<float*>(transposed->dataPointer());
        // Indexing goes through the strides, so either buffer's layout may include padding.
        const auto sourceRow = rowMajor->strides()[0];
        const auto sourceColumn = rowMajor->strides()[1];
        const auto targetRow = transposed->strides()[0];
        const auto targetColumn = transposed->strides()[1];
        for (int64_t f = 0; f < frames; ++f)
            for (int64_t s = 0; s < speakers; ++s)
                source[f * sourceRow + s * sourceColumn] = cell(f, s);
        for (int64_t s = 0; s < speakers; ++s)
            for (int64_t f = 0; f < frames; ++f)
                target[s * targetRow + f * targetColumn] = source[f * sourceRow + s * sourceColumn];
    }

    std::optional<WeightInterpolation::InterpolationCoefficients> interpolation;
    std::vector<float> mask(static_cast<size_t>(frames));
    std::vector<float> clean(static_cast<size_t>(frames));
    const bool skipping = accumulator.skipStrategy.kind == SkipKind::maskSimilarity;
    for (int64_t j = 0; j < speakers; ++j) {
        const auto t0 = Clock::now();
        {
            const auto* row =
                static_cast<const float*>(transposed->dataPointer()) + j * transposed->strides()[0];
            const auto column = transposed->strides()[1];
            for (int64_t f = 0; f < frames; ++f)
                mask[static_cast<size_t>(f)] = row[f * column];
        }
        const float maskSum = sum(mask);
        // The negated test also drops a NaN sum.
        if (!(maskSum > 0)) {
            stats.maskPrepTotal += millisecondsBetween(t0, Clock::now());
            ++stats.emptyMasks;
            continue;
        }
        for (int64_t f = 0; f < frames; ++f)
            clean[static_cast<size_t>(f)] =
                overlap[static_cast<size_t>(f)] ? 0.0f : mask[static_cast<size_t>(f)];
        const float cleanSum = sum(clean);
        // Dropped even when the full mask is large: with 100 frames a clean sum of 15 fails,
        // however much mass the overlapped frames hold.
        if (cleanSum < minimumCleanShare * static_cast<float>(frames)) {
            stats.maskPrepTotal += millisecondsBetween(t0, Clock::now());
            ++stats.emptyMasks;
            continue;
        }
        // The clean mask needs at least minFrames of mass; otherwise the full mask, overlap
        // included, is used and counted as a fallback. With minFrames 30, a clean sum of 25 falls
        // back.
        const bool useClean = cleanSum >= static_cast<float>(minFrames);
        const std::vector<float>& chosen = useClean ? clean : mask;
        const float chosenSum = useClean ? cleanSum : maskSum;
        if (!useClean) ++stats.fallbackMasks;
        const auto t1 = Clock::now();
        stats.maskPrepTotal += millisecondsBetween(t0, t1);
        if (!(chosenSum > 0)) {
            ++stats.emptyMasks;
            continue;
        }

        std::vector<float> weights;
        if (weightFrameCount >= 1) {
            if (frames == weightFrameCount)
                weights = chosen;
            else {
                // Coefficients are built once per chunk, on the first speaker that needs
                // resampling, and reused for the rest.
                if (!interpolation) interpolation.emplace(frames, weightFrameCount);
                weights = interpolation->interpolate(chosen);
            }
        }
        const auto t2 = Clock::now();
        stats.resampleTotal += millisecondsBetween(t1, t2);
        if (weights.empty() || !(sum(weights) > 0)) {
            ++stats.emptyMasks;
            continue;
        }

        std::vector<float> embedding;
        // The cache is keyed by local speaker index and holds that speaker's last chosen mask. A
        // hit reuses the cached embedding, skips the model and adds no embedding time.
        const auto cached = skipping ? accumulator.cache.find(j) : accumulator.cache.end();
        if (cached != accumulator.cache.end() &&
            maskCosineSimilarity(chosen, cached->second.mask) >= accumulator.skipStrategy.threshold) {
            embedding = cached->second.embedding;
            ++stats.skipped;
        } else {
            embedding = runEmbeddingModel(fbankFeatures, prepareWeightsInput(weights));
            stats.embeddingTotal += millisecondsBetween(t2, Clock::now());
            if (skipping) accumulator.cache[j] = CachedSpeakerEmbedding{chosen, embedding};
        }

        int64_t startFrame = 0;
        int64_t endFrame = 0;
        bool found = false;
        // The span runs from the first to the last active frame of the chosen mask, including any
        // inactive gaps inside it.
        for (int64_t f = 0; f < frames; ++f) {
            if (chosen[static_cast<size_t>(f)] > activeWeight) {
                if (!found) startFrame = f;
                endFrame = f;
                found = true;
            }
        }
        // Without an active frame, the span collapses to frame 0.
        if (!found) endFrame = startFrame;

        ++stats.validMasks;
        accumulator.pendingEmbeddings.push_back(embedding);
        const double startTime =
            info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
        // The end is exclusive: at offset 10 s with 0.02 s frames, frames 5 to 9 give 10.10 s to
        // 10.20 s.
        const double endTime =
            info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
        accumulator.pending.push_back(TimedEmbedding{
            info.chunkIndex, j, startFrame, endFrame, chosen, startTime, endTime, std::move(embedding), {}});
        if (static_cast<int64_t>(accumulator.pendingEmbeddings.size()) == accumulator.pldaBatchSize)
            flushPending(accumulator, token);
        // Summed only to report the mean active frames in the log.
        stats.activeFrameSum += chosenSum;
    }
    // Counts every speaker of the window, dropped ones included, for the per-evaluation mask time.
    stats.maskEvaluations += speakers;
}

// Projects the queued embeddings with PLDA in one call, then moves each queued entry, paired by
// index with its projection, into the result.
void OfflineEmbeddingExtractor::flushPending(OfflineEmbeddingAccumulator& accumulator,
                                             const platform::concurrency::CancellationToken& token) const {
    const auto t0 = Clock::now();
    if (!pldaTransform) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
    auto rho = pldaTransform->transform(accumulator.pendingEmbeddings, token);
    auto& stats = accumulator.stats;
    stats.pldaTotal += millisecondsBetween(t0, Clock::now());
    stats.pldaRows += static_cast<int64_t>(rho.size());
    // On a mismatch nothing is moved, so pending still holds the batch when the error propagates.
    if (rho.size() != accumulator.pending.size())
        throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                        std::to_string(accumulator.pending.size()) +
                                                        ", got " + std::to_string(rho.size()) + ")");
    ++stats.pldaBatches;
    for (size_t i = 0; i < accumulator.pending.size(); ++i) {
        auto& entry = accumulator.pending[i];
        entry.rho128 = std::move(rho[i]);
        accumulator.result.push_back(std::move(entry));
    }
    // Both queues are cleared together, since processChunk keeps them in step.
    accumulator.pendingEmbeddings.clear();
    accumulator.pending.clear();
}

}  // namespace tessaphone
