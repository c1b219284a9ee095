#pragma once

#include <optional>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArrayConstraint.hpp"

/// What a loaded model says about the shape of one of its features, for checking sizes that come
/// from elsewhere (a metadata file, a configuration) against the model before anything is sized
/// from them: a size the model would never take must not reach an allocation.
namespace tessaphone::ModelFeatureShapes {

/// The shapes the model's multi-array input `name` takes, else those of its state `name` (its buffer
/// shape), else those of its multi-array output `name`; nothing when it declares no such feature.
std::optional<platform::ml::MLMultiArrayConstraint> declared(const platform::ml::MLModel& model,
                                                             const std::string& name);

}  // namespace tessaphone::ModelFeatureShapes
