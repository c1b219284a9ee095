#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The output names of a Pocket conditioner or transformer step model, found by shape: per layer the
/// updated cache ([2, 1, 512, 16, 64]) and position ([1]), and for the step model the transformer
/// output ([1, 1, 1024]) and end-of-speech logit ([1, 1, 1]). Caches sort by the layer index of
/// "new_cache_<n>_..." names ((n − 1) / 2), positions by their trailing number; names without one
/// come last, ties by name.
struct RuvediDevLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    class DiscoveryError : public Error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        static DiscoveryError shapeMismatch(std::string modelName, int64_t expectedLayers, int64_t actualCaches);
        static DiscoveryError positionMismatch(std::string modelName, int64_t cacheCount, int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);
        Kind kind() const { return kind_; }
        const std::string& modelName() const { return modelName_; }

    private:
        DiscoveryError(Kind kind, std::string message, std::string modelName);
        Kind kind_;
        std::string modelName_;
    };

    std::vector<std::string> cacheKeys;                  ///< one per layer, layer 0 first
    std::optional<std::vector<std::string>> vCacheKeys;  ///< separate value caches (Neural Engine models)
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    bool operator==(const RuvediDevLayerKeys&) const = default;

    static RuvediDevLayerKeys discover(const platform::ml::MLModel& from, ModelKind kind, int64_t expectedLayers,
                                       const std::string& modelName);
    static RuvediDevLayerKeys discover(const platform::ml::MLModelDescription& from, ModelKind kind,
                                       int64_t expectedLayers, const std::string& modelName);

    /// The fixed names of the Neural Engine models: new_k_cache<i>, new_v_cache<i>, new_position<i>,
    /// and for the step model "transformer_out" and "is_eos".
    static RuvediDevLayerKeys aneKeys(int64_t layers, ModelKind kind);

    /// The base-10 value of the run of numeric characters ending the name; nothing when the run is
    /// empty, not ASCII digits or beyond int64.
    static std::optional<int64_t> trailingNumber(std::string_view name);
};

}  // namespace tessaphone
