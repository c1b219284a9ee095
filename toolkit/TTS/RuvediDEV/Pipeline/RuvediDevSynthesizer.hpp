#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"

namespace tessaphone {

/// The Pocket engine's synthesis operations (no state of its own). This part holds the transformer's
/// key-value cache: 512 positions per layer, 16 heads of 64, either one [2, 1, 512, 16, 64] tensor
/// per layer (keys then values; inputs "cache<i>", "position<i>") or split key and value tensors
/// [1, 512, 16, 64] (inputs "k_cache<i>", "v_cache<i>", "position<i>"), as the layer keys say.
/// Every model call replaces a state's tensors by the call's outputs; a state to be reused is cloned.
/// Failures are RuvediDEVError::processingFailed; tensor and prediction errors pass through.
struct RuvediDevSynthesizer {
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Inputs = std::map<std::string, platform::ml::MLFeatureValue>;

    struct KVCacheState {
        std::vector<Array> caches;
        std::optional<std::vector<Array>> vCaches;  ///< split layout only
        std::vector<Array> positions;               ///< float32 [1]: the next write position per layer
    };

    struct FlowLMStepResult {
        Array transformerOut;
        float eosLogit = 0;
    };

    static constexpr int64_t kvCacheCapacity = 512;
    static constexpr int64_t prefillBatchTokens = 256;
    static constexpr int64_t modelWidth = 1024;

    static KVCacheState emptyKVCacheState(int64_t layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const RuvediDevVoiceCacheSnapshot& snapshot, int64_t layers,
                                                 bool splitKV);
    /// A deep copy sharing no storage with the source.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    /// Copies `source` into the tensors `destination` already holds (a clone kept for reuse, so a new
    /// chunk starts from the voice without allocating); RuvediDEVError::processingFailed when the two
    /// differ in layer count or tensor layout. Model calls never write into their inputs, so a state
    /// that starts from `destination`'s tensors leaves them as restored.
    static void restoreKVCacheState(const KVCacheState& source, KVCacheState& destination);
    /// float32 [1, 1, dim] of values[offset ..< offset + dim]; a range outside the list is refused.
    static Array createConditioningToken(const std::vector<float>& values, int64_t offset, int64_t dim);
    /// The common position of every layer (truncated).
    static int64_t kvCachePosition(const KVCacheState& state);
    static void validateKVCacheCapacity(int64_t currentPosition, int64_t additionalPositions);
    static void addCacheInputs(Inputs& inputs, const KVCacheState& state, int64_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const RuvediDevLayerKeys& layerKeys, const std::string& modelLabel);
    /// Feeds `tokenCount` rows of 1024 values to the batched conditioner, 256 rows a call.
    static void runCondPrefill(const std::vector<float>& flatConditioning, int64_t tokenCount, KVCacheState& state,
                               const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys);
    static FlowLMStepResult runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                          const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys);
    /// A new state holding the voice (its snapshot, or its prompt after `bosBeforeVoice`) and then the
    /// text embeddings, batched when `useFastPrefill` and the batched conditioner's keys are given.
    static KVCacheState prefillKVCache(const RuvediDevVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys,
                                       const platform::ml::MLModel* prefillModel,
                                       const std::optional<RuvediDevLayerKeys>& prefillLayerKeys,
                                       bool useFastPrefill);
    /// float32 [1, dim] of the first `dim` float32 values of the array.
    static Array reshapeToFlat(const platform::ml::MLMultiArray& array, int64_t dim);
};

}  // namespace tessaphone
