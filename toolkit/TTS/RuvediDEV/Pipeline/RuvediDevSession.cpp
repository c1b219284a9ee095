/*
 * Turns queued text into audio frames for one voice. `generateLoop` runs on the generation thread:
 * it takes each text, trims and chunks it, and hands every chunk to `generateChunk`. That method
 * uses the stateful engine when state models are set, and the key-value models otherwise. Both
 * paths normalize and embed the chunk, restart attention from the voice, and yield decoded samples
 * tagged with step, chunk and utterance indices. The noise generator and Mimi state in `setup_`
 * carry over between chunks, while the state engine and its voice snapshot are built once on first
 * use.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSession.hpp"

#include <algorithm>
#include <exception>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/text/CharacterSet.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {

namespace {

// Most key-value positions the attention cache holds; it bounds chunk sizes and the frames a
// stateful chunk may generate.
constexpr int64_t cacheLen = RuvediDevConstants::kvCacheMaxLen;

// Concatenates the embedding rows into one row-major buffer for prefill calls that take a row
// count; for example, 3 rows of 1024 floats become 3072 floats.
std::vector<float> flatten(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * static_cast<std::size_t>(RuvediDevConstants::embeddingDim));
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

}  // namespace

// `rng_` is seeded from the moved-in `setup_`, not from the moved-from parameter; this works
// because `setup_` is declared before `rng_`.
RuvediDevSession::RuvediDevSession(Setup setup) : setup_(std::move(setup)), rng_(setup_.seed) {}

void RuvediDevSession::generateLoop() {
    // One cancellation token is checked before each text and each chunk, and once more inside the
    // frame loops.
    const auto token = cancellation_.token();
    int64_t utteranceIndex = 0;
    while (true) {
        const auto text = texts_.next();
        // An absent text or a cancellation ends the loop, and the stream then finishes normally
        // below.
        if (!text || token.isCancelled()) break;
        const auto trimmed =
            platform::text::trimmingCharacters(*text, platform::text::CharacterSet::whitespacesAndNewlines());
        // Whitespace-only text is skipped and does not advance `utteranceIndex`.
        if (trimmed.empty()) continue;
        // The preferred chunk size is capped by the maximum, so a small `maxTokensPerChunk` serves
        // as both limits. The voice's cache position and `cacheLen` let the chunker account for
        // the cache space the voice already uses.
        const auto chunks = RuvediDevSynthesizer::chunkTextWithMetadata(
            trimmed, setup_.constants->tokenizer, setup_.maxTokensPerChunk,
            std::min<int64_t>(setup_.maxTokensPerChunk, RuvediDevConstants::preferredTokensPerChunk),
            setup_.voiceCachePosition, setup_.language, cacheLen);
        logger_.info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (token.isCancelled()) break;
            try {
                generateChunk(chunks[i], static_cast<int64_t>(i), static_cast<int64_t>(chunks.size()), utteranceIndex);
            } catch (...) {
                // The first failing chunk ends the stream with its exception; the early return
                // skips the remaining chunks, the queued texts and the normal `finish()`.
                frames_.finish(std::current_exception());
                return;
            }
        }
        ++utteranceIndex;
    }
    frames_.finish();
}

void RuvediDevSession::generateChunk(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex,
                                     int64_t chunkCount, int64_t utteranceIndex) {
    // With state models present, the key-value models and keys below are not required at all.
    if (setup_.stateModels) {
        generateChunkStateful(chunk, chunkIndex, chunkCount, utteranceIndex);
        return;
    }
    if (!setup_.condModel || !setup_.loop.stepModel || !setup_.loop.flowModel || !setup_.condLayerKeys ||
        !setup_.voiceKVSnapshot) {
        throw RuvediDEVError::processingFailed("RuvediDEV session misconfigured: IO models missing");
    }
    const auto [normalized, framesAfterEos] =
        RuvediDevSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, setup_.language);
    logger_.info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized + "'");
    const auto embeddings = RuvediDevSynthesizer::embedText(normalized, *setup_.constants);

    // Each chunk starts from the voice, copied into storage kept for the purpose (the chunk's flow
    // steps then update those caches where they lie, so every chunk copies the voice in again).
    if (!chunkState_) {
        chunkState_ = RuvediDevSynthesizer::cloneKVCacheState(*setup_.voiceKVSnapshot);
    } else {
        RuvediDevSynthesizer::restoreKVCacheState(*setup_.voiceKVSnapshot, *chunkState_);
    }
    KVCacheState state = *chunkState_;
    if (!embeddings.empty()) {
        // Batched prefill needs both the flag and its layer keys; without a dedicated prefill
        // model the conditioner model is used instead.
        if (setup_.useCondPrefill && setup_.condPrefillLayerKeys) {
            const auto& model = setup_.condPrefillModel ? *setup_.condPrefillModel : *setup_.condModel;
            RuvediDevSynthesizer::runCondPrefill(flatten(embeddings), static_cast<int64_t>(embeddings.size()), state,
                                                 model, *setup_.condPrefillLayerKeys);
        } else {
            // The single-row conditioner, one row a call, as the voice prefill does.
            for (const auto& row : embeddings) {
                auto token = RuvediDevSynthesizer::createConditioningToken(row, 0, RuvediDevConstants::embeddingDim);
                // Checks that one more position fits before each row is written to the cache.
                RuvediDevSynthesizer::validateKVCacheCapacity(RuvediDevSynthesizer::kvCachePosition(state), 1);
                RuvediDevSynthesizer::Inputs inputs;
                inputs["conditioning"] = platform::ml::MLFeatureValue(token);
                RuvediDevSynthesizer::addCacheInputs(inputs, state,
                                                     static_cast<int64_t>(setup_.condLayerKeys->cacheKeys.size()));
                const auto output =
                    setup_.condModel->prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)));
                RuvediDevSynthesizer::extractCacheOutputs(*output, state, *setup_.condLayerKeys, "cond_step");
            }
        }
    }
    // The frame loop reports each decoded frame through the first callback, tagged with this
    // chunk's indices, and reports the EOS step through the second.
    RuvediDevSynthesizer::runKVFrameLoop(
        state, chunk.text, framesAfterEos, setup_.loop, rng_, setup_.mimiState, cancellation_.token(),
        [&](std::vector<float> samples, int64_t step) {
            frames_.yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        },
        [&](int64_t step) {
            logger_.info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        });
}

// Built on first use and kept for the session; without state models this throws on every call.
RuvediDevStateEngine& RuvediDevSession::stateEngine() {
    if (stateEngine_) return *stateEngine_;
    if (!setup_.stateModels) {
        throw RuvediDEVError::processingFailed("RuvediDEV state session missing multifunction models");
    }
    stateEngine_ = std::make_unique<RuvediDevStateEngine>(*setup_.stateModels, transformerLayers(setup_.language));
    return *stateEngine_;
}

// Computed once and reused for every chunk. A stored cache snapshot is converted directly; a
// cloned voice is prefilled behind the BOS row; a voice with no prompt yields the zeroed engine's
// snapshot.
const RuvediDevStateEngine::Fp16Snapshot& RuvediDevSession::stateVoiceFp16Snapshot(RuvediDevStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!setup_.stateVoiceData) throw RuvediDEVError::processingFailed("RuvediDEV state session missing voice data");
    const auto& voice = *setup_.stateVoiceData;
    const int64_t layers = transformerLayers(setup_.language);
    if (voice.cacheSnapshot) {
        stateVoiceSnapshot_ = RuvediDevStateEngine::fp16Snapshot(*voice.cacheSnapshot, layers);
    } else if (voice.promptLength >= 1) {
        // The same checks as the key-value path's voice prefill: nothing is read out of range.
        const auto& bos = setup_.constants->bosBeforeVoice;
        if (!bos) {
            throw RuvediDEVError::processingFailed(
                "RuvediDEV cloned-voice prefill requires bos_before_voice constant. Re-download the language pack.");
        }
        if (static_cast<int64_t>(bos->size()) != RuvediDevConstants::embeddingDim) {
            throw RuvediDEVError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected 1024");
        }
        // Example: `promptLength` 10 needs 10240 floats. `flat` then holds 1024 + 10240 = 11264
        // floats, which are prefilled as 11 rows.
        const int64_t needed = voice.promptLength * RuvediDevConstants::embeddingDim;
        if (static_cast<int64_t>(voice.audioPrompt.size()) < needed) {
            throw RuvediDEVError::processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                                   " floats, expected " + std::to_string(needed));
        }
        std::vector<float> flat(*bos);
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + needed);
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        stateVoiceSnapshot_ = engine.captureSnapshot();
    } else {
        // Covers a `promptLength` of zero or below: no prompt is read.
        engine.resetToZero();
        stateVoiceSnapshot_ = engine.captureSnapshot();
    }
    logger_.info("Session state voice snapshot ready at position " +
                 std::to_string(static_cast<int64_t>(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

void RuvediDevSession::generateChunkStateful(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex,
                                             int64_t chunkCount, int64_t utteranceIndex) {
    auto& engine = stateEngine();
    const auto& snapshot = stateVoiceFp16Snapshot(engine);
    const auto [normalized, framesAfterEos] =
        RuvediDevSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, setup_.language);
    logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized + "'");
    const auto embeddings = RuvediDevSynthesizer::embedText(normalized, *setup_.constants);
    // Resets to the voice every chunk, so no chunk attends to earlier chunks' text.
    engine.reset(snapshot);
    engine.prefill(flatten(embeddings), static_cast<int64_t>(embeddings.size()));
    const auto position = static_cast<int64_t>(engine.position());
    logger_.info("State KV prefilled to position " + std::to_string(position));
    // Cache positions left after the text prefill, clamped at zero. Example: with 100 positions
    // left and an estimate of 250 frames, `maxFrames` is 100.
    const int64_t room = std::max<int64_t>(cacheLen - position, 0);
    const int64_t maxFrames = std::min(room, RuvediDevSynthesizer::estimateMaxFrames(chunk.text));
    const int64_t tail = framesAfterEos + RuvediDevConstants::extraFramesAfterDetection;
    const auto token = cancellation_.token();
    // Generation starts from the BOS embedding, padded with zeros or truncated to `latentDim`.
    std::vector<float> sequence = setup_.constants->bosEmbedding;
    sequence.resize(RuvediDevConstants::latentDim, 0.0F);
    std::optional<int64_t> eosStep;
    for (int64_t step = 0; step < maxFrames; ++step) {
        if (token.isCancelled()) return;
        const auto noise = rng_.latentNoise(RuvediDevConstants::latentDim, setup_.loop.temperature);
        auto frame = engine.generateFrame(sequence, noise);
        // Only the first logit above the threshold is recorded as the EOS step.
        if (!eosStep && frame.eosLogit > RuvediDevConstants::eosThreshold) {
            eosStep = step;
            logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(step));
        }
        // Example: with EOS at step 40 and a tail of 5, steps 40 to 44 are still decoded, and step
        // 45 returns before generating audio.
        if (eosStep && step >= *eosStep + tail) return;
        auto samples =
            RuvediDevSynthesizer::runMimiDecoder(frame.latent, setup_.mimiState, *setup_.loop.mimiModel, setup_.loop.mimiKeys);
        frames_.yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        // Each frame's latent becomes the input of the next step.
        sequence = std::move(frame.latent);
    }
    // A cancelled chunk ends quietly, without raising the exhausted-cache error.
    if (token.isCancelled()) return;
    // Throws only when the cache, not the estimate, limited the frames and the EOS tail was cut
    // short. Example: with room 100 and EOS at 98 with a tail of 5, 100 < 103, so it throws; when
    // the estimate is the smaller limit, running out simply ends the chunk.
    if (maxFrames == room && (!eosStep || room < *eosStep + tail)) throw RuvediDevSynthesizer::exhaustedCache(position);
}

}  // namespace tessaphone
