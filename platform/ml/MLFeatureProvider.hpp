#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureValue.hpp"

/// A source of named feature values: what a prediction reads its inputs from and returns its outputs as.
///
/// Implementations answer `featureValue(featureName)` for every name in `featureNames()` and nothing
/// for other names. A model asks only for the names its description lists; extra features are ignored.
/// Providers are handed around as `std::shared_ptr<MLFeatureProvider>` (a prediction returns one) or
/// passed by reference to a prediction, which reads them during the call only.
namespace platform::ml {

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider();

    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

}  // namespace platform::ml
