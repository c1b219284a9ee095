/*
 * Exposes one encoder step and one decoder step to the joint network through the MLFeatureProvider
 * interface, with the names and values fixed at construction.
 */
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// The unified single-step joint's inputs: "encoder_step" and "decoder_step". Made per prediction
/// by the greedy decoder.
class UnifiedJointDecisionFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    // Both arrays are required, so both names always have a value.
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                                        std::shared_ptr<platform::ml::MLMultiArray> decoderStep);

    // Returns the set by value on each call.
    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    // Holds exactly "encoder_step" and "decoder_step", set by the constructor.
    std::set<std::string> featureNames_;
    platform::ml::MLFeatureValue encoderStep_;
    platform::ml::MLFeatureValue decoderStep_;
};

}  // namespace tessaphone
