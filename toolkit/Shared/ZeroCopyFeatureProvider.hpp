#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"

/// A feature provider over a dictionary of ready feature values, so that one model's output feeds the
/// next model without copying (the values share their arrays). Immutable after construction.
namespace tessaphone {

class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, platform::ml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    const std::map<std::string, platform::ml::MLFeatureValue>& features() const { return features_; }

    /// A provider holding the `outputName` feature of `provider` under `inputName`; null when the
    /// provider has no such feature (`chain(from:outputName:to:)`).
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::ml::MLFeatureProvider& provider,
                                                          const std::string& outputName,
                                                          const std::string& inputName);

private:
    const std::map<std::string, platform::ml::MLFeatureValue> features_;
};

}  // namespace tessaphone
