#pragma once

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// `model`'s prediction from the named arrays. Whatever building the inputs or predicting throws comes
/// back as the error `failure` makes of its description (`describe`), so that each engine reports a
/// failed prediction as its own error.
template <class Failure>
std::shared_ptr<platform::ml::MLFeatureProvider> predictReporting(
    const platform::ml::MLModel& model, const std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>& inputs,
    Failure failure) {
    try {
        const platform::ml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (...) {
        throw failure(describe(std::current_exception()));
    }
}

/// The named output as a multi-array; null when the provider has no such feature or it holds
/// something else.
inline std::shared_ptr<platform::ml::MLMultiArray> multiArrayOutput(const platform::ml::MLFeatureProvider& outputs,
                                                                    const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace tessaphone
