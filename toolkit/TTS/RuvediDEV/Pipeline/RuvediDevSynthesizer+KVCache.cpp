/*
 * Builds, fills, copies and advances the per-layer key-value caches that the conditioning and
 * FlowLM step models read and return. A KVCacheState holds one cache tensor per layer, either keys
 * and values together or split into caches and vCaches, plus a one-element float position counter
 * per layer that kvCachePosition requires to agree across layers. A state starts empty, from a
 * stored voice snapshot, or from prefillKVCache, which feeds the voice prompt and then the text
 * embeddings one row per step or in batches. After each prediction, extractCacheOutputs replaces
 * the state's tensors with the outputs. Each step checks capacity first, and cloneKVCacheState and
 * restoreKVCacheState let a caller keep a prefilled state and copy it back later.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Array = RuvediDevSynthesizer::Array;
using KVCacheState = RuvediDevSynthesizer::KVCacheState;

// Floats that one cache position occupies in a key or value slab: 16 × 64 = 1024, the two inner
// dimensions of every cache tensor built in emptyKVCacheState.
constexpr int64_t headFloats = 16 * 64;
// In the combined layout [2, 1, capacity, 16, 64], the keys fill the first slab and the values
// start at this float offset.
constexpr int64_t slabFloats = RuvediDevSynthesizer::kvCacheCapacity * headFloats;  // 524288

// Every tensor made here is float32, so floats() may cast its storage directly.
Array floatArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// One-element tensor, used for the per-layer position counters and for the prefill model's
// valid_len input.
Array positionArray(float value) {
    auto array = floatArray({1});
    static_cast<float*>(array->dataPointer())[0] = value;
    return array;
}

// Assumes a float32 tensor. The callers pass only arrays they created with floatArray.
float* floats(const Array& array) { return static_cast<float*>(array->dataPointer()); }

/// A deep copy of one tensor, storage copied in bulk when it is dense (into fresh storage that is
/// written once, not zero-filled first: the caches are large).
Array copyOf(const MLMultiArray& source) {
    // Bulk path for dense, non-empty tensors. An empty or strided source falls through to the
    // element-by-element copy below.
    if (source.isContiguous() && source.count() > 0) {
        // Byte size is the element count times the element size of the source's own type, so
        // non-float tensors copy correctly too.
        const auto bytes = static_cast<std::size_t>(source.count() * platform::ml::byteSize(source.dataType()));
        void* storage = std::malloc(bytes);
        if (storage == nullptr) throw std::bad_alloc();
        std::memcpy(storage, source.dataPointer(), bytes);
        // Until the tensor is constructed, no deleter owns the buffer, so a throwing constructor
        // must free it here before rethrowing.
        try {
            return std::make_shared<MLMultiArray>(storage, source.shape(), source.dataType(),
                                                  MLMultiArray::contiguousStrides(source.shape()),
                                                  [](void* bytes) { std::free(bytes); });
        } catch (...) {
            std::free(storage);
            throw;
        }
    }
    // Strided sources are read through value(i), which walks logical indices. The copy gets the
    // source's shape and type.
    auto copy = std::make_shared<MLMultiArray>(source.shape(), source.dataType());
    {
        for (int64_t i = 0; i < source.count(); ++i) copy->setValue(i, source.value(i));
    }
    return copy;
}

// Fails with the caller's message when the output is absent, is not a multi-array, or holds a null
// array, so callers never see a null Array.
Array requiredArray(const platform::ml::MLFeatureProvider& output, const std::string& name,
                    const std::string& message) {
    const auto value = output.featureValue(name);
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue()) {
        throw RuvediDEVError::processingFailed(message);
    }
    return value->multiArrayValue();
}

/// Output backings that write each layer's updated cache into the tensor the state holds for it, for
/// the outputs the model declares of that tensor's type and shape: a step appends one position, and
/// a runtime that can update a cache where it lies then writes that position alone instead of a
/// whole new cache (any other runtime copies the cache into the backing).
platform::ml::MLPredictionOptions cachesInPlace(const KVCacheState& state, const platform::ml::MLModel& model,
                                                const RuvediDevLayerKeys& layerKeys) {
    // Starts with no backings. Any output left unbound is allocated by the runtime as usual.
    platform::ml::MLPredictionOptions options;
    const auto& described = model.modelDescription().outputDescriptionsByName;
    auto bind = [&](const std::string& name, const Array& cache) {
        const auto found = described.find(name);
        // Skips layers whose state tensor is null or whose output the model does not describe with
        // a multi-array constraint.
        if (!cache || found == described.end() || !found->second.multiArrayConstraint) return;
        const auto& constraint = *found->second.multiArrayConstraint;
        // A backing must match the declared output exactly (type and shape) and be dense.
        // Otherwise the output is not bound.
        if (constraint.dataType == cache->dataType() && constraint.shape == cache->shape() && cache->isContiguous())
            options.outputBackings[name] = cache;
    };
    // Pairs cache key i with the state's cache i and stops at the shorter of the two lists.
    for (std::size_t i = 0; i < layerKeys.cacheKeys.size() && i < state.caches.size(); ++i) {
        bind(layerKeys.cacheKeys[i], state.caches[i]);
        // Value caches are bound only when both the keys and the state use the split layout and
        // both have an entry for this layer.
        if (layerKeys.vCacheKeys && state.vCaches && i < layerKeys.vCacheKeys->size() && i < state.vCaches->size())
            bind((*layerKeys.vCacheKeys)[i], (*state.vCaches)[i]);
    }
    return options;
}

/// One conditioning row through the single-token conditioner.
void runCondStep(const std::vector<float>& values, int64_t offset, KVCacheState& state,
                 const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys) {
    // Takes modelWidth floats starting at offset as a [1, 1, modelWidth] token. It throws if those
    // floats run past the end of values.
    auto token = RuvediDevSynthesizer::createConditioningToken(values, offset, RuvediDevSynthesizer::modelWidth);
    // Refuses the step before running the model when one more position would not fit.
    RuvediDevSynthesizer::validateKVCacheCapacity(RuvediDevSynthesizer::kvCachePosition(state), 1);
    RuvediDevSynthesizer::Inputs inputs;
    inputs["conditioning"] = MLFeatureValue(token);
    RuvediDevSynthesizer::addCacheInputs(inputs, state, static_cast<int64_t>(layerKeys.cacheKeys.size()));
    const auto output = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    // The step's outputs replace the state's caches and positions, so the next step continues from
    // this one.
    RuvediDevSynthesizer::extractCacheOutputs(*output, state, layerKeys, "cond_step");
}

}  // namespace

// The split layout gives each layer separate key and value tensors [1, capacity, 16, 64]. The
// combined layout uses one [2, 1, capacity, 16, 64] tensor with keys in the first slab. Every
// layer's counter starts at 0. With layers ≤ 0 every list is empty, and kvCachePosition then
// throws on this state.
KVCacheState RuvediDevSynthesizer::emptyKVCacheState(int64_t layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int64_t i = 0; i < layers; ++i) {
        if (splitKV) {
            state.caches.push_back(floatArray({1, kvCacheCapacity, 16, 64}));
            state.vCaches->push_back(floatArray({1, kvCacheCapacity, 16, 64}));
        } else {
            state.caches.push_back(floatArray({2, 1, kvCacheCapacity, 16, 64}));
        }
        state.positions.push_back(positionArray(0));
    }
    return state;
}

KVCacheState RuvediDevSynthesizer::kvCacheStateFromSnapshot(const RuvediDevVoiceCacheSnapshot& snapshot,
                                                            int64_t layers, bool splitKV) {
    // The snapshot must describe exactly as many layers as the model uses.
    if (static_cast<int64_t>(snapshot.layers.size()) != layers) {
        throw RuvediDEVError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    }
    if (snapshot.cacheSeqLen > kvCacheCapacity) {
        throw RuvediDEVError::processingFailed("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) +
                                               " exceeds model capacity 512");
    }
    // Floats in one half (keys or values) of a layer. For example, cacheSeqLen 100 gives half =
    // 102400, so each layer must hold 204800 floats, keys first and then values. A negative seqLen
    // clamps to 0 here and is refused just below.
    const int64_t half = std::max<int64_t>(snapshot.cacheSeqLen, 0) * headFloats;
    KVCacheState state = emptyKVCacheState(layers, splitKV);
    for (int64_t i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (snapshot.cacheSeqLen < 0 || static_cast<int64_t>(layer.cache.size()) != 2 * half) {
            throw RuvediDEVError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(layer.cache.size()) + " floats, expected " +
                                                   std::to_string(snapshot.cacheSeqLen * 2048));
        }
        const auto index = static_cast<std::size_t>(i);
        float* keys = floats(state.caches[index]);
        // Split states get the values in their own tensor. The combined layout writes them to the
        // second slab, slabFloats past the keys.
        float* values = splitKV ? floats((*state.vCaches)[index]) : keys + slabFloats;
        const auto bytes = static_cast<std::size_t>(half) * sizeof(float);
        // Zero-length snapshots copy nothing, and positions past cacheSeqLen keep whatever the new
        // tensors hold.
        if (bytes > 0) {
            std::memcpy(keys, layer.cache.data(), bytes);
            std::memcpy(values, layer.cache.data() + half, bytes);
        }
        // The counter takes the layer's stored offset, not cacheSeqLen.
        floats(state.positions[index])[0] = static_cast<float>(layer.offset);
    }
    return state;
}

// Deep copy: each cache, value cache and position tensor gets its own storage, and the split
// layout carries over.
KVCacheState RuvediDevSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    KVCacheState clone;
    for (const auto& array : state.caches) clone.caches.push_back(copyOf(*array));
    if (state.vCaches) {
        clone.vCaches.emplace();
        for (const auto& array : *state.vCaches) clone.vCaches->push_back(copyOf(*array));
    }
    for (const auto& array : state.positions) clone.positions.push_back(copyOf(*array));
    return clone;
}

namespace {

/// Whether two tensors can take each other's contents byte for byte.
bool sameLayout(const MLMultiArray& a, const MLMultiArray& b) {
    // Both tensors must be dense, because restoreKVCacheState copies the raw bytes.
    return a.shape() == b.shape() && a.dataType() == b.dataType() && a.isContiguous() && b.isContiguous();
}

}  // namespace

// Copies the contents of source into the tensors destination already holds rather than replacing
// them. All checks run before any byte is copied, so a layout mismatch throws with destination
// unchanged.
void RuvediDevSynthesizer::restoreKVCacheState(const KVCacheState& source, KVCacheState& destination) {
    std::vector<std::pair<const MLMultiArray*, MLMultiArray*>> pairs;
    auto pairUp = [&pairs](const std::vector<Array>& from, const std::vector<Array>& to) {
        if (from.size() != to.size()) {
            throw RuvediDEVError::processingFailed("KV cache states differ in layer count");
        }
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (!sameLayout(*from[i], *to[i])) {
                throw RuvediDEVError::processingFailed("KV cache states differ in tensor layout");
            }
            // Only raw pointers are kept, so source and destination must outlive the copy below,
            // which they do because every thread is joined before returning.
            pairs.emplace_back(from[i].get(), to[i].get());
        }
    };
    // Both states must use the same layout, either both split or both combined.
    if (source.vCaches.has_value() != destination.vCaches.has_value()) {
        throw RuvediDEVError::processingFailed("KV cache states differ in cache layout");
    }
    pairUp(source.caches, destination.caches);
    if (source.vCaches) pairUp(*source.vCaches, *destination.vCaches);
    pairUp(source.positions, destination.positions);

    // The caches are large (4 MiB a layer): copy them on a few threads, each a run of whole tensors.
    auto copyRange = [&pairs](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto bytes =
                static_cast<std::size_t>(pairs[i].first->count() * platform::ml::byteSize(pairs[i].first->dataType()));
            // Skips empty tensors and a tensor paired with itself, where memcpy's buffers would
            // overlap.
            if (bytes > 0 && pairs[i].first != pairs[i].second) {
                std::memcpy(pairs[i].second->dataPointer(), pairs[i].first->dataPointer(), bytes);
            }
        }
    };
    // hardware_concurrency may return 0, hence the floor of 1. The thread count is capped at 4 and
    // at the number of tensors.
    const std::size_t workers =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, pairs.size()});
    if (workers <= 1) {
        copyRange(0, pairs.size());
        return;
    }
    std::vector<std::thread> threads;
    // Tensors per run, rounded up. For example, 6 pairs on 4 workers gives per = 2, so threads
    // take 2..4 and 4..6 while the calling thread copies 0..2, three runs in all.
    const std::size_t per = (pairs.size() + workers - 1) / workers;
    // Spawned threads take every run after the first. The calling thread does the first run
    // itself.
    for (std::size_t begin = per; begin < pairs.size(); begin += per) {
        threads.emplace_back(copyRange, begin, std::min(begin + per, pairs.size()));
    }
    copyRange(0, std::min(per, pairs.size()));
    // Joining before return guarantees destination is fully written and keeps pairs alive for the
    // threads.
    for (auto& thread : threads) thread.join();
}

Array RuvediDevSynthesizer::createConditioningToken(const std::vector<float>& values, int64_t offset, int64_t dim) {
    // The bound compares dim with size − offset, so offset + dim is never computed before it is
    // known to be in range. For example, with 2048 floats, offset 1024 and dim 1024 pass, while
    // offset 1025 fails.
    if (offset < 0 || dim < 0 || offset > static_cast<int64_t>(values.size()) ||
        dim > static_cast<int64_t>(values.size()) - offset) {
        throw RuvediDEVError::processingFailed("conditioning values " + std::to_string(offset) + "..<" +
                                               std::to_string(offset + dim) + " lie outside " +
                                               std::to_string(values.size()) + " floats");
    }
    // Shape [1, 1, dim]: one conditioning token of dim values.
    auto token = floatArray({1, 1, dim});
    if (dim > 0) std::memcpy(token->dataPointer(), values.data() + offset, static_cast<std::size_t>(dim) * sizeof(float));
    return token;
}

// Counters are stored as floats and truncated to integers here.
int64_t RuvediDevSynthesizer::kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) {
        throw RuvediDEVError::processingFailed("RuvediDEV KV cache state has no position counters");
    }
    const auto first = static_cast<int64_t>(state.positions[0]->value(0));
    // Every layer must sit at the same position as layer 0. Otherwise the state is refused.
    for (std::size_t i = 1; i < state.positions.size(); ++i) {
        if (static_cast<int64_t>(state.positions[i]->value(0)) != first) {
            throw RuvediDEVError::processingFailed("RuvediDEV KV cache layer positions are inconsistent");
        }
    }
    return first;
}

// Accepts positions 0 through kvCacheCapacity. The check is written as capacity − current <
// additional so it cannot overflow. For example, with capacity 512, position 510 allows 2 more but
// throws for 3.
void RuvediDevSynthesizer::validateKVCacheCapacity(int64_t currentPosition, int64_t additionalPositions) {
    if (currentPosition < 0 || currentPosition > kvCacheCapacity || additionalPositions < 0 ||
        kvCacheCapacity - currentPosition < additionalPositions) {
        throw RuvediDEVError::processingFailed("RuvediDEV KV cache capacity exceeded: position " +
                                               std::to_string(currentPosition) + ", requested " +
                                               std::to_string(additionalPositions) +
                                               " additional position(s), capacity 512");
    }
}

// Input names are fixed here: k_cache/v_cache or cache, plus position, each followed by the layer
// index. Each state list must hold at least layers entries, because indexing is unchecked.
void RuvediDevSynthesizer::addCacheInputs(Inputs& inputs, const KVCacheState& state, int64_t layers) {
    for (int64_t i = 0; i < layers; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const std::string layer = std::to_string(i);
        if (state.vCaches) {
            inputs["k_cache" + layer] = MLFeatureValue(state.caches[index]);
            inputs["v_cache" + layer] = MLFeatureValue((*state.vCaches)[index]);
        } else {
            inputs["cache" + layer] = MLFeatureValue(state.caches[index]);
        }
        inputs["position" + layer] = MLFeatureValue(state.positions[index]);
    }
}

void RuvediDevSynthesizer::extractCacheOutputs(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                               const RuvediDevLayerKeys& layerKeys, const std::string& modelLabel) {
    // For each layer named in cacheKeys, the cache and position outputs are required.
    // positionKeys.at throws when there are fewer position keys than cache keys.
    for (std::size_t i = 0; i < layerKeys.cacheKeys.size(); ++i) {
        const auto& cacheName = layerKeys.cacheKeys[i];
        auto cache = requiredArray(output, cacheName, "Missing " + modelLabel + " cache output: " + cacheName);
        const auto& positionName = layerKeys.positionKeys.at(i);
        auto position =
            requiredArray(output, positionName, "Missing " + modelLabel + " position output: " + positionName);
        // Grows the state's lists when the model returns more layers than the state held.
        if (state.caches.size() <= i) state.caches.resize(i + 1);
        if (state.positions.size() <= i) state.positions.resize(i + 1);
        // The state now shares the output's arrays; nothing is copied.
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (layerKeys.vCacheKeys) {
            const auto& valueName = layerKeys.vCacheKeys->at(i);
            auto values = requiredArray(output, valueName, "Missing " + modelLabel + " v-cache output: " + valueName);
            // A value-cache output is required whenever the keys name one, but it is stored only
            // when the state already has the split layout.
            if (state.vCaches) {
                if (state.vCaches->size() <= i) state.vCaches->resize(i + 1);
                (*state.vCaches)[i] = std::move(values);
            }
        }
    }
}

void RuvediDevSynthesizer::runCondPrefill(const std::vector<float>& flatConditioning, int64_t tokenCount,
                                          KVCacheState& state, const platform::ml::MLModel& model,
                                          const RuvediDevLayerKeys& layerKeys) {
    // A non-positive count leaves the state untouched.
    if (tokenCount < 1) return;
    // Capacity is checked once for the whole prefill before any batch runs.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    const auto layers = static_cast<int64_t>(layerKeys.cacheKeys.size());
    const auto available = static_cast<int64_t>(flatConditioning.size());
    for (int64_t offset = 0; offset < tokenCount;) {
        // Runs in batches of up to prefillBatchTokens. For example, tokenCount =
        // prefillBatchTokens + 1 runs one full batch and then a batch with valid_len 1.
        const int64_t n = std::min(tokenCount - offset, prefillBatchTokens);
        // The tensor always has the full batch shape. valid_len tells the model how many leading
        // rows are real.
        auto conditioning = floatArray({1, prefillBatchTokens, modelWidth});
        const int64_t start = offset * modelWidth;
        // Clamps to the floats still available, so a short input is never read past its end.
        const int64_t count = std::min(available - start, n * modelWidth);
        if (count > 0) {
            std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start,
                        static_cast<std::size_t>(count) * sizeof(float));
        }
        Inputs inputs;
        inputs["conditioning"] = MLFeatureValue(conditioning);
        inputs["valid_len"] = MLFeatureValue(positionArray(static_cast<float>(n)));
        addCacheInputs(inputs, state, layers);
        // The prefill model gets no output backings, unlike the FlowLM step.
        const auto output = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        extractCacheOutputs(*output, state, layerKeys, "cond_prefill");
        offset += n;
    }
}

RuvediDevSynthesizer::FlowLMStepResult RuvediDevSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                           KVCacheState& state,
                                                                           const platform::ml::MLModel& model,
                                                                           const RuvediDevLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    // The step needs both output names to return its result, so it refuses to run without them.
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
        throw RuvediDEVError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    }
    Inputs inputs;
    inputs["sequence"] = MLFeatureValue(sequence);
    // bos_emb is an input only in the combined-cache layout.
    if (!layerKeys.vCacheKeys) inputs["bos_emb"] = MLFeatureValue(bosEmb);
    addCacheInputs(inputs, state, static_cast<int64_t>(layerKeys.cacheKeys.size()));
    // cachesInPlace lets the runtime write the updated caches into the state's own tensors where
    // the model's outputs allow it.
    const auto output =
        model.prediction(MLDictionaryFeatureProvider(std::move(inputs)), cachesInPlace(state, model, layerKeys));
    auto transformer = requiredArray(*output, *layerKeys.transformerOut, "Missing flowlm_step transformer output");
    const auto eos = requiredArray(*output, *layerKeys.eosLogit, "Missing flowlm_step EOS logit");
    // The EOS logit is the first element of that output, so an empty tensor is refused.
    if (eos->count() < 1) throw RuvediDEVError::processingFailed("Missing flowlm_step EOS logit");
    const auto eosLogit = static_cast<float>(eos->value(0));
    // Caches are read after the transformer and EOS outputs. The step's new position count then
    // governs the next call.
    extractCacheOutputs(*output, state, layerKeys, "flowlm_step");
    return {std::move(transformer), eosLogit};
}

KVCacheState RuvediDevSynthesizer::prefillKVCache(const RuvediDevVoiceData& voiceData,
                                                  const std::vector<std::vector<float>>& textEmbeddings,
                                                  const std::optional<std::vector<float>>& bosBeforeVoice,
                                                  const platform::ml::MLModel& model,
                                                  const RuvediDevLayerKeys& layerKeys,
                                                  const platform::ml::MLModel* prefillModel,
                                                  const std::optional<RuvediDevLayerKeys>& prefillLayerKeys,
                                                  bool useFastPrefill) {
    const auto layers = static_cast<int64_t>(layerKeys.cacheKeys.size());
    // The state layout follows the main model's keys, even when batches run through the prefill
    // model.
    const bool split = layerKeys.vCacheKeys.has_value();
    // Batch prefill needs the caller's request, the prefill keys and the prefill model all at
    // once. Without any one of them, every row runs as a single step.
    const bool fast = useFastPrefill && prefillLayerKeys.has_value() && prefillModel != nullptr;

    KVCacheState state;
    // A stored snapshot already holds the voice, so the prompt is not run.
    if (voiceData.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
    } else {
        state = emptyKVCacheState(layers, split);
        // Order matters: bos_before_voice, then promptLength prompt rows of modelWidth floats
        // each, then the text, all appended to one cache.
        if (voiceData.promptLength >= 1) {
            if (!bosBeforeVoice) {
                throw RuvediDEVError::processingFailed(
                    "RuvediDEV v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
                    "pack to get constants_bin/bos_before_voice.bin.");
            }
            if (static_cast<int64_t>(bosBeforeVoice->size()) != modelWidth) {
                throw RuvediDEVError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                                       " floats, expected 1024");
            }
            // A prompt shorter than its length claims would be read out of range on either path.
            const int64_t needed = voiceData.promptLength * modelWidth;
            if (static_cast<int64_t>(voiceData.audioPrompt.size()) < needed) {
                throw RuvediDEVError::processingFailed("voice prompt has " + std::to_string(voiceData.audioPrompt.size()) +
                                                       " floats, expected " + std::to_string(needed));
            }
            if (fast) {
                // One flat buffer of (promptLength + 1) × modelWidth floats, bos_before_voice
                // first. Rows past needed are left out.
                std::vector<float> flat(*bosBeforeVoice);
                flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + needed);
                runCondPrefill(flat, voiceData.promptLength + 1, state, *prefillModel, *prefillLayerKeys);
            } else {
                runCondStep(*bosBeforeVoice, 0, state, model, layerKeys);
                for (int64_t k = 0; k < voiceData.promptLength; ++k) {
                    runCondStep(voiceData.audioPrompt, k * modelWidth, state, model, layerKeys);
                }
            }
        }
    }

    // Each text embedding is one token, whether the embeddings are batched or stepped.
    if (fast && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(modelWidth));
        for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
        runCondPrefill(flat, static_cast<int64_t>(textEmbeddings.size()), state, *prefillModel, *prefillLayerKeys);
    } else {
        for (const auto& embedding : textEmbeddings) runCondStep(embedding, 0, state, model, layerKeys);
    }
    static const AppLogger logger("RuvediDevSynthesizer");
    // Logs layer 0's counter, or 0 when the state has no layers.
    const int64_t position = state.positions.empty() ? 0 : static_cast<int64_t>(state.positions[0]->value(0));
    logger.info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

Array RuvediDevSynthesizer::reshapeToFlat(const MLMultiArray& array, int64_t dim) {
    // Needs a dense float32 tensor holding at least dim values. Only the first dim are copied into
    // a [1, dim] tensor.
    if (array.dataType() != MLMultiArrayDataType::float32 || !array.isContiguous() || array.count() < dim || dim < 0) {
        throw RuvediDEVError::processingFailed("reshapeToFlat needs " + std::to_string(dim) +
                                               " contiguous float32 values");
    }
    auto flat = floatArray({1, dim});
    if (dim > 0) std::memcpy(flat->dataPointer(), array.dataPointer(), static_cast<std::size_t>(dim) * sizeof(float));
    return flat;
}

}  // namespace tessaphone
