#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/ml/MLFeatureDescription.hpp"
#include "platform/ml/MLModelMetadata.hpp"

/// What a loaded model (one function of a bundle) takes, gives and keeps, and the bundle's metadata.
///
/// Read from the bundle's metadata.json (see BundleMetadata.hpp), or derived from the engine's program
/// signature when the bundle has no metadata.json or no schema for the chosen function.
namespace platform::ml {

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    /// States (the model keeps them between predictions in an MLState); empty for stateless models.
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    MLModelMetadata metadata;

    /// For classifiers: the output holding the predicted class label (string or int64) and the output
    /// holding the probability of every class (a dictionary keyed by label). Taken from metadata.json
    /// (`predictedFeatureName`, `predictedProbabilitiesName`) or else from the program's `classify`.
    std::optional<std::string> predictedFeatureName = std::nullopt;
    std::optional<std::string> predictedProbabilitiesName = std::nullopt;

    /// Informational entries of metadata.json: "specificationVersion", "computePrecision" and the count
    /// of each operation ("mlProgramOperationTypeHistogram", keyed like "Ios16.mul").
    std::optional<int64_t> specificationVersion;
    std::optional<std::string> computePrecision;
    std::map<std::string, int64_t> operationTypeHistogram;

    bool operator==(const MLModelDescription&) const = default;
};

}  // namespace platform::ml
