// Streaming synthesis of a whole text, the frame loop of a key-value chunk and the session builders.

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {

namespace {

using Synth = RuvediDevSynthesizer;
// The cache length that frame budgets and chunk limits are measured against in this file.
constexpr int64_t cacheLen = RuvediDevConstants::kvCacheMaxLen;

const AppLogger& logger() {
    static const AppLogger instance("RuvediDevSynthesizer");
    return instance;
}

// Every entry point needs a bound store, and a missing one is reported as a processing failure.
RuvediDevModelStore& boundStore() {
    auto* store = Synth::Context::modelStore();
    if (store == nullptr) throw RuvediDEVError::processingFailed("RuvediDevSynthesizer requires a model store context.");
    return *store;
}

/// Refuses a cloned voice whose prompt is shorter than its length claims.
void checkPrompt(const RuvediDevVoiceData& voice) {
    // Snapshot voices and voices without a prompt have nothing to check.
    if (voice.cacheSnapshot || voice.promptLength < 1) return;
    const int64_t needed = voice.promptLength * RuvediDevConstants::embeddingDim;
    if (static_cast<int64_t>(voice.audioPrompt.size()) < needed) {
        throw RuvediDEVError::processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                               " floats, expected " + std::to_string(needed));
    }
}

/// Everything one text's stream needs, owned by its generation thread.
/// The key-value path's models and keys, the Mimi decoder's first state and the start-of-sequence
/// embedding, from the store into a stream's or a session's setup whose `constants` are set.
template <class Target>
void bindKeyValuePath(Target& target, const RuvediDevModelStore& store) {
    // target.constants must already be set, because the start-of-sequence embeddings below
    // dereference it.
    target.condModel = store.condStep();
    target.loop.stepModel = store.flowlmStep();
    target.loop.flowModel = store.flowDecoder();
    target.loop.mimiModel = store.mimiDecoder();
    target.condLayerKeys = store.condStepLayerKeys();
    target.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    // Batch prefill is used only when the store has the prefill model and its layer keys.
    target.useCondPrefill = store.hasCondPrefill() && target.condPrefillLayerKeys.has_value();
    // Without batch prefill, this falls back to the single-step model, so it is never left unset.
    target.condPrefillModel = target.useCondPrefill ? store.condPrefill() : target.condModel;
    target.loop.flowlmLayerKeys = store.flowLMStepLayerKeys();
    target.loop.mimiKeys = store.mimiDecoderKeys();
    target.mimiState = Synth::loadMimiInitialState(store.repoDir(), target.loop.mimiKeys);
    target.loop.bosEmbedding = target.constants->bosEmbedding;
    target.loop.bosEmb = Synth::createBosEmbedding(target.constants->bosEmbedding);
}

// The generation thread owns this object, and the random generator and the Mimi decoder state
// persist across all chunks of the text.
struct StreamingGenerator {
    std::shared_ptr<const RuvediDevConstantsBundle> constants;
    RuvediDevVoiceData voiceData;
    std::vector<Synth::TextChunk> chunks;
    std::shared_ptr<platform::ml::MLModel> condModel;
    std::shared_ptr<platform::ml::MLModel> condPrefillModel;
    bool useCondPrefill = false;
    RuvediDevLayerKeys condLayerKeys;
    std::optional<RuvediDevLayerKeys> condPrefillLayerKeys;
    Synth::FrameLoopModels loop;
    Synth::MimiState mimiState;
    SeededRNG rng{0};
    RuvediDevLanguage language = RuvediDevLanguage::english;

    // Each chunk gets a fresh cache prefilled with the voice and that chunk's text. Cancellation
    // is checked before each chunk and inside the frame loop.
    void generate(Synth::FrameStream& frames, const platform::concurrency::CancellationToken& cancelled) {
        const auto chunkCount = static_cast<int64_t>(chunks.size());
        for (int64_t i = 0; i < chunkCount; ++i) {
            if (cancelled.isCancelled()) break;
            const auto& chunk = chunks[static_cast<std::size_t>(i)];
            // normalizeText also returns how many extra frames to run after EOS for this chunk.
            const auto [normalized, framesAfterEos] = Synth::normalizeText(chunk.text, chunk.isMidSentence, language);
            logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(chunkCount) + ": '" +
                          normalized + "'");
            const auto embeddings = Synth::embedText(normalized, *constants);
            auto state = Synth::prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *condModel,
                                               condLayerKeys, condPrefillModel.get(), condPrefillLayerKeys,
                                               useCondPrefill);
            Synth::runKVFrameLoop(
                state, chunk.text, framesAfterEos, loop, rng, mimiState, cancelled,
                [&](std::vector<float> samples, int64_t step) {
                    // Each frame carries its step, the chunk index and the chunk count.
                    frames.yield({std::move(samples), step, i, chunkCount, std::nullopt});
                },
                [&](int64_t step) {
                    logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " + std::to_string(step));
                });
        }
    }
};

// Returns immediately, and frames arrive from a detached thread.
Synth::FrameStream makeStream(std::shared_ptr<StreamingGenerator> generator) {
    Synth::FrameStream frames;
    platform::concurrency::CancellationSource cancellation;
    // When the consumer ends the stream, the token is cancelled, and generation stops at its next
    // check.
    frames.onTermination([cancellation](platform::concurrency::Termination) mutable { cancellation.cancel(); });
    // The thread holds the generator and its own copy of frames, so both stay alive until
    // generation ends.
    std::thread([generator = std::move(generator), frames, token = cancellation.token()]() mutable {
        try {
            generator->generate(frames, token);
            frames.finish();
        } catch (...) {
            // Any failure ends the stream with that exception rather than escaping the thread.
            frames.finish(std::current_exception());
        }
    }).detach();
    return frames;
}

}  // namespace

RuvediDEVError RuvediDevSynthesizer::exhaustedCache(int64_t position) {
    return RuvediDEVError::processingFailed(
        "RuvediDEV generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity 512");
}

// getrandom may return fewer bytes than asked or fail with EINTR, so the loop retries until all 8
// bytes of the seed are filled.
uint64_t RuvediDevSynthesizer::randomSeed() {
    uint64_t seed = 0;
    auto* bytes = reinterpret_cast<char*>(&seed);
    std::size_t got = 0;
    while (got < sizeof seed) {
        const auto n = getrandom(bytes + got, sizeof seed - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return seed;
}

void RuvediDevSynthesizer::runKVFrameLoop(KVCacheState& state, std::string_view chunkText, int64_t framesAfterEos,
                                          const FrameLoopModels& models, SeededRNG& rng, MimiState& mimiState,
                                          const platform::concurrency::CancellationToken& cancelled,
                                          const std::function<void(std::vector<float>, int64_t)>& emit,
                                          const std::function<void(int64_t)>& onEos) {
    const int64_t position = kvCachePosition(state);
    // Positions left in the cache, clamped at 0. Each frame uses one position.
    const int64_t room = std::max<int64_t>(cacheLen - position, 0);
    // The frame budget is the smaller of the room left and the estimate for this chunk's text.
    const int64_t budget = std::min(room, estimateMaxFrames(chunkText));
    const int64_t tail = framesAfterEos + RuvediDevConstants::extraFramesAfterDetection;
    // The split layout starts from the start-of-sequence latent. The combined layout starts from a
    // NaN sequence and gets bos_emb as an input instead.
    auto sequence = models.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(models.bosEmbedding)
                                                      : createNaNSequence();
    std::optional<int64_t> eosStep;
    for (int64_t step = 0; step < budget; ++step) {
        if (cancelled.isCancelled()) return;
        const auto result = runFlowLMStep(sequence, models.bosEmb, state, *models.stepModel, models.flowlmLayerKeys);
        // After EOS the loop runs tail more frames. For example, EOS at step 10 with tail 3 emits
        // steps 10 to 12, and step 13 runs the model but returns before emitting.
        if (eosStep && step >= *eosStep + tail) return;
        // Only the first logit above the threshold marks EOS.
        if (!eosStep && result.eosLogit > RuvediDevConstants::eosThreshold) {
            eosStep = step;
            if (onEos) onEos(step);
        }
        const auto latent = flowDecode(*result.transformerOut, models.temperature, *models.flowModel, rng);
        auto samples = runMimiDecoder(latent, mimiState, *models.mimiModel, models.mimiKeys);
        emit(std::move(samples), step);
        // Each decoded latent becomes the next step's input.
        sequence = createSequenceFromLatent(latent);
    }
    if (cancelled.isCancelled()) return;
    // Fails only when the budget was capped by the cache rather than by the estimate, and either
    // EOS never came or its tail did not fit.
    if (budget == room && (!eosStep || room < *eosStep + tail)) throw exhaustedCache(position);
}

RuvediDevSynthesizer::FrameStream RuvediDevSynthesizer::synthesizeStreaming(const std::string& text,
                                                                            const RuvediDevVoiceData& voiceData,
                                                                            float temperature,
                                                                            std::optional<uint64_t> seed,
                                                                            int64_t maxTokensPerChunk,
                                                                            RuvediDevLanguage language) {
    auto& store = boundStore();
    // The temperature and prompt are validated before any work starts.
    validateTemperature(temperature);
    checkPrompt(voiceData);
    logger().info("RuvediDEV streaming synthesis with custom voice: '" + text + "'");
    const int64_t position = voiceCachePosition(voiceData);
    // The per-chunk token limit is derived from the space the voice leaves in the cache.
    const int64_t limit = effectiveMaxTokensPerChunk(maxTokensPerChunk, position, cacheLen);
    // This placement goes through a state session: the whole text is queued and the session is
    // finished at once, so its stream ends after that text.
    if (store.placement() == RuvediDevModelPlacement::aneState) {
        auto session = makeStateSession(voiceData, temperature, seed, language, limit);
        session->enqueue(text);
        session->finish();
        return session->frames();
    }
    auto generator = std::make_shared<StreamingGenerator>();
    generator->constants = store.constants();
    // Chunks aim for the smaller of the limit and the preferred size, and each chunk stays within
    // the limit.
    generator->chunks = chunkTextWithMetadata(text, generator->constants->tokenizer, limit,
                                              std::min<int64_t>(limit, RuvediDevConstants::preferredTokensPerChunk),
                                              position, language, cacheLen);
    bindKeyValuePath(*generator, store);
    generator->loop.temperature = temperature;
    // Without a seed, each call draws a fresh one from getrandom.
    generator->rng = SeededRNG(seed ? *seed : randomSeed());
    generator->voiceData = voiceData;
    generator->language = language;
    return makeStream(std::move(generator));
}

RuvediDevSynthesizer::FrameStream RuvediDevSynthesizer::synthesizeStreaming(const std::string& text,
                                                                            const std::string& voice,
                                                                            float temperature,
                                                                            std::optional<uint64_t> seed,
                                                                            int64_t maxTokensPerChunk,
                                                                            RuvediDevLanguage language) {
    // Resolves the voice by name from the bound store.
    const auto voiceData = boundStore().voiceData(voice);
    return synthesizeStreaming(text, *voiceData, temperature, seed, maxTokensPerChunk, language);
}

std::shared_ptr<RuvediDevSession> RuvediDevSynthesizer::makeSession(const RuvediDevVoiceData& voiceData,
                                                                    float temperature, std::optional<uint64_t> seed,
                                                                    RuvediDevLanguage language) {
    auto& store = boundStore();
    // That placement delegates to a state session, which validates its own arguments.
    if (store.placement() == RuvediDevModelPlacement::aneState) {
        return makeStateSession(voiceData, temperature, seed, language, RuvediDevConstants::maxTokensPerChunk);
    }
    validateTemperature(temperature);
    checkPrompt(voiceData);
    RuvediDevSession::Setup setup;
    setup.constants = store.constants();
    bindKeyValuePath(setup, store);
    setup.seed = seed ? *seed : randomSeed();

    // The voice enters the cache once; every chunk starts from a copy.
    const auto& keys = *setup.condLayerKeys;
    const auto layers = static_cast<int64_t>(keys.cacheKeys.size());
    const bool split = keys.vCacheKeys.has_value();
    KVCacheState voiceState;
    if (voiceData.cacheSnapshot) {
        voiceState = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
    } else if (voiceData.promptLength >= 1) {
        // Empty text embeddings mean only bos_before_voice and the prompt enter the cache.
        voiceState = prefillKVCache(voiceData, {}, setup.constants->bosBeforeVoice, *setup.condModel, keys,
                                    setup.condPrefillModel.get(), setup.condPrefillLayerKeys, setup.useCondPrefill);
    } else {
        voiceState = emptyKVCacheState(layers, split);
    }
    const int64_t position = voiceState.positions.empty() ? 0 : static_cast<int64_t>(voiceState.positions[0]->value(0));
    logger().info("Session voice prefill at position " + std::to_string(position));
    setup.voiceKVSnapshot = std::move(voiceState);
    setup.voiceCachePosition = position;
    // The token limit for each chunk is cut down by the positions the voice already holds.
    setup.maxTokensPerChunk = effectiveMaxTokensPerChunk(RuvediDevConstants::maxTokensPerChunk, position, cacheLen);
    setup.loop.temperature = temperature;
    setup.language = language;
    auto session = std::make_shared<RuvediDevSession>(std::move(setup));
    // The session is started before it is returned.
    session->start();
    return session;
}

// This session runs on the store's state models instead of the key-value path. It receives the
// voice data itself rather than a prefilled cache.
std::shared_ptr<RuvediDevSession> RuvediDevSynthesizer::makeStateSession(const RuvediDevVoiceData& voiceData,
                                                                         float temperature,
                                                                         std::optional<uint64_t> seed,
                                                                         RuvediDevLanguage language,
                                                                         int64_t maxTokensPerChunk) {
    auto& store = boundStore();
    validateTemperature(temperature);
    checkPrompt(voiceData);
    RuvediDevSession::Setup setup;
    setup.constants = store.constants();
    setup.stateModels = store.stateModels();
    setup.loop.mimiModel = store.mimiDecoder();
    setup.loop.mimiKeys = store.mimiDecoderKeys();
    const auto root = store.repoDir();
    setup.mimiState = loadMimiInitialState(root, setup.loop.mimiKeys);
    setup.loop.bosEmbedding = setup.constants->bosEmbedding;
    setup.loop.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.seed = seed ? *seed : randomSeed();
    setup.loop.temperature = temperature;
    setup.language = language;
    setup.stateVoiceData = voiceData;
    // The voice's cache position sets the per-chunk token limit on the next line.
    setup.voiceCachePosition = voiceCachePosition(voiceData);
    setup.maxTokensPerChunk = effectiveMaxTokensPerChunk(maxTokensPerChunk, setup.voiceCachePosition, cacheLen);
    auto session = std::make_shared<RuvediDevSession>(std::move(setup));
    session->start();
    return session;
}

}  // namespace tessaphone
