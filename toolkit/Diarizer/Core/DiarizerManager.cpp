/*
 * Runs segmentation diarization over 16 kHz audio in fixed chunks. Each chunk is zero-padded to
 * the model's sample count and segmented into per-frame activity for several local speakers. Each
 * local speaker then gets one embedding from frames without overlapped speech, which is matched
 * against the member speakerManager, carrying speakers from chunk to chunk. Segments are cut from
 * each assigned speaker's activity and shifted into absolute time. initialize must come before any
 * diarization or embedding call; after cleanup those calls throw notInitialized.
 */
#include "toolkit/Diarizer/Core/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sys/HostTime.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"

namespace tessaphone {

namespace {

using Clock = std::chrono::steady_clock;

using platform::sys::secondsSince;

// Any other sample rate is refused with invalidAudioData; no resampling happens here.
constexpr int64_t supportedSampleRate = 16000;
/// Frames where the local speakers' values sum to this or more are overlapped speech.
constexpr float overlapSum = 2.0f;

}  // namespace

// With the default threshold of 0.7, the speaker manager gets 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(1.2f * config.clusteringThreshold, 0.8f * config.clusteringThreshold, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      config_(config) {}

// Null before initialize and after cleanup.
std::shared_ptr<platform::ml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    // The move comes last because the extractor above still reads `models.embeddingModel`.
    models_ = std::move(models);
}

// The extractor is kept, but both extraction paths also require `models_`, so they throw until
// initialize runs again.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Treats all of `samples` as one speaker. The frame count comes from the second dimension of the
// segmentation model's "segments" output, the mask is all ones, and the minimum activity is 10.
// The samples are passed unpadded, and only the first embedding is returned.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto output = outputs.find("segments");
    if (output == outputs.end() || !output->second.multiArrayConstraint ||
        output->second.multiArrayConstraint->shape.size() < 2)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const int64_t frames = output->second.multiArrayConstraint->shape[1];
    const auto embeddings =
        embeddingExtractor->getEmbeddings(samples, {std::vector<float>(static_cast<size_t>(frames), 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError::notInitialized();
    if (sampleRate != supportedSampleRate) throw DiarizerError::invalidAudioData();
    // Both values are rounded to whole seconds. For example, 10.4 gives 10, and 0.4 gives 0, which
    // is refused below.
    const auto roundedChunk = static_cast<int64_t>(std::round(config_.chunkDuration));
    const auto roundedOverlap = static_cast<int64_t>(std::round(config_.chunkOverlap));
    if (roundedChunk < 1)
        throw DiarizerError::processingFailed("Chunk duration " + platform::text::swiftDescription(config_.chunkDuration) +
                                              " s rounds to less than one second");
    // The chunk is capped at the model's input length. With 10 s chunks and 2 s overlap at 16 kHz
    // (within that cap), the chunk is 160000 samples, the overlap 32000 and the step 128000.
    const int64_t chunkSize = std::min(sampleRate * roundedChunk, modelSamples);
    const int64_t overlapSize = sampleRate * roundedOverlap;
    if (overlapSize < 0 || overlapSize >= chunkSize)
        throw DiarizerError::processingFailed("Chunk overlap " + platform::text::swiftDescription(config_.chunkOverlap) +
                                              " s must be at least 0 and shorter than the chunk");
    const int64_t stepSize = chunkSize - overlapSize;
    const auto total = static_cast<int64_t>(samples.size());

    // One buffer is reused across all chunks, so each chunk costs no allocation.
    std::vector<float> paddedChunk(static_cast<size_t>(std::max<int64_t>(chunkSize, 1)), 0.0f);
    DiarizationResult result;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
    // A copy, so every chunk of this run uses the same models.
    const DiarizerModels models = *models_;
    // Chunks start at k·step. A start at or past the end stops the loop, so empty audio runs no
    // chunk and reports only 1.0. The last chunk may be shorter and is zero-padded later.
    for (int64_t k = 0, chunkStart = 0; chunkStart < total; ++k, chunkStart = k * stepSize) {
        const auto length = std::min(chunkSize, total - chunkStart);
        const double offset = atTime + static_cast<double>(chunkStart) / static_cast<double>(sampleRate);
        auto outcome = processChunkWithSpeakerTracking(samples.subspan(static_cast<size_t>(chunkStart),
                                                                       static_cast<size_t>(length)),
                                                       k, offset, models, chunkSize, paddedChunk);
        std::move(outcome.segments.begin(), outcome.segments.end(), std::back_inserter(result.segments));
        std::move(outcome.chunkEmbeddings.begin(), outcome.chunkEmbeddings.end(), std::back_inserter(chunkEmbeddings));
        segmentationSeconds += outcome.segmentation;
        embeddingSeconds += outcome.embedding;
        clusteringSeconds += outcome.clustering;
        // Progress is the fraction of samples stepped past. For example, 300000 samples at step
        // 128000 give 0.4267, then 0.8533, then 1.
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(chunkStart + stepSize, total)) / static_cast<double>(total));
    }
    if (progressHandler) progressHandler(1.0);
    const auto postStart = Clock::now();
    const double postProcessingSeconds = secondsSince(postStart);

    // Chunk embeddings are gathered in every run but attached only when this flag is set.
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager.speakerDatabase)
            database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models.compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                         clusteringSeconds, postProcessingSeconds);
    }
    return result;
}

DiarizerManager::ChunkOutcome DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, int64_t chunkIndex, double chunkOffset, const DiarizerModels& models,
    int64_t chunkSize, std::vector<float>& paddedChunk) {
    ChunkOutcome outcome;
    auto start = Clock::now();
    // Resizes the buffer only when its length differs from chunkSize.
    if (static_cast<int64_t>(paddedChunk.size()) != chunkSize) paddedChunk.assign(static_cast<size_t>(chunkSize), 0.0f);
    // Zeroing first means a short final chunk ends in silence rather than in stale samples from
    // the previous chunk.
    std::fill(paddedChunk.begin(), paddedChunk.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), paddedChunk.size()), paddedChunk.begin());
    const auto segmentation = segmentationProcessor_.getSegments(paddedChunk, *models.segmentationModel, modelSamples);
    // The first batch: one row per frame, one value per local speaker.
    const auto& frames = segmentation.segments.front();
    outcome.segmentation = secondsSince(start);

    start = Clock::now();
    if (!embeddingExtractor) throw DiarizerError::notInitialized();
    // The speaker count comes from the first frame's width; every frame is assumed to be as wide.
    const size_t speakers = frames.empty() ? 0 : frames.front().size();
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames.size(), 0.0f));
    for (size_t f = 0; f < frames.size(); ++f) {
        float sum = 0;
        for (const float value : frames[f])
            sum += value;
        // Overlapped frames stay zero in every mask, so embeddings come only from frames with one
        // dominant speaker. For example, [0.9, 0.8, 0.1] sums to 1.8 and is kept, while [1, 1, 0]
        // sums to 2 and is dropped.
        if (sum >= overlapSum) continue;
        for (size_t s = 0; s < speakers; ++s)
            masks[s][f] = frames[f][s];
    }
    const auto embeddings = embeddingExtractor->getEmbeddings(paddedChunk, masks, config_.minActiveFramesCount);
    outcome.embedding = secondsSince(start);

    start = Clock::now();
    // Activity counts every frame, overlapped ones included, unlike the masks.
    std::vector<float> activities(speakers, 0.0f);
    for (const auto& frame : frames)
        for (size_t s = 0; s < speakers && s < frame.size(); ++s)
            activities[s] += frame[s];
    std::vector<std::string> speakerIds(speakers);
    for (size_t s = 0; s < speakers; ++s) {
        // A speaker needs activity above the threshold, an embedding and a valid one. Otherwise
        // its id stays empty, and it then yields no segments and no chunk embedding.
        if (activities[s] <= config_.minActiveFramesCount) continue;
        if (s >= embeddings.size() || !AudioValidation::validateEmbedding(embeddings[s])) continue;
        // Speech duration is the summed frame values times frameStep seconds, so partial activity
        // counts fractionally.
        const float speechDuration = activities[s] * static_cast<float>(frameStep);
        if (const auto speaker = speakerManager.assignSpeaker(embeddings[s], speechDuration))
            speakerIds[s] = speaker->id();
    }
    outcome.clustering = secondsSince(start);

    outcome.segments = createTimedSegments(frames, {chunkOffset, frameDuration, frameStep}, embeddings, speakerIds,
                                           activities);
    if (config_.exposeChunkEmbeddings) {
        for (size_t s = 0; s < speakers; ++s) {
            if (speakerIds[s].empty() || s >= embeddings.size()) continue;
            std::optional<size_t> first, last;
            for (size_t f = 0; f < frames.size(); ++f) {
                if (frames[f][s] > 0) {
                    if (!first) first = f;
                    last = f;
                }
            }
            if (!first) continue;
            // The span runs from the first frame with positive activity to one step past the last
            // one, in absolute seconds. For example, frames 10 to 59 give offset + 10·step to
            // offset + 60·step. rho128 is left empty.
            outcome.chunkEmbeddings.push_back({speakerIds[s], chunkIndex, static_cast<int64_t>(s),
                                               chunkOffset + static_cast<double>(*first) * frameStep,
                                               chunkOffset + static_cast<double>(*last + 1) * frameStep, embeddings[s],
                                               {}});
        }
    }
    return outcome;
}

// For each local speaker whose total activity reaches the threshold, scans the frames for runs of
// activity, ends each run at the first inactive frame (exclusive) or at the chunk's end, and emits
// the run as a segment. emit drops unassigned speakers and runs shorter than minSpeechDuration.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const std::vector<std::vector<float>>& binarizedSegments, const SlidingWindow& slidingWindow,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    const auto frameCount = binarizedSegments.size();
    auto emit = [&](size_t s, size_t a, size_t b) {
        if (speakerIds[s].empty() || s >= embeddings.size()) return;
        const double startTime = slidingWindow.start + static_cast<double>(a) * slidingWindow.step;
        const double endTime = slidingWindow.start + static_cast<double>(b) * slidingWindow.step;
        if (static_cast<float>(endTime - startTime) < config_.minSpeechDuration) return;
        const auto& embedding = embeddings[s];
        float norm = 0;
        for (const float value : embedding)
            norm += value * value;
        norm = std::sqrt(norm);
        // The speaker's whole-chunk activity over the run length, times the embedding norm over 10
        // capped at 1. For example, activity 40 over 50 frames with norm 12 gives 0.8.
        const float quality =
            (speakerActivities[s] / static_cast<float>(b - a)) * std::min(norm / 10.0f, 1.0f);
        segments.emplace_back(speakerIds[s], embedding, static_cast<float>(startTime), static_cast<float>(endTime),
                              quality);
    };
    for (size_t s = 0; s < speakerActivities.size(); ++s) {
        if (speakerActivities[s] < config_.minActiveFramesCount) continue;
        bool inSegment = false;
        size_t segmentStart = 0;
        for (size_t f = 0; f < frameCount; ++f) {
            const auto& frame = binarizedSegments[f];
            const float value = frame[s];
            // A NaN frame neither starts nor ends a run.
            if (std::isnan(value)) continue;
            bool othersLoud = false;
            for (size_t other = 0; other < frame.size(); ++other)
                othersLoud = othersLoud || (other != s && frame[other] > 0.3f);
            // The bar drops from 0.3 to 0.15 when any other speaker is above 0.3, so a quieter
            // voice in overlap still counts as active.
            const bool active = value > (othersLoud ? 0.15f : 0.3f);
            if (active && !inSegment) {
                inSegment = true;
                segmentStart = f;
            } else if (!active && inSegment) {
                inSegment = false;
                emit(s, segmentStart, f);
            }
        }
        if (inSegment) emit(s, segmentStart, frameCount);
    }
    // The stable sort keeps segments with equal starts in speaker-index order.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace tessaphone
