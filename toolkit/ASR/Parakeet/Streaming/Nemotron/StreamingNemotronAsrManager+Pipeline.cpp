// One chunk of the English streaming recognizer: features, encoder step, greedy transducer decoding,
// and the array helpers around them.

#include <algorithm>
#include <map>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Caps the tokens emitted for one encoder frame. After 10 non-blank tokens, the decoder moves to
// the next frame even if it never predicted blank.
constexpr int64_t maxSymbolsPerFrame = 10;
// A token found at absolute frame f is timed from f × 0.08 s to (f + 1) × 0.08 s; for example,
// frame 25 gives 2.00 s to 2.08 s.
constexpr double secondsPerEncoderFrame = 0.08;

/// Element at `offset` (in elements) as float, whatever the array's element type.
float elementAt(const MLMultiArray& array, int64_t offset) {
    // The offset is an element offset computed by the caller from the strides. fp32 is read
    // directly from memory, and any other type goes through valueAt.
    if (array.dataType() == MLMultiArrayDataType::float32) return static_cast<const float*>(array.dataPointer())[offset];
    return static_cast<float>(array.valueAt(offset));
}

void requireRank3(const MLMultiArray& array, const char* what) {
    // Only the rank and a leading size of at least 1 are checked; C and T may be 0, which makes
    // the copies below empty.
    if (array.shape().size() != 3 || array.shape()[0] < 1)
        throw ASRError::processingFailed(std::string(what) + " must have the shape [1, C, T] (got " +
                                         platform::ml::formatShape(array.shape()) + ")");
}

/// Copies frames [from, from + count) of every band below `bands` of `source` ([1, B, F]) to
/// frames [to, to + count) of the contiguous fp32 `target` ([1, B', F']).
void copyFrames(const MLMultiArray& source, int64_t from, MLMultiArray& target, int64_t to, int64_t count,
                int64_t bands) {
    // The source is read through its strides, so any layout works. The target is indexed as a
    // contiguous [bands, targetFrames] block. Callers bound bands and count by both shapes.
    const auto& s = source.strides();
    const int64_t targetFrames = target.shape()[2];
    auto* out = static_cast<float*>(target.dataPointer());
    for (int64_t band = 0; band < bands; ++band) {
        for (int64_t frame = 0; frame < count; ++frame)
            out[band * targetFrames + to + frame] = elementAt(source, band * s[1] + (from + frame) * s[2]);
    }
}

/// Index of the largest logit in memory order, the first of equal ones.
int64_t argmax(const MLMultiArray& logits) {
    const int64_t count = logits.count();
    // std::max_element returns the first of equal maxima, matching the general loop's strict
    // greater-than.
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        const auto* values = static_cast<const float*>(logits.dataPointer());
        return std::max_element(values, values + count) - values;
    }
    int64_t best = 0;
    double bestValue = logits.value(0);
    for (int64_t i = 1; i < count; ++i) {
        const double value = logits.value(i);
        if (value > bestValue) {
            best = i;
            bestValue = value;
        }
    }
    return best;
}

// Wraps each array as a feature value keyed by the model's input name and runs one prediction.
std::shared_ptr<platform::ml::MLFeatureProvider> predict(
    const MLModel& model, std::initializer_list<std::pair<const std::string, std::shared_ptr<MLMultiArray>>> inputs) {
    std::map<std::string, MLFeatureValue> features;
    for (const auto& [name, array] : inputs)
        features.emplace(name, MLFeatureValue(array));
    return model.prediction(platform::ml::MLDictionaryFeatureProvider(std::move(features)));
}

/// Replaces `cache` by the output `name` when there is one; it must have the cache's shape.
void takeCache(const platform::ml::MLFeatureProvider& output, const std::string& name,
               std::shared_ptr<MLMultiArray>& cache) {
    // When the output is absent, the previous cache is kept. A mismatched shape throws before
    // anything is replaced, so the state stays consistent.
    auto value = multiArrayOutput(output, name);
    if (!value) return;
    if (value->shape() != cache->shape())
        throw ASRError::processingFailed("Encoder output " + name + " has the shape " +
                                         platform::ml::formatShape(value->shape()) + " instead of " +
                                         platform::ml::formatShape(cache->shape()));
    cache = std::move(value);
}

// Applied only before an emitted token's state replaces the current one, so a malformed state
// never enters the stream.
void requireStateShape(const MLMultiArray& state, const MLMultiArray& previous, const char* name) {
    if (state.shape() != previous.shape())
        throw ASRError::processingFailed(std::string("Decoder output ") + name + " has the shape " +
                                         platform::ml::formatShape(state.shape()) + " instead of " +
                                         platform::ml::formatShape(previous.shape()));
}

}  // namespace

// Array helpers -----------------------------------------------------------------------------------

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& chunkMel,
                                                                          const MLMultiArray* melCache,
                                                                          const NemotronStreamingConfig& config) {
    requireRank3(chunkMel, "The chunk's mel");
    // Clamped because this helper does not assume a validated config.
    const int64_t total = std::max<int64_t>(config.totalMelFrames, 0);
    // Starts from zeros: on the first chunk (no cache), the first preEncodeCache frames stay zero,
    // and a short final chunk leaves its missing frames zero.
    auto input = zeroedFloat32Array({1, config.melFeatures, total});
    if (melCache) {
        requireRank3(*melCache, "The kept mel frames");
        const int64_t kept = std::min(melCache->shape()[2], total);
        copyFrames(*melCache, 0, *input, 0, kept, std::min(config.melFeatures, melCache->shape()[1]));
    }
    // With total 121 and preEncodeCache 9, the kept frames fill 0–8 and a 112-frame chunk fills
    // 9–120. Chunk frames written after the kept ones take precedence where they overlap.
    const int64_t start = std::clamp<int64_t>(config.preEncodeCache, 0, total);
    const int64_t frames = std::min(total - start, chunkMel.shape()[2]);
    copyFrames(chunkMel, 0, *input, start, frames, std::min(config.melFeatures, chunkMel.shape()[1]));
    return input;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& chunkMel,
                                                                          int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk's mel");
    const int64_t frames = chunkMel.shape()[2];
    // Keeps the last preEncodeCache frames of this chunk's own mel; a chunk of 112 frames keeps
    // frames 103–111. A chunk shorter than preEncodeCache is kept whole.
    const int64_t kept = std::clamp<int64_t>(preEncodeCache, 0, frames);
    auto cache = zeroedFloat32Array({1, chunkMel.shape()[1], kept});
    copyFrames(chunkMel, frames - kept, *cache, 0, kept, chunkMel.shape()[1]);
    return cache;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                             int64_t timeIndex) {
    requireRank3(encoded, "Encoder output `encoded`");
    if (timeIndex < 0 || timeIndex >= encoded.shape()[2])
        throw ASRError::processingFailed("Encoder frame " + std::to_string(timeIndex) + " out of range");
    // A contiguous fp32 [1, C, 1] copy of one time step, in the layout the joint expects for its
    // "encoder" input.
    auto step = zeroedFloat32Array({1, encoded.shape()[1], 1});
    copyFrames(encoded, timeIndex, *step, 0, 1, encoded.shape()[1]);
    return step;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    requireRank3(decoderOut, "Decoder output `decoder_out`");
    // Only the first time step of the decoder output is used.
    if (decoderOut.shape()[2] < 1) throw ASRError::processingFailed("Decoder output `decoder_out` has no step");
    auto slice = zeroedFloat32Array({1, decoderOut.shape()[1], 1});
    copyFrames(decoderOut, 0, *slice, 0, 1, decoderOut.shape()[1]);
    return slice;
}

// The encoder probe -------------------------------------------------------------------------------

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput(const ModelSet& models) {
    // Runs the encoder once from a fresh stream state on synthetic mel. The values cycle through
    // 17 levels from 0.10 to 0.26. Returns whether any element of "encoded" is non-zero.
    if (!models.encoder) throw ASRError::notInitialized();
    const auto state = makeStreamState(models.config);
    auto mel = zeroedFloat32Array({1, models.config.melFeatures, models.config.totalMelFrames});
    auto* values = static_cast<float*>(mel->dataPointer());
    for (int64_t i = 0; i < mel->count(); ++i)
        values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const auto output = predict(*models.encoder, {{"mel", mel},
                                                  {"mel_length", filledInt32Array({1}, static_cast<int32_t>(models.config.totalMelFrames))},
                                                  {"cache_channel", state.cacheChannel},
                                                  {"cache_time", state.cacheTime},
                                                  {"cache_len", state.cacheLen}});
    const auto encoded = multiArrayOutput(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (int64_t i = 0; i < encoded->count(); ++i) {
        if (encoded->value(i) != 0) return true;
    }
    return false;
}

// One chunk ---------------------------------------------------------------------------------------

void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk, size_t consumedSamples) {
    // Copies the models, the state and the frame base under the lock, so the encoder and decoder
    // run without holding stateMutex_.
    ModelSet models;
    StreamState state;
    int64_t frameBase = 0;
    {
        std::lock_guard lock(stateMutex_);
        if (!models_) throw ASRError::notInitialized();
        models = *models_;
        state = stream_;
        frameBase = absoluteFrameBase_;
    }
    // Every model and state array used below must be present, including the split decoder and
    // joint even when the fused decoder_joint is used.
    if (!models.melExtractor.mel || !models.encoder || !models.decoder || !models.joint || !state.cacheChannel ||
        !state.cacheTime || !state.cacheLen || !state.hState || !state.cState)
        throw ASRError::notInitialized();
    const auto& config = models.config;

    // Everything new stays in `next`, `ids` and `timings` until the whole chunk decoded.
    StreamState next = state;
    const auto chunkMel = models.melExtractor.melSpectrogram(chunk);
    const auto melInput = prependMelCache(*chunkMel, state.melCache.get(), config);
    const auto output = predict(*models.encoder, {{"mel", melInput},
                                                  {"mel_length", filledInt32Array({1}, static_cast<int32_t>(config.totalMelFrames))},
                                                  {"cache_channel", state.cacheChannel},
                                                  {"cache_time", state.cacheTime},
                                                  {"cache_len", state.cacheLen}});
    // The new caches go into `next` only; `state` keeps the old ones, which the encoder input
    // above already used.
    takeCache(*output, "cache_channel_out", next.cacheChannel);
    takeCache(*output, "cache_time_out", next.cacheTime);
    takeCache(*output, "cache_len_out", next.cacheLen);
    const auto encoded = multiArrayOutput(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    requireRank3(*encoded, "Encoder output `encoded`");
    // Taken from this chunk's mel before any decoding, to be prepended to the next chunk's mel.
    next.melCache = extractMelCache(*chunkMel, config.preEncodeCache);

    std::vector<int64_t> ids;
    std::vector<TokenTiming> timings;
    const int64_t frames = encoded->shape()[2];
    const auto tokenLength = filledInt32Array({1}, 1);
    // The split decoder's result for the current token and state: a blank leaves both as they were,
    // so the next step reuses it instead of running the decoder again on the same inputs.
    std::shared_ptr<MLMultiArray> decoderStep, decoderH, decoderC;
    // Greedy transducer decoding: at each encoder frame, emit tokens until a blank or the
    // per-frame cap, then move on.
    for (int64_t t = 0; t < frames; ++t) {
        const auto step = extractEncoderStep(*encoded, t);
        for (int64_t symbols = 0; symbols < maxSymbolsPerFrame;) {
            std::shared_ptr<MLMultiArray> logits, hOut, cOut;
            // The fused model gives logits and the new state in one call. The split path runs the
            // decoder only when its cached result is stale, and runs the joint on every step.
            if (models.decoderJoint) {
                const auto fused = predict(*models.decoderJoint, {{"token", filledInt32Array({1, 1}, next.lastToken)},
                                                                  {"token_length", tokenLength},
                                                                  {"h_in", next.hState},
                                                                  {"c_in", next.cState},
                                                                  {"encoder", step}});
                logits = multiArrayOutput(*fused, "logits");
                hOut = multiArrayOutput(*fused, "h_out");
                cOut = multiArrayOutput(*fused, "c_out");
                if (!logits || !hOut || !cOut || logits->count() < 1)
                    throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                if (!decoderStep) {
                    const auto decoded = predict(*models.decoder, {{"token", filledInt32Array({1, 1}, next.lastToken)},
                                                                   {"token_length", tokenLength},
                                                                   {"h_in", next.hState},
                                                                   {"c_in", next.cState}});
                    const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
                    decoderH = multiArrayOutput(*decoded, "h_out");
                    decoderC = multiArrayOutput(*decoded, "c_out");
                    if (!decoderOut || !decoderH || !decoderC) throw ASRError::processingFailed("Decoder failed");
                    decoderStep = sliceDecoderOutput(*decoderOut);
                }
                // The joint runs every time because the encoder frame changes from one frame to
                // the next, even when the decoder result is reused.
                const auto joint = predict(*models.joint, {{"encoder", step}, {"decoder", decoderStep}});
                logits = multiArrayOutput(*joint, "logits");
                if (!logits || logits->count() < 1) throw ASRError::processingFailed("Joint failed");
                hOut = decoderH;
                cOut = decoderC;
            }
            // A blank ends this frame's loop without touching the token or the state, so the
            // cached decoder result stays valid for the next frame.
            const int64_t id = argmax(*logits);
            if (id == config.blankIdx) break;
            requireStateShape(*hOut, *next.hState, "h_out");
            requireStateShape(*cOut, *next.cState, "c_out");
            ids.push_back(id);
            const double start = static_cast<double>(frameBase + t) * secondsPerEncoderFrame;
            // The piece text is empty when there is no tokenizer or the id has no piece. Every
            // token gets a fixed confidence of 1.0.
            timings.push_back(TokenTiming{models.tokenizer ? models.tokenizer->piece(id).value_or("") : "", id, start,
                                          start + secondsPerEncoderFrame, 1.0f});
            next.lastToken = static_cast<int32_t>(id);
            next.hState = hOut;
            next.cState = cOut;
            // The token and state have just changed, so the split decoder must run again on the
            // next step.
            decoderStep.reset();
            ++symbols;
        }
    }

    // The callback and transcript are captured under the lock, and the callback is invoked after
    // the lock is released.
    TextCallback callback;
    std::string transcript;
    {
        std::lock_guard lock(stateMutex_);
        // The chunk's results are committed together. An exception anywhere above leaves stream_,
        // the tokens, the frame base and the audio offset as they were.
        stream_ = std::move(next);
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), ids.begin(), ids.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
        // Advances by this chunk's encoder frames, so the next chunk's token times continue from
        // here.
        absoluteFrameBase_ += frames;
        // The chunk's audio is consumed with its commit: a callback that throws below cannot have
        // the chunk decoded again.
        audioBufferOffset_ += std::min(consumedSamples, audioBuffer_.size() - audioBufferOffset_);
        // A partial transcript is sent only when this chunk emitted tokens and a tokenizer can
        // turn them into text.
        if (!ids.empty() && partialCallback_ && models.tokenizer) {
            callback = partialCallback_;
            transcript = transcriptText();
        }
        ++processedChunks_;
    }
    if (callback) callback(transcript);
}

}  // namespace tessaphone
