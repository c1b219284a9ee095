#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MetadataShapeGaps.hpp"

/// The model description a compiled bundle carries in its `metadata.json`.
///
/// The file is a JSON array with one object per model (an object alone is accepted too); the first
/// object is read. Its `inputSchema`, `outputSchema` and `stateSchema` arrays give the features: `name`,
/// `type` ("MultiArray", "State", "Int64", "Double", "String", "Image", "Dictionary", "Sequence"),
/// `dataType` ("Float16", "Float32", "Double"/"Float64", "Int32", "Int8"), `shape` as text ("[1, 10]",
/// empty or "[]" when not fixed; a JSON array is accepted too), the flags `isOptional` and
/// `hasShapeFlexibility` (strings "0"/"1", booleans or numbers), and for flexible features
/// `enumeratedShapes` ("[[1, 3], [1, 5]]") or `shapeRange` ("[[1, 1], [1, 448]]": inclusive lower and
/// upper bound per dimension, a negative upper bound meaning unbounded). A flexible feature without a
/// default shape takes the first enumerated shape or the lower bounds. Missing optional keys take their
/// defaults. `userDefinedMetadata`, `author`, `shortDescription`, `version`, `license`,
/// `specificationVersion`, `computePrecision` and `mlProgramOperationTypeHistogram` fill the metadata. A
/// numeric `defaultValue` of a feature is what an omitted optional input is filled with. A flexible
/// input without a readable `enumeratedShapes`/`shapeRange` accepts any size in every dimension of its
/// default shape's rank (any shape without one) unless the program narrows it (FlexibleShapeInformation.hpp).
///
/// Classifiers: `predictedFeatureName` and `predictedProbabilitiesName` (top level, or in the chosen
/// `functions` entry) name the label and probabilities outputs; a `Dictionary` feature's key type is
/// read from `keyType` ("String"/"Int64") or from its `formattedType` ("Dictionary (Int64 → Double)").
///
/// Multi-function bundles: when a function name is asked for and the object has a `functions` array
/// whose entries carry `name` and the three schemas, that entry's schemas are used. Without such an
/// entry the top-level schemas are taken only for the function named by `defaultFunctionName` (or
/// "main" when that key is absent); otherwise `hasFeatureSchemas` is false and the features must come
/// from the program itself.
///
/// A file that is not valid JSON or has a malformed entry gives MLModelError (invalidDescription) whose
/// message names the file (and the feature); a file that cannot be read gives MLModelError (io).
namespace platform::ml {

struct BundleMetadata {
    MLModelDescription description;
    /// False when the file holds no schema for the requested function.
    bool hasFeatureSchemas = true;
    /// The `defaultFunctionName` entry of a multi-function bundle: the function loaded when none is asked
    /// for.
    std::optional<std::string> defaultFunctionName;
    /// What the input schema leaves open about shapes (the program may fill it in).
    MetadataShapeGaps inputShapeGaps = {};
};

BundleMetadata parseBundleMetadata(std::string_view jsonText, const std::filesystem::path& fileForMessages,
                                   const std::optional<std::string>& functionName = std::nullopt);

BundleMetadata readBundleMetadata(const std::filesystem::path& metadataFile,
                                  const std::optional<std::string>& functionName = std::nullopt);

}  // namespace platform::ml
