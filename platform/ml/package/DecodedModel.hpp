#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/program/Program.hpp"

/// What a package's model file (`model.mlmodel`) holds that the runtime uses: the
/// model version, the feature descriptions (per function for multi-function models), the
/// metadata and the ML program itself.
namespace platform::ml::package {

/// The inputs, outputs and states of one function (or of the whole model when it has one function).
struct DecodedFunctionFeatures {
    std::string name;  ///< empty for the model-level description
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::vector<MLFeatureDescription> states;
    /// The default value of optional inputs that declare one (`floatDefaultValue` and its siblings).
    std::map<std::string, double> defaultValues;
    /// Classifiers: the outputs holding the predicted label and the class probabilities ("" when unset).
    std::string predictedFeatureName = {};
    std::string predictedProbabilitiesName = {};
};

struct DecodedModel {
    int32_t specificationVersion = 0;
    bool isUpdatable = false;
    DecodedFunctionFeatures features;                ///< the model-level inputs, outputs and states
    std::vector<DecodedFunctionFeatures> functions;  ///< multi-function models
    std::optional<std::string> defaultFunctionName;
    MLModelMetadata metadata;
    program::Program program;
};

}  // namespace platform::ml::package
