#pragma once

#include <optional>
#include <string>

#include "platform/ml/MLDictionaryConstraint.hpp"
#include "platform/ml/MLFeatureType.hpp"
#include "platform/ml/MLMultiArrayConstraint.hpp"
#include "platform/ml/MLStateConstraint.hpp"

/// What a model says about one of its inputs, outputs or states: name, kind, whether an input may be
/// left out, and for multi-arrays the element type and accepted shapes (for states the buffer, for
/// dictionaries the key type).
namespace platform::ml {

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    /// An optional input may be omitted by the caller; the model then receives its default shape filled
    /// with `defaultValue` (zeros when the model gives none).
    bool isOptional = false;
    /// The value an omitted optional multi-array input is filled with (metadata.json `defaultValue`);
    /// zeros when absent.
    std::optional<double> defaultValue;
    std::string shortDescription;
    /// Present for multi-array features.
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
    /// Present for state features.
    std::optional<MLStateConstraint> stateConstraint;
    /// Present for dictionary features whose key type is known.
    std::optional<MLDictionaryConstraint> dictionaryConstraint = std::nullopt;

    bool operator==(const MLFeatureDescription&) const = default;
};

}  // namespace platform::ml
