#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// The unified encoder's inputs: "mel", "mel_length" and, only when a prompt array is given (the
/// multilingual family), "prompt_id". Any other name has no value. Made per prediction.
class UnifiedEncoderFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> mel,
                                  std::shared_ptr<platform::ml::MLMultiArray> melLength,
                                  std::shared_ptr<platform::ml::MLMultiArray> promptId = nullptr);

    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    std::set<std::string> featureNames_;
    platform::ml::MLFeatureValue mel_;
    platform::ml::MLFeatureValue melLength_;
    std::optional<platform::ml::MLFeatureValue> promptId_;
};

}  // namespace tessaphone
