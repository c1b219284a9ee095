#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// The joint network's inputs for one decode call: two tensors the decoder refills in place before
/// every joint prediction ("encoder_step" [1, hidden, 1] and "decoder_step" [1, 640, 1]).
class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::ml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override;
    /// "encoder_step" and "decoder_step" wrap the tensors; any other name gives nothing.
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep() const { return encoderStep_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& decoderStep() const { return decoderStep_; }

private:
    std::shared_ptr<platform::ml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::ml::MLMultiArray> decoderStep_;
};

}  // namespace tessaphone
