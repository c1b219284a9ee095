/*
 * Runs cache-aware streaming recognition: buffered 16 kHz audio is cut into windows that advance
 * by a fixed step, and each window is turned into log-mel features, run through the streaming
 * encoder with its four caches and decoded by an RnntDecoder, while tokens, timestamps and
 * end-of-utterance times accumulate. operationMutex_ keeps processing, loading, reset and clean-up
 * to one at a time; stateMutex_ guards the fields in short sections and is never held across a
 * model call. Each chunk snapshots models and caches, runs unlocked, then commits caches, buffer
 * offset and results in one locked section.
 */
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/Environment.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// It is loaded only when TESSA_EOU_FUSED is exactly "1" and the file exists in the model folder.
constexpr std::string_view fusedFile = "decoder_joint_decision_fused.mlmodelc";
// Used for the silence length and for turning sample counts into ms; appended samples are taken to
// be at this rate already.
constexpr int64_t sampleRate = 16000;

}  // namespace

// The 128-band front end matches the 128 in the mel input and pre-cache shapes built below.
StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int64_t eouDebounceMs,
                                               bool debugFeatures)
    : chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      melProcessor_(UnifiedMelExtractor::makeFrontEnd(128)),
      configuration_(std::move(configuration)),
      eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

// Accessors -------------------------------------------------------------------------------------------

MLModelConfiguration StreamingEouAsrManager::configuration() const {
    // Each getter takes the state lock only for the copy, so it can run while a chunk is being
    // processed.
    std::lock_guard lock(stateMutex_);
    return configuration_;
}
int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(stateMutex_);
    return eouDebounceMs_;
}
void StreamingEouAsrManager::setEouDebounceMs(int64_t milliseconds) {
    std::lock_guard lock(stateMutex_);
    eouDebounceMs_ = milliseconds;
}
bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(stateMutex_);
    return eouDetected_;
}
int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(stateMutex_);
    return processedChunks_;
}
int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(stateMutex_);
    return totalSamplesProcessed_;
}
void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(stateMutex_);
    eouCallback_ = std::move(callback);
}
void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}
void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}
std::vector<int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenTimestampsMs_;
}
std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedRawTokenStrings_;
}
std::vector<int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedEouTimestampsMs_;
}
bool StreamingEouAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(stateMutex_);
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

std::shared_ptr<MLMultiArray> StreamingEouAsrManager::cacheLastChannelLen() const {
    std::lock_guard lock(stateMutex_);
    return caches_.channelLen;
}
int64_t StreamingEouAsrManager::bufferedSamples() const {
    std::lock_guard lock(stateMutex_);
    // Consumed samples stay at the buffer's front until dropConsumed, so the pending count is size
    // minus offset.
    return static_cast<int64_t>(audioBuffer_.size() - audioBufferOffset_);
}

// Loading ---------------------------------------------------------------------------------------------

StreamingEouAsrManager::Caches StreamingEouAsrManager::makeStartCaches() const {
    // This is a zeroed pre-encode mel cache of [1, 128, preCacheSize], e.g. [1, 128, 9] for ms320,
    // plus encoder caches with fixed shapes.
    Caches caches;
    caches.preCache = EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)},
                                                           MLMultiArrayDataType::float32);
    const auto encoder = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    caches.channel = encoder.channel;
    caches.time = encoder.time;
    caches.channelLen = encoder.len;
    return caches;
}

void StreamingEouAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    // It is stored first because loadModelsFrom reads the configuration back through
    // configuration().
    if (configuration) {
        std::lock_guard lock(stateMutex_);
        configuration_ = *configuration;
    }
    // The hub is handed the models root; the files live in root/"parakeet-eou-streaming/<size>".
    const auto root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo modelRepo = repo(chunkSize_);
    const auto modelFolder = root / folderName(modelRepo);
    ModelHub::loadWithRecovery(modelRepo, root, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                               DownloadConfig{}, progressHandler, [&] { loadModelsFrom(modelFolder); });
}

void StreamingEouAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, {});
}

void StreamingEouAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    // Read before the two locks below are taken: configuration() locks stateMutex_ itself, which
    // is not recursive.
    const auto modelConfiguration = configuration();
    auto encoder = MLModel::load(folder / "streaming_encoder.mlmodelc", modelConfiguration);
    auto decoder = MLModel::load(folder / "decoder.mlmodelc", modelConfiguration);
    auto joint = MLModel::load(folder / "joint_decision.mlmodelc", modelConfiguration);
    auto tokenizer = std::make_shared<const Tokenizer>(folder / "vocab.json");
    std::shared_ptr<MLModel> fused;
    if (platform::sys::environmentValue("TESSA_EOU_FUSED") == "1") {
        if (std::filesystem::exists(folder / fusedFile)) {
            fused = MLModel::load(folder / fusedFile, modelConfiguration);
            logger_.info("TESSA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("TESSA_EOU_FUSED=1 set but " + std::string(fusedFile) + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    auto rnntDecoder = std::make_shared<RnntDecoder>(decoder, joint, fused);
    // Everything is loaded and built before any lock, so a load that throws leaves the previous
    // models and caches in place.
    auto caches = makeStartCaches();
    {
        // Taking both locks waits for a running chunk loop, finish or reset, and scoped_lock
        // orders them without deadlock. The swap installs a new decoder and start caches and drops
        // pending audio, while tokens, counters and the end flag are kept.
        std::scoped_lock lock(operationMutex_, stateMutex_);
        streamingEncoder_ = std::move(encoder);
        decoder_ = std::move(decoder);
        joint_ = std::move(joint);
        tokenizer_ = std::move(tokenizer);
        rnntDecoder_ = std::move(rnntDecoder);
        caches_ = std::move(caches);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    logger_.info("Models loaded successfully.");
}

// Audio -------------------------------------------------------------------------------------------------

void StreamingEouAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Converted under the state lock: the converter's stream and the pending audio stay in one order.
    std::lock_guard lock(stateMutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

void StreamingEouAsrManager::appendSamples(std::span<const float> given) {
    std::vector<float> cleaned;
    // cleaned is declared first because the returned samples may be stored in it; cleaning happens
    // before the lock so the lock is held briefly.
    const auto samples = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard lock(stateMutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // Rejects NaN, infinities and negatives; zero is allowed and appends nothing, as does a
    // duration under one sample, e.g. 0.00005 s gives floor(0.8) = 0.
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("injectSilence: the duration must be finite and not negative");
    }
    std::lock_guard lock(stateMutex_);
    audioBuffer_.resize(audioBuffer_.size() + static_cast<size_t>(std::floor(seconds * sampleRate)), 0.0f);
}

// The transcript reaches the caller only through the callbacks and getPartialTranscript.
std::string StreamingEouAsrManager::process(const platform::audio::PCMBuffer& buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    // The operation lock is held for the whole loop, so load, reset and finish wait for it.
    std::lock_guard operation(operationMutex_);
    runChunkLoop();
}

// The caller holds operationMutex_. Windows overlap when the step is shorter than the window:
// ms320 reads 10080 samples and steps 5120, so 4960 samples are seen twice, while ms1280 steps by
// its whole window.
void StreamingEouAsrManager::runChunkLoop() {
    const auto window = static_cast<size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<size_t>(shiftSamples(chunkSize_));
    while (true) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(stateMutex_);
            // The offset only ever grows by at most the pending count, so this subtraction never
            // wraps.
            if (audioBuffer_.size() - audioBufferOffset_ < window) {
                // The steps taken leave the buffer together, so a long buffer is copied once.
                StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
                return;
            }
            const auto begin = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_);
            // The window is copied so the encoder runs without the state lock and appends can go
            // on.
            chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(window));
        }
        // If this throws, the offset has not moved and the exception leaves the loop, so the same
        // window is read again on the next call.
        processChunkAndDecode(chunk, shift);
    }
}

void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk, size_t consumedSamples) {
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<RnntDecoder> rnntDecoder;
    Caches caches;
    {
        // The shared pointers are snapshotted so the model calls run without the state lock.
        std::lock_guard lock(stateMutex_);
        encoder = streamingEncoder_;
        rnntDecoder = rnntDecoder_;
        caches = caches_;
    }
    // Fails before any work when models are not loaded, or after cleanup, which empties the
    // caches.
    if (!encoder || !rnntDecoder || !caches.preCache || !caches.channel || !caches.time ||
        !caches.channelLen) {
        throw ASRError::notInitialized();
    }

    // Pre-emphasis restarts at every chunk.
    const auto features = melProcessor_->computeFlat(chunk, 0);
    // The debug buffer grows with every chunk until reset.
    if (debugFeatures_) {
        std::lock_guard lock(stateMutex_);
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());
    }
    const int64_t frames = features.numFrames;
    auto melArray =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 128, frames}, MLMultiArrayDataType::float32);
    // The features are copied flat into [1, 128, frames], never more than 128 × frames floats.
    std::copy_n(features.mel.begin(),
                std::min<size_t>(features.mel.size(), static_cast<size_t>(128 * frames)),
                static_cast<float*>(melArray->dataPointer()));
    auto melLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    // The encoder receives the extractor's melLength, not the frame count, as the valid length.
    static_cast<int32_t*>(melLength->dataPointer())[0] = static_cast<int32_t>(features.melLength);

    // These keys must match the encoder's input names.
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLFeatureValue>{{"audio_signal", MLFeatureValue(melArray)},
                                              {"audio_length", MLFeatureValue(melLength)},
                                              {"pre_cache", MLFeatureValue(caches.preCache)},
                                              {"cache_last_channel", MLFeatureValue(caches.channel)},
                                              {"cache_last_time", MLFeatureValue(caches.time)},
                                              {"cache_last_channel_len", MLFeatureValue(caches.channelLen)}});
    // A failed prediction throws here, before anything is committed.
    const auto output = encoder->prediction(input);

    // The new caches are committed only once the chunk decoded, so a failed chunk can run again.
    Caches next = caches;
    // next starts as a copy of the current caches, so any cache the encoder does not return keeps
    // its old value.
    if (auto value = multiArrayOutput(*output, "new_pre_cache")) next.preCache = value;
    const auto encoderCaches = EncoderCacheManager::extractCachesFromOutput(
        *output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
    if (encoderCaches.channel) next.channel = encoderCaches.channel;
    if (encoderCaches.time) next.time = encoderCaches.time;
    if (encoderCaches.len) next.channelLen = encoderCaches.len;
    const auto encoded = multiArrayOutput(*output, "encoded_output");
    if (!encoded) {
        throw ASRError::processingFailed("Missing encoder output");
    }
    // Frame indices come back relative to this output (offset and skip are 0), and at most
    // validOutputLen frames are decoded, e.g. 4 for ms320; the decoder keeps its new state only on
    // success.
    const auto result = rnntDecoder->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));

    std::string transcript;
    TextCallback partial;
    TextCallback eou;
    {
        std::lock_guard lock(stateMutex_);
        // From here on the chunk is committed: caches, offset, tokens and counters change together
        // under one lock.
        caches_ = std::move(next);
        // The chunk's step is consumed with its commit: a callback that throws below cannot have the
        // window decoded again.
        audioBufferOffset_ += std::min(consumedSamples, audioBuffer_.size() - audioBufferOffset_);
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(),
                                    result.tokenIds.end());
        const bool hasTokens = !result.tokenIds.empty();
        if (tokenizer_ && hasTokens) {
            for (const auto id : result.tokenIds) {
                // A token with no piece in the vocabulary is kept as "<id:N>".
                accumulatedRawTokenStrings_.push_back(
                    tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
            }
        }
        if (hasTokens) {
            const int64_t msFrame = msPerFrame(chunkSize_);
            for (const auto frame : result.tokenFrames) {
                // Timestamps use the chunk index before its increment below: for ms320, the third
                // chunk (index 2) with a token at frame 1 gives (2 × 4 + 1) × 80 = 720 ms.
                accumulatedTokenTimestampsMs_.push_back(
                    (processedChunks_ * validOutputLen(chunkSize_) + frame) * msFrame);
            }
        }
        if (partialCallback_ && tokenizer_ && hasTokens) {
            // The callback is copied and the full accumulated transcript computed here, so both
            // can be used after the lock is released.
            partial = partialCallback_;
            transcript = transcriptText();
        }
        // This advances by the step even for finish's padded last chunk.
        totalSamplesProcessed_ += shiftSamples(chunkSize_);

        const int64_t now = totalSamplesProcessed_;
        if (hasTokens) {
            // Any token cancels a pending end, but not one already confirmed.
            eouFirstDetectedAt_.reset();
        } else if (eouFirstDetectedAt_ || result.eouDetected) {
            if (!eouFirstDetectedAt_) {
                eouFirstDetectedAt_ = now;
            }
            // Elapsed time counts from the step that started the end. With ms320 (320 ms steps)
            // and a 640 ms debounce, the third token-free chunk confirms it; a debounce of 0
            // confirms it at once. Once an end is confirmed, no further end is recorded until
            // reset.
            if (!eouDetected_ && (now - *eouFirstDetectedAt_) * 1000 / sampleRate >= eouDebounceMs_) {
                eouDetected_ = true;
                // Converts the sample count to ms with truncation: 32000 samples give 2000.
                const int64_t timeMs = now * 1000 / sampleRate;
                accumulatedEouTimestampsMs_.push_back(timeMs);
                logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" +
                             std::to_string(timeMs) + "ms)");
                if (eouCallback_ && tokenizer_) {
                    eou = eouCallback_;
                    // This transcript cannot clash with the partial one: that needs tokens, and
                    // this branch runs only without them.
                    transcript = transcriptText();
                }
            }
        }
        ++processedChunks_;
    }
    // The callbacks are called outside the state lock, partial first, so a callback can still use
    // the getters.
    if (partial) {
        partial(transcript);
    }
    if (eou) {
        eou(transcript);
    }
}

// Results and lifecycle ------------------------------------------------------------------------------

std::string StreamingEouAsrManager::transcriptText() const {
    // Decodes every token accumulated since the last finish or reset, not only the latest chunk's.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return transcriptText();
}

// The operation lock is held throughout, so no other processing interleaves with the flush, the
// whole windows and the padded rest.
std::string StreamingEouAsrManager::finish() {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // The converter adds the audio it still holds to the buffer before the last windows are
        // cut.
        StreamingAsrUtils::finishAudio(audioConverter_, audioBuffer_);
    }
    // Every whole window first; audio appended meanwhile may complete another one, so the check for a
    // whole window and the copy of the rest happen under one lock.
    const auto window = static_cast<size_t>(chunkSamples(chunkSize_));
    std::vector<float> pending;
    for (bool whole = true; whole;) {
        runChunkLoop();
        std::lock_guard lock(stateMutex_);
        whole = audioBuffer_.size() - audioBufferOffset_ >= window;
        if (!whole) {
            pending.assign(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_),
                           audioBuffer_.end());
        }
    }
    // The rest is padded in a copy: a failing chunk leaves the pending audio as it was, a committed
    // one consumes the rest.
    const auto remainder = pending.size();
    // The padded chunk consumes exactly the pending count, not the padded window, so the offset
    // lands at the end of the audio copied above.
    StreamingAsrUtils::processRemainingAudio(
        pending, chunkSamples(chunkSize_),
        [&](std::span<const float> chunk) { processChunkAndDecode(chunk, remainder); });
    std::lock_guard lock(stateMutex_);
    // Consumed samples leave the buffer; audio appended during finish stays pending.
    StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
    // Without a tokenizer nothing is decoded and the lists are left as they are.
    if (!tokenizer_) {
        return {};
    }
    auto text = transcriptText();
    // Only the lists are emptied; processedChunks_ keeps counting, so later timestamps continue on
    // the same timeline.
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

// The caller holds operationMutex_, so no chunk is running while the state is cleared.
void StreamingEouAsrManager::resetLocked() {
    std::shared_ptr<RnntDecoder> decoder;
    {
        std::lock_guard lock(stateMutex_);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
        audioConverter_.reset();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        debugFeatureBuffer_.clear();
        processedChunks_ = 0;
        eouDetected_ = false;
        eouFirstDetectedAt_.reset();
        totalSamplesProcessed_ = 0;
        // A failure to build start caches is swallowed so reset never fails; the previous caches
        // then stay.
        try {
            caches_ = makeStartCaches();
        } catch (...) {
        }
        decoder = rnntDecoder_;
    }
    if (decoder) {
        // The decoder is reset after the state lock is released; it is only touched under the
        // operation lock, which is still held.
        decoder->resetState();
    }
}

void StreamingEouAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
}

// Resets first, then drops models, decoder, tokenizer and caches, so processing throws
// notInitialized until the next load.
void StreamingEouAsrManager::cleanup() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
    {
        std::lock_guard lock(stateMutex_);
        streamingEncoder_.reset();
        decoder_.reset();
        joint_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        caches_ = Caches{};
    }
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

// The JSON is built under the lock and written outside it; the buffer stays empty unless debug
// features were enabled and a chunk ran.
void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& file) const {
    nlohmann::ordered_json json;
    {
        std::lock_guard lock(stateMutex_);
        json["mel_features"] = debugFeatureBuffer_;
        json["count"] = debugFeatureBuffer_.size();
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << json.dump(2);
    // A failed open or write throws a system_error naming the file.
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "saveDebugFeatures(" + file.string() + ")");
    }
    logger_.info("Dumped " + std::to_string(json["count"].get<size_t>()) + " features to " + file.string());
}

}  // namespace tessaphone
