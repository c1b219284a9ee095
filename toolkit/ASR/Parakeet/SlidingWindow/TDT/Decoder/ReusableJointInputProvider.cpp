/*
 * Exposes two tensors to the joint model under the feature names "encoder_step" and
 * "decoder_step". The provider keeps shared pointers rather than copies, and each lookup builds a
 * feature value around the stored pointer, so one provider serves every prediction of a decode
 * call.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"

namespace tessaphone {

ReusableJointInputProvider::ReusableJointInputProvider(
    std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
    std::shared_ptr<platform::ml::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<platform::ml::MLFeatureValue> ReusableJointInputProvider::featureValue(
    const std::string& featureName) const {
    if (featureName == "encoder_step") return platform::ml::MLFeatureValue(encoderStep_);
    if (featureName == "decoder_step") return platform::ml::MLFeatureValue(decoderStep_);
    return std::nullopt;
}

}  // namespace tessaphone
