/*
 * Gives a blocking prediction by waiting on the calling thread for the model's asynchronous
 * prediction to finish.
 */
#include "toolkit/Shared/MLModel+Compat.hpp"

namespace tessaphone {

std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(
    const platform::ml::MLModel& model, std::shared_ptr<const platform::ml::MLFeatureProvider> input,
    const platform::ml::MLPredictionOptions& options) {
    return model.predictionAsync(std::move(input), options).get();
}

}  // namespace tessaphone
