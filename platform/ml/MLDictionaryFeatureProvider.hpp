#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"

/// A feature provider over a fixed dictionary of feature values; also the type of the provider a
/// prediction returns.
namespace platform::ml {

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    /// `init(dictionary:)`. Entries holding an invalid value are dropped.
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);

    /// The common case: every feature a multi-array. Null arrays are dropped.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;

    const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform::ml
