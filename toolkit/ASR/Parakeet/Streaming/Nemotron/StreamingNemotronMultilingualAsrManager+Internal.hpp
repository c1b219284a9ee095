#pragma once

// Small helpers shared by the multilingual recognizer's source files.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include <span>

namespace tessaphone::nemotron_multilingual {

using ArrayPtr = std::shared_ptr<platform::ml::MLMultiArray>;
using Inputs = std::initializer_list<std::pair<const std::string, ArrayPtr>>;

/// One encoder frame stands for 1280 samples (80 ms).
inline constexpr int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
/// The projected encoder width of the fused and batched joints.
inline constexpr int64_t projectionWidth = 640;

/// One prediction with the stored options, or default ones.
inline std::shared_ptr<platform::ml::MLFeatureProvider> predict(
    const platform::ml::MLModel& model, Inputs inputs,
    const std::optional<platform::ml::MLPredictionOptions>& options = std::nullopt,
    platform::ml::MLState* state = nullptr) {
    std::map<std::string, platform::ml::MLFeatureValue> features;
    for (const auto& [name, array] : inputs)
        features.emplace(name, platform::ml::MLFeatureValue(array));
    const platform::ml::MLDictionaryFeatureProvider provider(std::move(features));
    const auto chosen = options.value_or(platform::ml::MLPredictionOptions{});
    return state ? model.prediction(provider, *state, chosen) : model.prediction(provider, chosen);
}

inline uint64_t monotonicNanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

/// Refuses metadata the recognizer cannot run with (a chunk size that would loop forever, ids that
/// would wrap in 32 bits, shapes without elements): ASRError processingFailed naming the key.
void validateConfig(const NemotronMultilingualStreamingConfig& config);

/// Refuses metadata sizes the set's own models do not take (NemotronMetadataBounds.hpp), before
/// anything is sized from them. Null models are skipped.
void requireModelsTakeConfig(const NemotronMultilingualStreamingConfig& config, const platform::ml::MLModel& encoder,
                             const platform::ml::MLModel* decoder, const platform::ml::MLModel* joint,
                             const platform::ml::MLModel* decoderJoint,
                             const platform::ml::MLModel* decoderJointArgmax);

inline bool pathExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

/// Root mean square of the samples (0 for none).
float rootMeanSquare(std::span<const float> samples);

/// Whether TESSAPHONE_ENABLE_SMART_SPECULATIVE leaves the speculative path on (read for every chunk).
bool smartSpeculativeEligible();

}  // namespace tessaphone::nemotron_multilingual
