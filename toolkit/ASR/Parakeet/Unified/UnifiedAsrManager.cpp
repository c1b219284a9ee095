/*
 * Transcribes finite audio with one installed set of unified models, and also serves as a
 * streaming recognizer that only buffers audio until finish. A load builds a complete Models set
 * through the loader and swaps it in under both locks; each transcription takes a copy of that set
 * under the state lock. The layout cuts the audio into overlapping windows. Each window goes
 * through mel features, the encoder and a freshly reset greedy decoder, and the per-window tokens
 * are merged, sorted by frame and turned into text, timings and confidence. operationMutex_
 * serialises transcriptions, reset, clean-up and model installation, while stateMutex_ guards the
 * fields and is held only briefly. A configured boosting session rescores the text after decoding.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include <algorithm>
#include <chrono>

#include "platform/ml/MLModelError.hpp"
#include "platform/text/CharacterSet.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;

namespace {

// Length in seconds of the zero-filled buffer each window is copied into before mel extraction;
// the buffer holds windowSeconds × sampleRate samples however much audio the window really has.
constexpr int64_t windowSeconds = UnifiedModelLoader::offlineWindowSeconds;

}  // namespace

// layout_ and loader_ are built from config_, not from the moved-from parameter, which relies on
// config_ being declared before them in the class.
UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      layout_{config_},
      loader_(config_, encoderPrecision, UnifiedModelLoader::Encoder::offline),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())) {}

// Returned by copy under the state lock because loadModels may replace the configuration from
// another thread.
MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(stateMutex_);
    return mlConfiguration_;
}

// Loading ---------------------------------------------------------------------------------------

void UnifiedAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                   const std::optional<MLModelConfiguration>& configuration,
                                   const ProgressHandler& progressHandler) {
    // Replaced before loading starts so that loadModelsFrom, which reads mlConfiguration(), loads
    // the models with the new configuration.
    if (configuration) {
        std::lock_guard lock(stateMutex_);
        mlConfiguration_ = *configuration;
    }
    // The loader provides the model folder and calls back into loadModelsFrom with it, so both
    // entry points install models the same way.
    loader_.load(to, progressHandler,
                 [this](const std::filesystem::path& folder) { loadModelsFrom(folder); });
}

void UnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, {});
}

void UnifiedAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    const auto& family = config_.family();
    logger_.info("Loading " + family.displayName() + " offline CoreML models from " + folder.string() +
                 "...");

    // Everything is built into a new set first; the manager takes it only when all of it loaded.
    Models loaded = loader_.loadFrom(folder, mlConfiguration(), logger_);
    {
        // Both locks are taken together without deadlock risk, so installation waits for any
        // running transcription, reset or clean-up. If loadFrom threw, this point is never reached
        // and the previous set stays.
        std::scoped_lock lock(operationMutex_, stateMutex_);
        models_ = std::move(loaded);
    }
    logger_.info(family.displayName() + " offline models loaded (15 s window, 2 s overlap).");
}

// Only these four members count; decoder, jointDecision and promptIdArray are not required for a
// true result.
bool UnifiedAsrManager::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    return models_.tokenizer && models_.encoder && models_.rnntDecoder && models_.swiftMel;
}

std::shared_ptr<MLModel> UnifiedAsrManager::encoder() const {
    std::lock_guard lock(stateMutex_);
    return models_.encoder;
}

std::shared_ptr<MLModel> UnifiedAsrManager::decoder() const {
    std::lock_guard lock(stateMutex_);
    return models_.decoder;
}

std::shared_ptr<MLModel> UnifiedAsrManager::jointDecision() const {
    std::lock_guard lock(stateMutex_);
    return models_.jointDecision;
}

std::shared_ptr<MLMultiArray> UnifiedAsrManager::promptIdArray() const {
    std::lock_guard lock(stateMutex_);
    return models_.promptIdArray;
}

// Reset and clean-up ----------------------------------------------------------------------------

void UnifiedAsrManager::reset() {
    // The operation lock keeps reset from running in the middle of a transcription, which resets
    // the same decoder for every window.
    std::lock_guard operation(operationMutex_);
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    {
        std::lock_guard lock(stateMutex_);
        bufferedSamples_.clear();
        streamConverter_.reset();
        lastTranscript_.clear();
        // The pointer is copied out so the decoder reset runs after the state lock is released,
        // leaving appendAudio and the getters free meanwhile.
        decoder = models_.rnntDecoder;
    }
    if (decoder) decoder->reset();
}

void UnifiedAsrManager::cleanup() {
    // Errors from reset are swallowed so the models are still released when the reset throws.
    try {
        reset();
    } catch (...) {
    }
    {
        std::scoped_lock lock(operationMutex_, stateMutex_);
        // The prompt stays; a later load sets it again.
        auto prompt = std::move(models_.promptIdArray);
        // Clearing the set makes isLoaded false, and later transcriptions throw notInitialized
        // until the next load.
        models_ = Models{};
        models_.promptIdArray = std::move(prompt);
    }
    logger_.info("UnifiedAsrManager resources cleaned up");
}

// Transcription ---------------------------------------------------------------------------------

UnifiedAsrManager::Models UnifiedAsrManager::loadedModels() const {
    // Only the tokenizer is checked here; transcribeWindow checks the mel extractor, encoder and
    // decoder. The set is returned by value so callers use it without holding the state lock.
    std::lock_guard lock(stateMutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    return models_;
}

// Decodes one window. Samples chunkStart to chunkEnd - 1 are copied into a zero-filled buffer,
// turned into mel features with their real length, run through the encoder with the prompt and
// greedily decoded. For the second window of a 300,000-sample clip at 16 kHz with 1,280-sample
// frames, chunkStart is 207,360 and chunkEnd 300,000. So 92,640 samples are copied, the rest stays
// zero, and the decoder gets 207,360 / 1,280 = 162 as the window's first frame index.
std::vector<DecodedToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples,
                                                              int64_t chunkStart, int64_t chunkEnd,
                                                              const Models& models) {
    if (!models.swiftMel || !models.encoder || !models.rnntDecoder) throw ASRError::notInitialized();
    std::vector<float> window(static_cast<size_t>(windowSeconds * config_.sampleRate()), 0.0f);
    // Capped at the buffer size so a longer span can never write past the buffer.
    const auto count = std::min<int64_t>(chunkEnd - chunkStart, static_cast<int64_t>(window.size()));
    std::copy_n(samples.begin() + chunkStart, count, window.begin());

    // The true sample count, not the padded length, is passed alongside the padded buffer.
    const auto [mel, melLength] = models.swiftMel->features(window, chunkEnd - chunkStart);
    const UnifiedEncoderFeatureProvider input(mel, melLength, models.promptIdArray);
    const auto outputs = models.encoder->prediction(input);
    const auto encoded = multiArrayOutput(*outputs, "encoder");
    const auto encodedLength = multiArrayOutput(*outputs, "encoder_length");
    // The encoder output needs at least three dimensions, because its frame count is read from
    // shape[2], and a non-empty length array.
    if (!encoded || !encodedLength || encoded->shape().size() < 3 || encodedLength->count() < 1)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // Reset per window so decoder state from the previous window does not carry over; overlapping
    // windows are reconciled by the merge instead.
    models.rnntDecoder->reset();
    // The reported length is clamped to between 0 and the encoder's frame axis, so a bad length
    // cannot send the decoder past the output.
    const auto frames =
        std::max<int64_t>(0, std::min(static_cast<int64_t>(encodedLength->value(0)), encoded->shape()[2]));
    const auto emissions =
        models.rnntDecoder->decode(*encoded, 0, frames, chunkStart / config_.frameSamples());
    std::vector<DecodedToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions)
        tokens.push_back(DecodedToken{emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

// Runs every window in order and folds each window's tokens into the running result with
// mergeChunks. The splice-safe and case-variant id sets are built from the vocabulary once per
// call, not once per window.
std::vector<DecodedToken> UnifiedAsrManager::decodedTokens(std::span<const float> samples,
                                                           const Models& models) {
    // The merge reads only its settings; the audio is decoded here, window by window.
    ChunkProcessor merger;
    merger.totalSamples = static_cast<int64_t>(samples.size());
    merger.overlapSeconds = 2.0;
    merger.melContextSamples = 1280;
    merger.noMelWarmupPrefixFrames = 0;
    const auto& vocabulary = models.tokenizer->vocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    const int64_t total = static_cast<int64_t>(samples.size());
    const int64_t w = layout_.windowSamples();
    const int64_t frame = config_.frameSamples();
    std::vector<DecodedToken> merged;
    std::optional<int64_t> previousStart;
    int64_t previousEnd = 0;
    // For 500,000 samples at 16 kHz with 1,280-sample frames, the starts are 0, 207,360 and
    // 414,720, giving windows that end at 239,360, 446,720 and 500,000. The last window is shorter
    // and gets padded by transcribeWindow.
    for (const auto start : layout_.chunkStarts(total)) {
        const int64_t end = std::min(start + w, total);
        auto window = transcribeWindow(samples, start, end, models);
        std::optional<ChunkProcessor::SeamWindows> seam;
        // With seam realignment on, every seam after the first window passes the previous and
        // current windows as frame ranges, e.g. {0, 187} and {162, 349} for the first seam above.
        if (config_.seamTimingRealignment() && previousStart)
            seam = ChunkProcessor::SeamWindows{{*previousStart / frame, previousEnd / frame},
                                               {start / frame, end / frame}};
        // The first window is taken as-is, since the merge needs an existing result to join
        // against.
        if (merged.empty()) {
            merged = std::move(window);
        } else {
            merged = merger.mergeChunks(std::move(merged), window, spliceSafe, caseVariants, seam);
        }
        previousStart = start;
        previousEnd = end;
    }
    // The sort is stable so tokens with the same timestamp keep the order the merge produced.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    // Word duplicates around seams are collapsed last, once the tokens are in time order.
    return merger.collapseSeamWordDuplicates(merged, vocabulary);
}

// Text comes only from the token ids in merged order, including ids that tokenTimings would skip.
std::string UnifiedAsrManager::assembleText(const std::vector<DecodedToken>& tokens,
                                            const Tokenizer& tokenizer) const {
    std::vector<int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens)
        ids.push_back(token.token);
    return tokenizer.decode(ids);
}

// With 1,280-sample frames at 16 kHz, secondsPerFrame is 0.08. Two tokens at timestamp 10 both
// start at 0.8, and the first token's end is pulled back from 0.88 to max(0.8, 0.8) = 0.8, leaving
// it zero-length rather than overlapping.
std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<DecodedToken>& tokens,
                                                         double secondsPerFrame,
                                                         const Tokenizer::Vocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto found = vocabulary.find(token.token);
        // Ids missing from the vocabulary get no timing, so there can be fewer timings than
        // tokens.
        if (found == vocabulary.end()) continue;
        const double start = secondsPerFrame * static_cast<double>(token.timestamp);
        if (!timings.empty() && timings.back().endTime > start)
            timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({spacingWordMarkers(found->second), token.token, start, start + secondsPerFrame,
                           token.confidence});
    }
    // Only the last timing is clipped, to the clip duration, so a token in the final frame cannot
    // end after the audio.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    std::optional<VocabularyRescorer::Config> config) {
    // The session is built before the lock; if construction throws, vocabularyBoosting_ keeps the
    // previous session.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    {
        std::lock_guard lock(stateMutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::shared_ptr<const VocabularyBoostingSession> UnifiedAsrManager::boostingSession() const {
    std::lock_guard lock(stateMutex_);
    return vocabularyBoosting_;
}

// Copies base and overwrites the text and custom-vocabulary fields. Replacements with
// shouldReplace false are dropped, and empty lists are stored as nullopt rather than as empty
// vectors.
ASRResult UnifiedAsrManager::applying(const VocabularyRescorer::RescoreOutput& output,
                                      const ASRResult& base) {
    ASRResult result = base;
    result.text = output.text;
    result.ctcDetectedTerms = output.detectedTerms;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    std::vector<std::string> applied;
    for (const auto& replacement : output.replacements) {
        if (!replacement.shouldReplace) continue;
        replacements.push_back(replacement);
        if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
    }
    result.ctcReplacements = replacements.empty() ? std::nullopt : std::optional(std::move(replacements));
    result.ctcAppliedTerms = applied.empty() ? std::nullopt : std::optional(std::move(applied));
    return result;
}

std::string UnifiedAsrManager::transcribe(std::span<const float> given) {
    std::vector<float> cleaned;
    // Non-finite samples become 0 before decoding; cleaned stays in scope for as long as samples
    // is used.
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    const auto session = boostingSession();
    // Without boosting, decoding runs directly under the operation lock. With boosting, no lock is
    // taken here because transcribeWithTimings takes it itself, and std::mutex is not recursive.
    if (!session) {
        std::lock_guard operation(operationMutex_);
        const auto models = loadedModels();
        return assembleText(decodedTokens(samples, models), *models.tokenizer);
    }
    const auto timed = transcribeWithTimings(samples);
    return timed.text;
}

std::string UnifiedAsrManager::transcribe(const platform::audio::PCMBuffer& buffer) {
    // The buffer is resampled first, then goes through the span overload.
    return transcribe(audioConverter_.resampleBuffer(buffer));
}

// The caller holds the operation lock. merged is an out parameter so confidence can be computed
// from the same tokens the text came from. The clip duration is samples / sampleRate, e.g. 500,000
// / 16,000 = 31.25 s.
TranscriptionWithTimings UnifiedAsrManager::timedTranscription(std::span<const float> samples,
                                                               std::vector<DecodedToken>* merged) {
    const auto models = loadedModels();
    *merged = decodedTokens(samples, models);
    const double secondsPerFrame =
        static_cast<double>(config_.frameSamples()) / static_cast<double>(config_.sampleRate());
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
    return {assembleText(*merged, *models.tokenizer),
            tokenTimings(*merged, secondsPerFrame, models.tokenizer->vocabulary(), duration)};
}

ASRResult UnifiedAsrManager::transcribeDetailed(std::span<const float> given) {
    std::vector<float> cleaned;
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard operation(operationMutex_);
    const auto started = std::chrono::steady_clock::now();
    std::vector<DecodedToken> merged;
    auto timed = timedTranscription(samples, &merged);

    // Confidence is 0.1 for blank text and 0.5 when there is text but no tokens. Otherwise it is
    // the mean token confidence clamped to [0.1, 1]: tokens of 0.9, 0.7 and 0.02 give 1.62 / 3 =
    // 0.54.
    float confidence;
    const auto trimmed = platform::text::trimmingCharacters(
        timed.text, platform::text::CharacterSet::whitespacesAndNewlines());
    if (trimmed.empty()) {
        confidence = 0.1f;
    } else if (merged.empty()) {
        confidence = 0.5f;
    } else {
        float sum = 0;
        for (const auto& token : merged)
            sum += token.confidence;
        confidence = std::clamp(sum / static_cast<float>(merged.size()), 0.1f, 1.0f);
    }
    ASRResult result;
    result.text = std::move(timed.text);
    result.confidence = confidence;
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
    result.tokenTimings = std::move(timed.tokenTimings);
    // The rescorer gets the decoded text, its timings (empty when absent) and the cleaned samples;
    // when it returns nothing, the decoded result stands.
    if (const auto session = boostingSession()) {
        if (const auto output = session->rescore(
                result.text, result.tokenTimings.value_or(std::vector<TokenTiming>{}), samples))
            result = applying(*output, result);
    }
    // Timing starts after the operation lock is acquired and ends after rescoring, so time spent
    // waiting for the lock is excluded.
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> given) {
    std::vector<float> cleaned;
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard operation(operationMutex_);
    std::vector<DecodedToken> merged;
    auto timed = timedTranscription(samples, &merged);
    // Only the text is replaced; the token timings stay those of the decoded tokens.
    if (const auto session = boostingSession()) {
        if (const auto output = session->rescore(timed.text, timed.tokenTimings, samples))
            timed.text = output->text;
    }
    return timed;
}

// Streaming face --------------------------------------------------------------------------------

std::string UnifiedAsrManager::displayName() const {
    return config_.family().displayName() + " (offline 15s batch)";
}

void UnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Converted under the state lock: the converter's stream and the pending audio stay in one order.
    std::lock_guard lock(stateMutex_);
    StreamingAsrUtils::appendAudio(buffer, streamConverter_, bufferedSamples_);
}

// The buffer is copied under the state lock and transcribed after the lock is released, so
// appendAudio keeps working during the transcription.
std::string UnifiedAsrManager::finish() {
    std::vector<float> samples;
    {
        std::lock_guard lock(stateMutex_);
        StreamingAsrUtils::finishAudio(streamConverter_, bufferedSamples_);
        samples = bufferedSamples_;
    }
    const auto text = transcribe(samples);
    PartialTranscriptCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        // Only what was transcribed leaves the buffer: audio appended meanwhile waits for the next finish.
        const auto done = std::min(samples.size(), bufferedSamples_.size());
        bufferedSamples_.erase(bufferedSamples_.begin(),
                               bufferedSamples_.begin() + static_cast<std::ptrdiff_t>(done));
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    // The callback is called after the lock is released, so it may call back into the manager,
    // e.g. getPartialTranscript, without deadlocking.
    if (callback) callback(text);
    return text;
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}

// The text of the last finish, or empty before any finish and after reset.
std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return lastTranscript_;
}

}  // namespace tessaphone
