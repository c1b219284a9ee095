/*
 * Runs streaming transducer recognition. Appended audio is cleaned or converted into samples_;
 * processWindows asks the windower for each ready window; processWindow copies it, runs mel
 * features, the encoder with the prompt ids and the RNNT decoder, then turns emissions into
 * timings and text. operationMutex_ serialises processing, reset, clean-up and model installation,
 * while stateMutex_ guards the fields and is released around inference so audio can still be
 * appended. samplesOffset_ and samplesGlobalStart_ map stream positions to buffer indices as audio
 * is trimmed. With vocabulary boosting on, tokens wait in vocabTimings_ and maybeRescoreSegment
 * commits them in word-aligned, rescored segments.
 */
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include <algorithm>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;

namespace {

/// Appends a timing, first pulling the previous one's end back to the new start (never before its
/// own start).
void appendTiming(std::vector<TokenTiming>& timings, TokenTiming timing) {
    // Only an overlap is corrected: previous 1.20 to 1.28 and new start 1.24 gives previous end
    // 1.24. If the new start is before the previous start, the end is clamped to that start, so a
    // duration never goes negative.
    if (!timings.empty() && timings.back().endTime > timing.startTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(std::move(timing));
}

}  // namespace

// loader_ and windower_ read config_, not the moved-from parameter; this works because config_ is
// declared before both members.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      loader_(config_, encoderPrecision, UnifiedModelLoader::Encoder::streaming),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())),
      windower_(config_) {}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(stateMutex_);
    return mlConfiguration_;
}

void StreamingUnifiedAsrManager::setMlConfiguration(MLModelConfiguration configuration) {
    std::lock_guard lock(stateMutex_);
    mlConfiguration_ = std::move(configuration);
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return config_.family().displayName() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

// Loading ---------------------------------------------------------------------------------------

void StreamingUnifiedAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                            const std::optional<MLModelConfiguration>& configuration,
                                            const ProgressHandler& progressHandler) {
    // Stored before loading, because the loader calls loadModelsFrom, which reads the
    // configuration back through mlConfiguration().
    if (configuration) {
        setMlConfiguration(*configuration);
    }
    loader_.load(to, progressHandler,
                 [this](const std::filesystem::path& folder) { loadModelsFrom(folder); });
}

void StreamingUnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, {});
}

void StreamingUnifiedAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    const auto& family = config_.family();
    logger_.info("Loading " + family.displayName() + " CoreML models from " + folder.string() + "...");

    // Everything is built into a new set first; the manager takes it only when all of it loaded.
    Models loaded = loader_.loadFrom(folder, mlConfiguration(), logger_);
    {
        // Installation takes both locks: the operation lock makes it wait for any window or reset
        // in progress, and the state lock guards models_. scoped_lock acquires the pair without
        // deadlock.
        std::scoped_lock lock(operationMutex_, stateMutex_);
        models_ = std::move(loaded);
    }
    logger_.info(family.displayName() + " models loaded (latency " + std::to_string(config_.latencyMs()) +
                 "ms).");
}

bool StreamingUnifiedAsrManager::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    return models_.encoder && models_.rnntDecoder && models_.tokenizer && models_.swiftMel;
}

// Audio and processing ----------------------------------------------------------------------------

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Converted under the state lock: the converter's stream and the pending audio stay in one order.
    std::lock_guard lock(stateMutex_);
    appendFiniteSamplesLocked(audioConverter_.convert(buffer));
}

void StreamingUnifiedAsrManager::appendSamples(std::span<const float> given) {
    std::vector<float> cleaned;
    // cleaned stays in scope until after the append, since the returned span may refer to it.
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard lock(stateMutex_);
    appendFiniteSamplesLocked(samples);
}

void StreamingUnifiedAsrManager::appendFiniteSamplesLocked(std::span<const float> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // While boosting is configured, every sample is also kept in vocabAudio_, the audio handed to
    // the rescorer with each segment.
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples.begin(), samples.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard operation(operationMutex_);
    // Windows are decoded first so their tokens can join a segment. The call is unforced, so a
    // segment waits for enough audio and a word boundary.
    processWindows(false);
    maybeRescoreSegment(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // Flushes what the converter still holds, so the final window reaches the true end of the
        // stream.
        appendFiniteSamplesLocked(audioConverter_.finish());
    }
    processWindows(true);
    maybeRescoreSegment(true);
    std::lock_guard lock(stateMutex_);
    // currentTranscript expects the state lock, so it is taken again here.
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindows(bool isFinal) {
    Models models;
    {
        std::lock_guard lock(stateMutex_);
        // A copy of the set is used for the whole loop so inference can run with the state lock
        // released; the held operation lock keeps a load from replacing models_ meanwhile.
        models = models_;
    }
    // The tokenizer is needed only for the final pass. Without it, windows still decode and record
    // token ids, but emissions produce no text or timings.
    if (!models.swiftMel || !models.encoder || !models.decoder || !models.jointDecision ||
        !models.rnntDecoder || (isFinal && !models.tokenizer)) {
        throw ASRError::notInitialized();
    }
    while (true) {
        std::optional<UnifiedStreamingWindower::WindowPlan> plan;
        {
            std::lock_guard lock(stateMutex_);
            // Stream position of the buffer end: global start 32000 with 48000 samples and offset
            // 16000 gives 32000 + 32000 = 64000.
            const auto pending = static_cast<int64_t>(samples_.size() - samplesOffset_);
            plan = windower_.nextWindow(samplesGlobalStart_ + pending, isFinal);
            if (!plan) {
                // The windows' trims leave the buffer together, so a long buffer is copied once.
                StreamingAsrUtils::dropConsumed(samples_, samplesOffset_);
                break;
            }
        }
        processWindow(*plan, models);
        std::lock_guard lock(stateMutex_);
        // Trimming after each window only moves the offset; the samples are erased once, when no
        // window is left.
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan,
                                               const Models& models) {
    const int64_t windowSamples = config_.windowSamples();
    // Zero-filled to the full window, so a short final window is padded; `copied` tells the mel
    // front end how many samples are real.
    std::vector<float> window(static_cast<size_t>(windowSamples), 0.0f);
    int64_t copied = 0;
    int64_t decodedFrames = 0;
    {
        std::lock_guard lock(stateMutex_);
        // Plan positions are stream-global; subtracting samplesGlobalStart_ maps them into the
        // live part of samples_. The check throws if trimming removed samples the plan needs, if
        // the plan runs past the buffered audio, or if it spans more than a window.
        const int64_t localStart = plan.startSample - samplesGlobalStart_;
        const int64_t localEnd = plan.endSample - samplesGlobalStart_;
        if (localStart < 0 || localEnd > static_cast<int64_t>(samples_.size() - samplesOffset_) ||
            localEnd - localStart > windowSamples) {
            throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
        }
        copied = localEnd - localStart;
        const auto live = samples_.begin() + static_cast<std::ptrdiff_t>(samplesOffset_);
        std::copy(live + localStart, live + localEnd, window.begin());
        // Read together with the window copy, so both come from the same state.
        decodedFrames = windower_.decodedFrames;
    }

    const auto [mel, melLength] = models.swiftMel->features(window, copied);
    const UnifiedEncoderFeatureProvider input(mel, melLength, models.promptIdArray);
    const auto outputs = models.encoder->prediction(input);
    const auto encoded = multiArrayOutput(*outputs, "encoder");
    const auto encodedLength = multiArrayOutput(*outputs, "encoder_length");
    if (!encoded || !encodedLength || encoded->shape().size() < 3 || encodedLength->count() < 1) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }

    // Frames in the right context are left for a later window: 30 frames, length 30, right context
    // 4 gives end 26.
    const int64_t validFrames = static_cast<int64_t>(encodedLength->value(0));
    const int64_t end = std::min(encoded->shape()[2], validFrames) - plan.rightContextFrames;
    // First undecoded frame relative to this window: decoded 120, window start frame 100 gives 20.
    int64_t start = decodedFrames - plan.startFrame;
    if (start < 0 && end > 0) {
        // Earlier windows failed for longer than the left context reaches: those frames are gone.
        logger_.warning("Skipping " + std::to_string(-start) + " undecoded encoder frames before frame " +
                        std::to_string(plan.startFrame));
        start = 0;
    }
    std::vector<UnifiedRnntDecoder::Emission> emissions;
    // Nothing is decoded while start stays negative or when every frame up to end was already
    // decoded.
    if (start >= 0 && start < end) {
        emissions = models.rnntDecoder->decode(*encoded, start, end, plan.startFrame);
    }

    std::string transcript;
    PartialTranscriptCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        if (start >= 0 && start < end) {
            // plan.startFrame + end is the global frame after the last one decoded, reached only
            // when decode did not throw.
            windower_.decodedFrames = plan.startFrame + end;
        }
        // Seconds per encoder frame; with 1280 samples per frame at 16000 Hz that is 0.08 s, so
        // frame 25 starts at 2.0 s.
        const double secondsPerFrame =
            static_cast<double>(config_.frameSamples()) / static_cast<double>(config_.sampleRate());
        for (const auto& emission : emissions) {
            // Every emitted id is recorded, even one the tokenizer cannot map to a piece; such ids
            // get no text or timing.
            accumulatedTokenIds_.push_back(emission.token);
            const auto piece = models.tokenizer ? models.tokenizer->piece(emission.token) : std::nullopt;
            if (!piece) {
                continue;
            }
            TokenTiming timing;
            timing.token = spacingWordMarkers(*piece);
            timing.tokenId = emission.token;
            timing.startTime = static_cast<double>(emission.frame) * secondsPerFrame;
            timing.endTime = timing.startTime + secondsPerFrame;
            timing.confidence = emission.prob;
            // With boosting, text waits in vocabTimings_ for rescoring instead of entering
            // transcriptCache_; the unrescored timing goes to the consumable list either way.
            if (vocabularyBoosting_)
                vocabTimings_.push_back(timing);
            else
                transcriptCache_ += timing.token;
            appendTiming(pendingTokenTimings_, std::move(timing));
        }
        ++processedChunks_;
        // Callback and transcript are captured under the lock and invoked after it is released, so
        // the callback may call the locking getters without deadlock.
        if (!emissions.empty() && partialCallback_) {
            callback = partialCallback_;
            transcript = currentTranscript();
        }
    }
    if (callback) {
        callback(transcript);
    }
}

void StreamingUnifiedAsrManager::trimSamples() {
    // Keeps a full window of samples before the windower's consumed position: consumed 80000,
    // window 40000 and global start 20000 drop 20000 and make 40000 the new start. Nothing is
    // trimmed when fewer samples are buffered than would be dropped.
    const int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && static_cast<int64_t>(samples_.size() - samplesOffset_) >= drop) {
        samplesOffset_ += static_cast<size_t>(drop);
        samplesGlobalStart_ = keepFrom;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    // Without boosting the cache holds every piece. With it, the frozen rescored text is followed
    // by the pieces still pending in vocabTimings_.
    if (!vocabularyBoosting_) return textFromPieces(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto& timing : vocabTimings_)
        text += timing.token;
    return textFromPieces(text);
}

// Vocabulary boosting ----------------------------------------------------------------------------

void StreamingUnifiedAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    std::optional<VocabularyRescorer::Config> config) {
    // The session is built before taking any lock, so a failing construction throws with nothing
    // changed, and appends are not blocked while it is built.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        vocabularyBoosting_ = std::move(session);
        vocabAudio_.clear();
        // vocabAudio_ starts at the current buffer end. Tokens from audio buffered before this
        // point start before the segment start, so their segment is committed without rescoring.
        vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<int64_t>(samples_.size() - samplesOffset_);
        // Text recognised so far joins the rescored prefix and is no longer rescored.
        rescoredTranscript_ += transcriptCache_;
        transcriptCache_.clear();
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::vector<VocabularyRescorer::RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    std::lock_guard lock(stateMutex_);
    // Returns the list and leaves it empty, so each replacement is handed out once.
    return std::exchange(pendingVocabReplacements_, {});
}

std::optional<size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                  bool force) {
    if (force) return timings.size();
    // Scans from the last index down to 1 for a word start: pieces " the", " ca", "t", " sat" give
    // 3, leaving " sat" pending in case it continues. Index 0 is never returned, since that would
    // make an empty segment.
    for (size_t i = timings.size(); i-- > 1;)
        if (timings[i].token.starts_with(' ')) return i;
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(
    const std::vector<TokenTiming>& timings, double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        // A timing that starts before the held audio is dropped; the caller sees a shorter list
        // and skips rescoring.
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming shifted = timing;
        shifted.startTime = timing.startTime - segmentStartSeconds;
        shifted.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        local.push_back(std::move(shifted));
    }
    return local;
}

void StreamingUnifiedAsrManager::dropVocabAudio(int64_t count) {
    if (count <= 0) return;
    // Clamped to what is held, so an over-large count empties the buffer, and the global start
    // moves only by what was removed.
    const auto dropped = std::min<int64_t>(count, static_cast<int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + dropped);
    vocabAudioGlobalStart_ += dropped;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    const double sampleRate = static_cast<double>(config_.sampleRate());
    std::shared_ptr<const VocabularyBoostingSession> session;
    std::vector<TokenTiming> segment;
    std::vector<float> audio;
    double segmentStart = 0;
    {
        std::lock_guard lock(stateMutex_);
        session = vocabularyBoosting_;
        if (!session) return;
        if (vocabTimings_.empty()) {
            // With no pending tokens, only the last window's worth of audio is kept; a negative
            // count (less than a window held) drops nothing.
            dropVocabAudio(static_cast<int64_t>(vocabAudio_.size()) - config_.windowSamples());
            return;
        }
        // Unforced, a segment waits for vocabSegmentSeconds of audio: 15 s at 16000 Hz is 240000
        // samples.
        if (!force && static_cast<double>(vocabAudio_.size()) < vocabSegmentSeconds * sampleRate) return;
        const auto cut = vocabSegmentCut(vocabTimings_, force);
        // No word start after the first token: the segment waits for more tokens.
        if (!cut || *cut == 0) return;
        segment.assign(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
        // The whole buffer is copied so rescoring runs without the lock.
        audio = vocabAudio_;
        segmentStart = static_cast<double>(vocabAudioGlobalStart_) / sampleRate;
    }
    std::string segmentText;
    for (const auto& timing : segment)
        segmentText += timing.token;
    const auto local = segmentLocalTimings(segment, segmentStart);
    std::string newText = segmentText;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    // Rescoring runs only when every timing of the segment lies inside the held audio; otherwise
    // the decoder's text is committed as is.
    if (local.size() == segment.size()) {
        if (const auto output = session->rescore(segmentText, local, audio)) {
            newText = output->text;
            // Restores the leading space, so the segment still joins the previous text as a new
            // word.
            if (segmentText.starts_with(' ') && !newText.starts_with(' ')) newText = " " + newText;
            for (const auto& replacement : output->replacements)
                if (replacement.shouldReplace) applied.push_back(replacement);
        }
    }
    std::string transcript;
    PartialTranscriptCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        // The segment is committed whether or not rescoring returned output.
        rescoredTranscript_ += newText;
        pendingVocabReplacements_.insert(pendingVocabReplacements_.end(), applied.begin(), applied.end());
        vocabTimings_.erase(vocabTimings_.begin(),
                            vocabTimings_.begin() + static_cast<std::ptrdiff_t>(segment.size()));
        if (!vocabTimings_.empty()) {
            // Audio is kept from a pre-roll before the first pending token: a token at 31.5 s with
            // 1 s pre-roll at 16000 Hz keeps from sample 488000.
            const auto position =
                static_cast<int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) * sampleRate);
            if (position > vocabAudioGlobalStart_)
                dropVocabAudio(std::min<int64_t>(static_cast<int64_t>(vocabAudio_.size()),
                                                 position - vocabAudioGlobalStart_));
        } else {
            // No tokens left, so none of the held audio is needed.
            dropVocabAudio(static_cast<int64_t>(vocabAudio_.size()));
        }
        // Unchanged text leaves the visible transcript as it was, since rescored prefix plus
        // pending pieces concatenate to the same string, so no callback fires.
        if (newText != segmentText && partialCallback_) {
            callback = partialCallback_;
            transcript = currentTranscript();
        }
    }
    if (callback) callback(transcript);
}

// Results and lifecycle --------------------------------------------------------------------------

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(stateMutex_);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    // Consumes the token list as well; the two consume calls share one list.
    return buildWordTimings(consumeTokenTimings());
}

std::vector<int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenIds_;
}

int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(stateMutex_);
    return processedChunks_;
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}

// Callers hold the operation lock. The boosting session and the partial callback are kept.
void StreamingUnifiedAsrManager::resetLocked() {
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    {
        std::lock_guard lock(stateMutex_);
        samples_.clear();
        samplesOffset_ = 0;
        audioConverter_.reset();
        samplesGlobalStart_ = 0;
        windower_.reset();
        accumulatedTokenIds_.clear();
        transcriptCache_.clear();
        pendingTokenTimings_.clear();
        processedChunks_ = 0;
        rescoredTranscript_.clear();
        vocabTimings_.clear();
        vocabAudio_.clear();
        vocabAudioGlobalStart_ = 0;
        pendingVocabReplacements_.clear();
        decoder = models_.rnntDecoder;
    }
    // The decoder is reset after the state lock is released, from the pointer taken under it.
    if (decoder) {
        decoder->reset();
    }
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard operation(operationMutex_);
    // Any error from the reset is swallowed, so the models are still released.
    try {
        resetLocked();
    } catch (...) {
    }
    {
        std::lock_guard lock(stateMutex_);
        // The set is cleared except promptIdArray, which is carried over into the empty set.
        const auto prompt = models_.promptIdArray;
        models_ = Models{};
        models_.promptIdArray = prompt;
    }
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace tessaphone
