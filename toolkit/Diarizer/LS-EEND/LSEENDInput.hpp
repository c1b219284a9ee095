#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDState.hpp"

namespace tessaphone {

/// One model step's inputs and outputs, reused for every step: the mel chunk ("features",
/// [1, melFrames, nMels]), the validity mask ("valid_mask", [chunkSize]), the six state tensors
/// under their input names, and prediction options whose output backings send "probs" into
/// `outputProbs` ([1, chunkSize, maxSpeakers], aligned) and every "…_new" state output into the
/// very array that fed it, so that a step advances the state in place.
class LSEENDInput final : public platform::ml::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    /// Takes over `state`, or makes a fresh one; throws the allocator's error.
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    const LSEENDState& state() const { return state_; }
    /// Replaces the state and points the output backings at its arrays.
    void setState(LSEENDState state);
    /// Zeroes the six state arrays in place.
    void resetState();

    const Array& melFeatures() const { return melFeatures_; }
    const Array& decoderMask() const { return decoderMask_; }
    const Array& outputProbs() const { return outputProbs_; }
    const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
    int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(int64_t frames) { warmupFrames_ = frames; }

    /// Copies the mask, then the features, into their arrays. The warm-up count becomes the given
    /// one or else the number of zeros in the mask. A length that differs from the array's
    /// element count throws LSEENDError invalidInputSize ("Input size mismatch: new=<n>
    /// expected=<m>"); the mask is checked and copied first.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int64_t> warmupFrames = std::nullopt);

private:
    void installOutputBackings();

    LSEENDState state_;
    Array melFeatures_;
    Array decoderMask_;
    Array outputProbs_;
    platform::ml::MLPredictionOptions predictionOptions_;
    int64_t warmupFrames_ = 0;
};

/// Copies `source` into a contiguous float32 array of exactly its element count, or throws
/// LSEENDError invalidInputSize.
void copyExactly(std::span<const float> source, platform::ml::MLMultiArray& destination);

}  // namespace tessaphone
