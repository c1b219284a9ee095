/*
 * Exposes the prediction network's four inputs to the model runtime through the MLFeatureProvider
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

/// The unified prediction network's inputs: "targets", "target_length", "h_in" and "c_in". Made per
/// prediction by the greedy decoder.
class UnifiedDecoderFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    // Takes all four arrays, with none optional, so every name in featureNames_ always has a
    // value.
    UnifiedDecoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> hIn,
                                  std::shared_ptr<platform::ml::MLMultiArray> cIn,
                                  std::shared_ptr<platform::ml::MLMultiArray> targets,
                                  std::shared_ptr<platform::ml::MLMultiArray> targetLength);

    // Returns the set by value on each call.
    std::set<std::string> featureNames() const override { return featureNames_; }
    // Returns nothing for any name outside the four inputs.
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    // Filled by the constructor with exactly the four names and never changed afterwards.
    std::set<std::string> featureNames_;
    // The value served for "h_in".
    platform::ml::MLFeatureValue hIn_;
    // The value served for "c_in".
    platform::ml::MLFeatureValue cIn_;
    platform::ml::MLFeatureValue targets_;
    platform::ml::MLFeatureValue targetLength_;
};

}  // namespace tessaphone
