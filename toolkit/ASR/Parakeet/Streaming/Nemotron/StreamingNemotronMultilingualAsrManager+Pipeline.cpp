// One chunk of the multilingual recognizer: voice gate, mel and encoder (or the chunk encoded ahead), the
// look-ahead encode of the next chunk on the thread pool, the decode stage and the commit.

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/MultiArrayCopy.hpp"
#include "platform/sys/Environment.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace tessaphone {

using namespace nemotron_multilingual;
using platform::ml::MLMultiArray;

// Holds everything processChunk must put back when a chunk throws. The stream state is kept by
// value, and the token and timing lists are kept only as their lengths, because a failed chunk can
// only append to them. It also keeps the first detected language, the vocabulary-bias match state
// and every counter the chunk may advance.
struct StreamingNemotronMultilingualAsrManager::ChunkSnapshot {
    StreamState stream;
    /// A copy of the encoder's model state, which predictions update in place.
    std::shared_ptr<platform::ml::MLState> encoderStateCopy;
    size_t tokenCount = 0;
    size_t timingCount = 0;
    std::optional<std::string> firstDetectedLanguage;
    std::optional<NemotronVocabularyBias::MatchState> bias;
    int64_t chunkCount = 0, vadSkipCount = 0, vadConsecutiveLowChunks = 0, absoluteFrameBase = 0, processedChunks = 0;
    int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
};

namespace {

// Makes a fresh state from the encoder and copies each named array into it element by element.
// Predictions update the live state in place, so this copy keeps the values as they were before
// the chunk ran.
std::shared_ptr<platform::ml::MLState> copyState(const platform::ml::MLModel& encoder, platform::ml::MLState& state) {
    auto copy = encoder.makeState();
    for (const auto& name : state.stateNames()) {
        state.withMultiArray(name, [&](MLMultiArray& source) {
            copy->withMultiArray(name, [&](MLMultiArray& target) { platform::ml::copyElements(source, target); });
        });
    }
    return copy;
}

/// Whether the gate (when on) lets a chunk's level through.
bool loudEnough(std::span<const float> samples, float threshold) {
    // An empty span never passes the gate, so with the gate on an empty chunk counts as quiet.
    return !samples.empty() && rootMeanSquare(samples) >= threshold;
}

// Later code reads the chunk's frame count from shape[2], so the output must be rank 3 with a
// batch of 1.
void requireEncodedShape(const MLMultiArray& encoded) {
    if (encoded.shape().size() != 3 || encoded.shape()[0] != 1)
        throw ASRError::processingFailed("Encoder output `encoded` must have the shape [1, D, T] (got " +
                                         platform::ml::formatShape(encoded.shape()) + ")");
}

}  // namespace

// The encoder state is copied only when the stream has one and the encoder is loaded. The token
// and timing counts and the language are read under stateMutex_, because other threads read them
// under that lock.
StreamingNemotronMultilingualAsrManager::ChunkSnapshot StreamingNemotronMultilingualAsrManager::takeSnapshot() const {
    ChunkSnapshot snapshot;
    snapshot.stream = stream_;
    if (stream_.encoderState && models_.encoder) snapshot.encoderStateCopy = copyState(*models_.encoder, *stream_.encoderState);
    {
        std::lock_guard lock(stateMutex_);
        snapshot.tokenCount = accumulatedTokenIds_.size();
        snapshot.timingCount = accumulatedTokenTimings_.size();
        snapshot.firstDetectedLanguage = firstDetectedLanguage_;
    }
    if (vocabularyBias_) snapshot.bias = vocabularyBias_->matchState();
    snapshot.chunkCount = chunkCount_;
    snapshot.vadSkipCount = vadSkipCount_;
    snapshot.vadConsecutiveLowChunks = vadConsecutiveLowChunks_;
    snapshot.absoluteFrameBase = absoluteFrameBase_;
    snapshot.processedChunks = processedChunks_;
    snapshot.specWindowsTotal = specWindowsTotal_;
    snapshot.specWindowsAllBlank = specWindowsAllBlank_;
    snapshot.specWindowsHitNonBlank = specWindowsHitNonBlank_;
    return snapshot;
}

void StreamingNemotronMultilingualAsrManager::restoreSnapshot(const ChunkSnapshot& snapshot) {
    stream_ = snapshot.stream;
    // The live encoder state may have been updated in place by the failed chunk, so the copy taken
    // before the chunk replaces it.
    if (snapshot.encoderStateCopy) stream_.encoderState = snapshot.encoderStateCopy;
    {
        std::lock_guard lock(stateMutex_);
        // Truncating to the recorded length drops whatever the failed chunk appended. The std::min
        // keeps resize from ever growing a list.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), snapshot.tokenCount));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), snapshot.timingCount));
        firstDetectedLanguage_ = snapshot.firstDetectedLanguage;
    }
    if (vocabularyBias_ && snapshot.bias) vocabularyBias_->restoreMatchState(*snapshot.bias);
    chunkCount_ = snapshot.chunkCount;
    vadSkipCount_ = snapshot.vadSkipCount;
    vadConsecutiveLowChunks_ = snapshot.vadConsecutiveLowChunks;
    absoluteFrameBase_ = snapshot.absoluteFrameBase;
    processedChunks_ = snapshot.processedChunks;
    specWindowsTotal_ = snapshot.specWindowsTotal;
    specWindowsAllBlank_ = snapshot.specWindowsAllBlank;
    specWindowsHitNonBlank_ = snapshot.specWindowsHitNonBlank;
}

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                          const std::optional<std::vector<float>>& nextChunkSamples) {
    // The snapshot is taken before any work. On any exception the state is rolled back and the
    // exception is rethrown, so the next call starts from the state before this chunk.
    const auto snapshot = takeSnapshot();
    try {
        processChunkInner(samples, nextChunkSamples);
    } catch (...) {
        restoreSnapshot(snapshot);
        throw;
    }
}

// A threshold of zero or less turns the gate off. A loud chunk resets the run of quiet chunks. A
// quiet chunk is still processed until the run reaches vadHangoverChunks: with a hangover of 3,
// quiet chunks 1 and 2 are decoded, and the third and later ones are skipped until a loud chunk
// arrives.
bool StreamingNemotronMultilingualAsrManager::voiceGateSkips(std::span<const float> samples) {
    const auto settings = processSettings();
    if (settings.vadRmsThreshold <= 0) return false;
    if (loudEnough(samples, settings.vadRmsThreshold)) {
        vadConsecutiveLowChunks_ = 0;
        return false;
    }
    if (++vadConsecutiveLowChunks_ < settings.vadHangoverChunks) return false;
    ++vadSkipCount_;
    // A skipped chunk still advances the frame base by whole encoder frames, so later timings stay
    // aligned. For example, 2560 samples advance it by 2 frames, and 2000 samples by 1, with the
    // remainder dropped.
    absoluteFrameBase_ += static_cast<int64_t>(samples.size()) / samplesPerEncoderFrame;
    return true;
}

void StreamingNemotronMultilingualAsrManager::processChunkInner(std::span<const float> samples,
                                                               const std::optional<std::vector<float>>& nextChunkSamples) {
    const auto& m = models_;
    if (!m.melExtractor || !m.encoder || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen ||
        !stream_.hState || !stream_.cState || !m.tokenizer)
        throw ASRError::notInitialized();
    const auto& config = m.config;
    // Decoding works on this copy of the LSTM state and last token. It is written back to stream_
    // only after decodeStage returns.
    DecodeState decode{stream_.hState, stream_.cState, stream_.lastToken, {}};
    // chunkCount_ is counted before the gate, so it includes skipped chunks.
    ++chunkCount_;
    if (voiceGateSkips(samples)) return;

    int32_t promptId = 0;
    {
        std::lock_guard lock(stateMutex_);
        promptId = currentPromptId_;
    }
    const bool stateful = stream_.encoderState != nullptr;
    ArrayPtr encoded, encoderProj;
    const uint64_t t0 = monotonicNanos();
    // The previous chunk's look-ahead has already encoded this chunk and advanced the caches and
    // mel cache. Here the outputs are only taken, and this chunk's samples go unused.
    // std::exchange clears the prefetched slots so they are used only once.
    if (stream_.prefetchedEncoded) {
        encoded = std::exchange(stream_.prefetchedEncoded, nullptr);
        encoderProj = std::exchange(stream_.prefetchedEncoderProj, nullptr);
        prepNanos_ += monotonicNanos() - t0;
    } else {
        const auto mel = m.melExtractor->melSpectrogram(samples);
        prepNanos_ += monotonicNanos() - t0;
        const uint64_t t1 = monotonicNanos();
        // The encoder input is the cached mel frames of the previous chunk followed by this
        // chunk's mel, sized to totalMelFrames.
        const auto melInput = prependMelCachePure(stream_.melCache.get(), *mel, config.totalMelFrames(),
                                                  config.melFeatures(), config.preEncodeCache());
        const auto melLength = filledInt32Array({1}, static_cast<int32_t>(config.totalMelFrames()));
        const auto prompt = filledInt32Array({1}, promptId);
        std::shared_ptr<platform::ml::MLFeatureProvider> output;
        // With a stateful encoder the channel and time caches live in encoderState and are updated
        // in place, so only cache_len is passed and returned.
        if (stateful) {
            output = predict(*m.encoder,
                             {{"mel", melInput}, {"mel_length", melLength}, {"cache_len", stream_.cacheLen},
                              {"prompt_id", prompt}},
                             encoderOptions_, stream_.encoderState.get());
        } else {
            output = predict(*m.encoder,
                             {{"mel", melInput}, {"mel_length", melLength}, {"cache_channel", stream_.cacheChannel},
                              {"cache_time", stream_.cacheTime}, {"cache_len", stream_.cacheLen}, {"prompt_id", prompt}},
                             encoderOptions_);
            // Each cache is replaced only when the model returns it; otherwise the previous array
            // stays.
            if (auto value = multiArrayOutput(*output, "cache_channel_out")) stream_.cacheChannel = std::move(value);
            if (auto value = multiArrayOutput(*output, "cache_time_out")) stream_.cacheTime = std::move(value);
        }
        if (auto value = multiArrayOutput(*output, "cache_len_out")) stream_.cacheLen = std::move(value);
        encoded = multiArrayOutput(*output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = multiArrayOutput(*output, "encoder_proj");
        encNanos_ += monotonicNanos() - t1;
        // The mel cache advances only after the encoder has succeeded, so a failure leaves it for
        // the rollback.
        stream_.melCache = extractMelCachePure(*mel, config.melFeatures(), config.preEncodeCache());
    }
    requireEncodedShape(*encoded);

    // The next chunk is encoded on the pool while this one decodes; the task only reads what it captured.
    platform::concurrency::CancellationSource cancellation;
    std::future<std::optional<NextChunkResult>> lookAhead;
    const auto threshold = processSettings().vadRmsThreshold;
    // The next chunk is encoded ahead only when it is supplied, the encoder keeps no model state,
    // a second mel extractor exists, TESSAPHONE_DISABLE_TRIPLE_STAGE is unset, and the next chunk
    // passes the level check. The hangover count is not considered here.
    if (nextChunkSamples && !stateful && m.prefetchMelExtractor &&
        !platform::sys::environmentValue("TESSAPHONE_DISABLE_TRIPLE_STAGE") &&
        (threshold <= 0 || loudEnough(*nextChunkSamples, threshold))) {
        // The task captures the caches this chunk's encode just produced, so it computes the next
        // chunk's caches. It uses its own mel extractor and the default prediction options.
        lookAhead = platform::concurrency::ThreadPool::shared().submit(
            [samples = *nextChunkSamples, channel = stream_.cacheChannel, time = stream_.cacheTime, len = stream_.cacheLen,
             extractor = *m.prefetchMelExtractor, melCache = stream_.melCache, promptId, config, encoder = m.encoder,
             token = cancellation.token()]() -> std::optional<NextChunkResult> {
                // Cancellation is checked only before and after the mel step. Once predict has
                // started, the task runs to its end.
                token.throwIfCancelled();
                const auto mel = extractor.melSpectrogram(samples);
                token.throwIfCancelled();
                const auto melInput = prependMelCachePure(melCache.get(), *mel, config.totalMelFrames(),
                                                          config.melFeatures(), config.preEncodeCache());
                const auto output = predict(*encoder, {{"mel", melInput},
                                                       {"mel_length", filledInt32Array({1}, static_cast<int32_t>(config.totalMelFrames()))},
                                                       {"cache_channel", channel},
                                                       {"cache_time", time},
                                                       {"cache_len", len},
                                                       {"prompt_id", filledInt32Array({1}, promptId)}});
                NextChunkResult result{multiArrayOutput(*output, "encoded"), multiArrayOutput(*output, "encoder_proj"),
                                       multiArrayOutput(*output, "cache_channel_out"), multiArrayOutput(*output, "cache_time_out"),
                                       multiArrayOutput(*output, "cache_len_out"), nullptr};
                // If any required output is missing the task returns nullopt, and the next chunk
                // runs its encoder in turn.
                if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
                result.newMelCache = extractMelCachePure(*mel, config.melFeatures(), config.preEncodeCache());
                return result;
            });
    }
    // Cancels the task and waits for it, ignoring its result or error, so nothing is still running
    // when this chunk's exception leaves.
    const auto stopLookAhead = [&] {
        if (!lookAhead.valid()) return;
        cancellation.cancel();
        try {
            lookAhead.get();
        } catch (...) {
        }
    };

    const int64_t frames = encoded->shape()[2];
    const uint64_t t2 = monotonicNanos();
    try {
        decodeStage(encoded, encoderProj, frames, decode);
    } catch (...) {
        stopLookAhead();
        throw;
    }
    decNanos_ += monotonicNanos() - t2;
    // The decode state is committed only after the decode succeeded. An exception before this
    // point leaves stream_ as it was.
    stream_.hState = decode.h;
    stream_.cState = decode.c;
    stream_.lastToken = decode.token;
    if (!decode.newTokens.empty()) {
        try {
            publishPartialTranscript(false);
        } catch (...) {
            // The chunk fails with the callback's error: nothing may still run on its behalf.
            stopLookAhead();
            throw;
        }
    }

    // The look-ahead result is applied only after this chunk's decode. Its caches then replace
    // stream_'s, and the stored encoded arrays are consumed by the next processChunkInner call.
    if (lookAhead.valid()) {
        std::optional<NextChunkResult> result;
        try {
            result = lookAhead.get();
        } catch (const std::exception& error) {
            // The chunk is decoded already; its successor simply runs its encoder here.
            logger_.error(std::string("Look-ahead encode failed; the next chunk is encoded in turn: ") + error.what());
        }
        if (result) {
            stream_.prefetchedEncoded = result->encoded;
            stream_.prefetchedEncoderProj = result->encoderProj;
            stream_.cacheChannel = result->cacheChannel;
            stream_.cacheTime = result->cacheTime;
            stream_.cacheLen = result->cacheLen;
            stream_.melCache = result->newMelCache;
        }
    }
    // The frame base advances by this chunk's encoder frames only once everything above has
    // succeeded.
    absoluteFrameBase_ += frames;
    ++processedChunks_;
}

}  // namespace tessaphone
