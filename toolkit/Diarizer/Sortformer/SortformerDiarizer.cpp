/*
 * Streams audio into speaker diarization. Incoming samples are converted to 16 kHz, appended to
 * audioBuffer_, and turned into 128-value mel rows in featureBuffer_ as soon as each frame's
 * window is covered. Those rows are cut into overlapping chunks (a core plus left and right
 * context) that runMainModel and the state updater turn into confirmed and tentative speaker
 * probabilities for the timeline. Every mutable member is guarded by lock_, and the *Locked
 * methods expect it held. finalizeSession pads the tail, flushes the remaining chunks and
 * finalizes the timeline; audio is then dropped until reset.
 */
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

namespace {

// audioBuffer_ starts with fftSize / 2 = 256 zeros of lead padding, and the final padding appends
// another 256 samples.
constexpr int64_t fftSize = 512;

DiarizerTimelineConfig withSpeakerCount(DiarizerTimelineConfig config, int64_t numSpeakers) {
    config.numSpeakers = numSpeakers;
    return config;
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSpeakerCount(timelineConfig, config.numSpeakers))),
      state_(config),
      config_(config),
      stateUpdater_(config),
      melSpectrogram_(makeSortformerMelFrontEnd()),
      streamConverter_(static_cast<double>(config.sampleRate)) {
    std::lock_guard guard(lock_);
    // Seeds the audio buffer with its leading zeros and clears the stream counters.
    resetMelStreamLocked();
}

// Models

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading and compiling run outside the lock; only the installation below holds it.
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    // A mismatch is logged as an error but does not stop initialization.
    validateConfigMatch(models);
    const double duration = models.compilationDuration;
    {
        std::lock_guard guard(lock_);
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized in " + SortformerModelSupport::seconds(duration) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    {
        std::lock_guard guard(lock_);
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::installLocked(SortformerModels models) {
    models_.emplace(std::move(models));
    // Installing a model starts a new streaming state and clears the mel stream and timeline,
    // without keeping speakers.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    // A model that carries no embedded configuration is accepted without comparison.
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig own{config_.chunkLen, config_.chunkLeftContext,
                                               config_.chunkRightContext, config_.fifoLen,
                                               config_.spkcacheLen};
    if (own == *embedded) return;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) +
               ", fifoLen=" + std::to_string(c.fifoLen) + ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization. diarizer(" +
        describe(own) + ") vs model(" + describe(*embedded) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// Properties

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

void SortformerDiarizer::setCancellationToken(platform::concurrency::CancellationToken token) {
    std::lock_guard guard(lock_);
    cancellation_ = std::move(token);
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    // Reads only the configuration, so no lock is taken; the result is 1 / 0.08 = 12.5 Hz.
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

// Audio intake and the mel stream

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    const auto target = static_cast<double>(config_.sampleRate);
    // With no source rate, or a rate already equal to 16000, the samples are copied unchanged.
    if (!sourceSampleRate || *sourceSampleRate == target) return {samples.begin(), samples.end()};
    if (samples.empty()) return {};
    AudioConverter converter(target);
    return converter.resampleWithAVAudio(samples, *sourceSampleRate, target);
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    addAudio(samples, std::nullopt);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    intakeLocked(streamConverter_.convert(samples, sourceSampleRate));
}

// Needs lock_ held. realSamplesReceived_ counts only real samples, never the 256 lead zeros placed
// ahead of the audio.
void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    consumedFeatureRows_ = 0;
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.assign(static_cast<size_t>(fftSize / 2), 0.0f);
    streamConverter_.reset();
}

// Also clears finalized_, so finalizeSession can run again. It reserves room for one full chunk
// plus one extra core of mel rows.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    featureBuffer_.reserve(
        static_cast<size_t>((config_.chunkMelFrames() + config_.coreFrames()) * config_.melFeatures));
}

bool SortformerDiarizer::intakeLocked(std::span<const float> samples) {
    // After finalizeSession or an enrollment, input stays exhausted until a reset; dropped audio
    // is warned about once per stream.
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            logger_.warning(
                "Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return false;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
    return true;
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const int64_t halfWindow = config_.melWindow / 2;
    // No frame is emitted until half a window of real audio has arrived.
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    // Frame k needs real audio up to k × 160 + 200. For example, 1000 real samples give (1000 −
    // 200) / 160 = 5, so frames 0 through 5 are due, minus those already emitted.
    const int64_t lastFrame = (realSamplesReceived_ - halfWindow) / config_.melStride;
    if (lastFrame + 1 > melFramesEmitted_) emitMelFramesLocked(lastFrame + 1 - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFramesLocked(int64_t count) {
    if (count <= 0) return;
    // lastAudioSample_ is passed as the sample that preceded the buffer's first one.
    auto result = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                        AudioMelSpectrogram::PaddingMode::prePadded, count);
    // At most count × 128 values are taken, even if the front end returns more.
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(),
                          result.mel.begin() + std::min<int64_t>(static_cast<int64_t>(result.mel.size()),
                                                                 count * config_.melFeatures));
    // Only count × 160 samples are removed, so the window overlap needed by the next frame stays
    // in the buffer; the last removed sample is saved for the next call.
    const int64_t consumed =
        std::min<int64_t>(count * config_.melStride, static_cast<int64_t>(audioBuffer_.size()));
    if (consumed > 0) {
        lastAudioSample_ = audioBuffer_[static_cast<size_t>(consumed - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    }
    melFramesEmitted_ += count;
    limitUninstalledFeaturesLocked();
}

void SortformerDiarizer::limitUninstalledFeaturesLocked() {
    // This cap applies only while no model is installed.
    if (models_) return;
    const int64_t rows = keptFeatureRowsLocked();
    if (rows <= maxUninstalledFeatureFrames) return;
    // The oldest rows, including any already consumed, are dropped down to
    // maxUninstalledFeatureFrames, and startFeat_ shifts back by the same amount.
    const int64_t drop = rows - maxUninstalledFeatureFrames;
    featureBuffer_.erase(featureBuffer_.begin(),
                         featureBuffer_.begin() + (consumedFeatureRows_ + drop) * config_.melFeatures);
    consumedFeatureRows_ = 0;
    startFeat_ = std::max<int64_t>(0, startFeat_ - drop);
    if (!warnedUninstalledFeatures_) {
        logger_.warning("No Sortformer model is installed; keeping only the last 60 s of buffered audio");
        warnedUninstalledFeatures_ = true;
    }
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    // With no real audio, the stream is only marked exhausted.
    if (realSamplesReceived_ == 0) return;
    // Total frames is (real + 512 − 400) / 160 + 1; for example, 16000 samples give 16112 / 160 =
    // 100, plus 1 = 101 frames.
    const int64_t total = (realSamplesReceived_ + fftSize - config_.melWindow) / config_.melStride + 1;
    if (melFramesEmitted_ >= total) return;
    const bool empty = audioBuffer_.empty();
    const float coefficient = AudioMelSpectrogram::defaultPreemph;
    float value = empty ? 0.0f : audioBuffer_.back();
    // Appends 256 tail samples, each the previous one times the pre-emphasis coefficient. They are
    // all zero if the buffer was empty or the coefficient is 0.
    for (int64_t k = 1; k <= fftSize / 2; ++k) {
        value *= coefficient;
        audioBuffer_.push_back(coefficient == 0 || empty ? 0.0f : value);
    }
    emitMelFramesLocked(total - melFramesEmitted_);
}

// Chunks

int64_t SortformerDiarizer::keptFeatureRowsLocked() const {
    // Rows before consumedFeatureRows_ are dead, and startFeat_ counts from the first live row.
    return static_cast<int64_t>(featureBuffer_.size()) / config_.melFeatures - consumedFeatureRows_;
}

std::optional<SortformerDiarizer::PendingChunk> SortformerDiarizer::peekNextChunkLocked() const {
    const int64_t rows = keptFeatureRowsLocked();
    const int64_t left = config_.chunkLeftContext * config_.subsamplingFactor;
    const int64_t right = config_.chunkRightContext * config_.subsamplingFactor;
    // At the end of the stream the core may be shorter than coreFrames, but the full right context
    // must always be present.
    const int64_t end = std::min(rows, startFeat_ + config_.coreFrames());
    if (startFeat_ >= end || rows < end + right) return std::nullopt;
    // For fastV2 (core 48, left 8, right 56), startFeat_ 8 with 200 rows gives rows 0 to 112 and
    // coreEnd 56. The first chunk, with startFeat_ 0, gets no left context.
    return PendingChunk{startFeat_ - std::min(startFeat_, left), end + right, end};
}

void SortformerDiarizer::consumeChunkLocked(const PendingChunk& chunk) {
    const int64_t left = config_.chunkLeftContext * config_.subsamplingFactor;
    // The next core starts where this one ended; rows older than its left context are marked
    // consumed and startFeat_ is rebased. For example, coreEnd 56 with left 8 consumes 48 rows and
    // leaves startFeat_ at 8.
    startFeat_ = chunk.coreEnd;
    const int64_t drop = chunk.coreEnd - left;
    if (drop >= 1) {
        consumedFeatureRows_ += drop;
        startFeat_ -= drop;
    }
}

void SortformerDiarizer::dropConsumedFeaturesLocked() {
    featureBuffer_.erase(featureBuffer_.begin(),
                         featureBuffer_.begin() + consumedFeatureRows_ * config_.melFeatures);
    consumedFeatureRows_ = 0;
}

// Runs every ready chunk. A failure is captured rather than thrown, so the results of chunks that
// completed are still returned and their rows are still dropped. Confirmed values accumulate;
// tentative values are replaced by each chunk.
SortformerDiarizer::ChunkRun SortformerDiarizer::runChunksLocked() {
    if (!models_) throw SortformerError::notInitialized();
    ChunkRun run;
    const int64_t d = config_.preEncoderDims;
    try {
        while (const auto pending = peekNextChunkLocked()) {
            cancellation_.throwIfCancelled();
            const std::span<const float> rows(
                featureBuffer_.data() + (consumedFeatureRows_ + pending->firstRow) * config_.melFeatures,
                static_cast<size_t>((pending->endRow - pending->firstRow) * config_.melFeatures));
            auto output = models_->runMainModel(rows, pending->endRow - pending->firstRow, state_.spkcache,
                                                state_.spkcacheLength, state_.fifo, state_.fifoLength);
            const int64_t available = static_cast<int64_t>(output.chunkEmbeddings.size()) / d;
            const int64_t length = std::clamp<int64_t>(output.chunkLength, 0, available);
            output.chunkEmbeddings.resize(static_cast<size_t>(length * d));
            // The very first chunk had no left context, so the updater is told to skip none.
            const int64_t leftContext = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
            auto result = stateUpdater_.streamingUpdate(state_, output.chunkEmbeddings, output.predictions,
                                                        leftContext, config_.chunkRightContext);
            // A chunk whose model or update call throws is never consumed, so its rows remain in
            // the buffer.
            consumeChunkLocked(*pending);
            run.finalized.insert(run.finalized.end(), result.confirmed.begin(), result.confirmed.end());
            run.finalizedFrames += result.confirmedFrameCount();
            run.tentative = std::move(result.tentative);
            ++run.chunks;
            ++diarizerChunkIndex_;
        }
    } catch (...) {
        run.failure = std::current_exception();
    }
    // The rows the chunks left behind go together, so a long buffer is copied once.
    dropConsumedFeaturesLocked();
    return run;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::deliverLocked(const ChunkRun& run) {
    // A run that confirmed no frames produces no update, even if it changed the tentative tail.
    if (run.finalizedFrames == 0) return std::nullopt;
    DiarizerChunkResult chunk(numFramesProcessed_, run.finalized, run.finalizedFrames, run.tentative,
                              static_cast<int64_t>(run.tentative.size()) / config_.numSpeakers);
    // numFramesProcessed_ advances by confirmed frames only; tentative frames are counted again
    // once confirmed.
    numFramesProcessed_ += run.finalizedFrames;
    return timeline_->addChunk(chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    const auto run = runChunksLocked();
    auto update = deliverLocked(run);
    // Delivery happens before the rethrow, so frames from chunks that succeeded reach the
    // timeline.
    if (run.failure) std::rethrow_exception(run.failure);
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard guard(lock_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!intakeLocked(streamConverter_.convert(samples, sourceSampleRate))) return std::nullopt;
    return processLocked();
}

// Works at most once per session. It flushes the converter, pads the tail, and runs the remaining
// chunks. The trailing tentative frames are then added as final predictions and the timeline is
// finalized.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    intakeLocked(streamConverter_.finish());
    padAndEmitRemainingMelLocked();
    ChunkRun run = runChunksLocked();
    if (run.failure) {
        // finalized_ stays false, so a later call runs again, though the mel input is already
        // marked exhausted.
        deliverLocked(run);
        std::rethrow_exception(run.failure);
    }
    numFramesProcessed_ += run.finalizedFrames;
    std::vector<float> collected = std::move(run.finalized);
    // If no chunk ran, the tentative frames the timeline already holds are used as the tail
    // instead.
    const std::vector<float> tail = run.chunks > 0 ? run.tentative : timeline_->tentativePredictions();
    collected.insert(collected.end(), tail.begin(), tail.end());
    numFramesProcessed_ += static_cast<int64_t>(tail.size()) / config_.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!collected.empty()) update = timeline_->addPredictions(collected, {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    // A reset drops the enrolled speakers as well as the streaming state.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // Without models, later processing throws notInitialized until initialize is called again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace tessaphone
