#pragma once

#include <memory>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// The multi-array output `name` of a prediction, or null when the output is missing or of another type.
inline std::shared_ptr<platform::ml::MLMultiArray> multiArrayOutput(const platform::ml::MLFeatureProvider& output,
                                                                    const std::string& name) {
    const auto value = output.featureValue(name);
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray) return nullptr;
    return value->multiArrayValue();
}

}  // namespace tessaphone
