#pragma once

#include <memory>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace tessaphone {

/// Runs the model's asynchronous prediction with the same input and options and waits for it
/// (`compatPrediction(from:options:)`): returns its result or throws its error unchanged.
std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(
    const platform::ml::MLModel& model, std::shared_ptr<const platform::ml::MLFeatureProvider> input,
    const platform::ml::MLPredictionOptions& options);

}  // namespace tessaphone
