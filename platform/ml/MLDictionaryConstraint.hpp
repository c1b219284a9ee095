#pragma once

#include "platform/ml/MLFeatureType.hpp"

/// What a dictionary feature of a model holds: the kind of its keys, `string` or `int64` (a
/// classifier's probabilities are keyed like its class labels). Values are always doubles.
namespace platform::ml {

struct MLDictionaryConstraint {
    MLFeatureType keyType = MLFeatureType::string;

    bool operator==(const MLDictionaryConstraint&) const = default;
};

}  // namespace platform::ml
