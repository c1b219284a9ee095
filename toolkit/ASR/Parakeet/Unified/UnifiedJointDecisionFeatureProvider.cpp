/*
 * Packages the single-step joint network's two inputs, "encoder_step" and "decoder_step", for the
 * model runtime. featureValue maps each name to the array given at construction and yields nothing
 * for any other name.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"

namespace tessaphone {

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(
    std::shared_ptr<platform::ml::MLMultiArray> encoderStep, std::shared_ptr<platform::ml::MLMultiArray> decoderStep)
    : featureNames_{"encoder_step", "decoder_step"},
      encoderStep_(std::move(encoderStep)),
      decoderStep_(std::move(decoderStep)) {}

std::optional<platform::ml::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(
    const std::string& featureName) const {
    // Matching is exact and case-sensitive, and it agrees with featureNames_.
    if (featureName == "encoder_step") return encoderStep_;
    if (featureName == "decoder_step") return decoderStep_;
    return std::nullopt;
}

}  // namespace tessaphone
