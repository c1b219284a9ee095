/*
 * Turns a model bundle's JSON metadata into a BundleMetadata. readBundleMetadata loads the file,
 * and parseBundleMetadata parses it and takes the first entry when the top level is a list.
 * parseObject reads the descriptive fields, then picks a function entry or the top level for
 * readSchemas, which builds the feature maps through schema and feature and records the input
 * shape gaps. Readers throw the local Malformed with a detail text, and a json::exception can also
 * escape them. parseBundleMetadata turns both into MLModelError::invalidDescription with the file
 * name in front.
 */
#include "platform/ml/BundleMetadata.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ml/MLModelError.hpp"

namespace platform::ml {

namespace {

using nlohmann::json;

/// Raised while reading one file; turned into MLModelError with the file's name in front.
struct Malformed {
    // Text without the file prefix, for example "feature \"x\" has no dataType".
    std::string detail;
};

// Works byte by byte through unsigned char, because std::tolower must not receive a negative char
// value; bytes outside ASCII pass through unchanged.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string inQuotes(const std::string& name) {
    return "\"" + name + "\"";
}

// A missing or null key is false. Booleans are taken as they are, any nonzero number is true, and
// the listed strings match without regard to case, so "Yes" is true and "" is false. Any other
// string, an array or an object throws.
bool flag(const json& object, const char* key, const std::string& where) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) {
        const std::string text = lowercase(found->get<std::string>());
        if (text == "1" || text == "true" || text == "yes") return true;
        if (text == "0" || text == "false" || text == "no" || text.empty()) return false;
    }
    throw Malformed{where + " has an unreadable " + key + " flag " + found->dump()};
}

// A missing or null key gives an empty string. A non-string value gives its JSON text, so 5
// becomes "5".
std::string text(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Like text, but keeps "absent" apart from an empty string.
std::optional<std::string> optionalText(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->is_string() ? found->get<std::string>() : found->dump();
}

/// A JSON value that is either the array itself or a string holding its JSON text ("[1, 10]").
json arrayValue(const json& value, const std::string& what) {
    if (value.is_array()) return value;
    if (value.is_string()) {
        const std::string raw = value.get<std::string>();
        // A blank string counts as an empty list. The parse runs without exceptions and marks a
        // failure as discarded, which falls through to the throw below.
        if (raw.find_first_not_of(" \t") == std::string::npos) return json::array();
        json parsed = json::parse(raw, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_array()) return parsed;
    }
    throw Malformed{what + " is not a list: " + value.dump()};
}

// A float counts only when it is whole (3.0 gives 3, 3.5 throws). A string must be entirely an
// integer: "42" passes, while in "42x" stoll stops early, so `used` differs from the size. stoll's
// own exceptions for no digits or out of range are caught and end in the throw below.
int64_t integer(const json& value, const std::string& what) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == static_cast<double>(static_cast<int64_t>(number))) return static_cast<int64_t>(number);
    }
    if (value.is_string()) {
        const std::string raw = value.get<std::string>();
        std::size_t used = 0;
        try {
            const long long number = std::stoll(raw, &used);
            if (used == raw.size()) return number;
        } catch (const std::exception&) {
        }
    }
    throw Malformed{what + " is not an integer: " + value.dump()};
}

// Accepts a list or its JSON text, so "[1, 10]" gives {1, 10}; any negative entry such as -1
// throws.
std::vector<int64_t> shapeList(const json& value, const std::string& what) {
    std::vector<int64_t> shape;
    for (const json& dimension : arrayValue(value, what)) {
        const int64_t size = integer(dimension, what);
        if (size < 0) throw Malformed{what + " has a negative dimension: " + value.dump()};
        shape.push_back(size);
    }
    return shape;
}

// Matching ignores case, so "MultiArray" and "multiarray" both give multiArray.
MLFeatureType featureType(const std::string& name, const std::string& where) {
    const std::string key = lowercase(name);
    if (key == "multiarray") return MLFeatureType::multiArray;
    if (key == "state") return MLFeatureType::state;
    if (key == "int64") return MLFeatureType::int64;
    if (key == "double") return MLFeatureType::double_;
    if (key == "string") return MLFeatureType::string;
    if (key == "image") return MLFeatureType::image;
    if (key == "dictionary") return MLFeatureType::dictionary;
    if (key == "sequence") return MLFeatureType::sequence;
    throw Malformed{where + " has an unknown type " + inQuotes(name)};
}

MLMultiArrayDataType dataType(const json& entry, const std::string& where) {
    auto found = entry.find("dataType");
    // dataType is required and must be a string; "float" is an alias of "float32" and "float64" of
    // "double".
    if (found == entry.end() || !found->is_string()) throw Malformed{where + " has no dataType"};
    const std::string key = lowercase(found->get<std::string>());
    if (key == "float16") return MLMultiArrayDataType::float16;
    if (key == "float32" || key == "float") return MLMultiArrayDataType::float32;
    if (key == "double" || key == "float64") return MLMultiArrayDataType::float64;
    if (key == "int32") return MLMultiArrayDataType::int32;
    if (key == "int8") return MLMultiArrayDataType::int8;
    throw Malformed{where + " has an unknown dataType " + found->dump()};
}

/// The key type of a dictionary feature: `keyType`, else the key named in `formattedType`
/// ("Dictionary (String → Double)"); nothing when neither says.
std::optional<MLDictionaryConstraint> dictionaryKeys(const json& entry) {
    // For "Dictionary (String → Double)" the lowercased text after "(" is "string → double". Its
    // prefix test picks string keys, and rfind(..., 0) == 0 works as a starts-with check.
    std::string key = lowercase(text(entry, "keyType"));
    if (key.empty()) {
        const std::string formatted = lowercase(text(entry, "formattedType"));
        if (const auto open = formatted.find('('); open != std::string::npos)
            key = formatted.substr(open + 1);
    }
    if (key.rfind("int64", 0) == 0) return MLDictionaryConstraint{MLFeatureType::int64};
    if (key.rfind("string", 0) == 0) return MLDictionaryConstraint{MLFeatureType::string};
    return std::nullopt;
}

MLMultiArrayShapeConstraint shapeConstraint(const json& entry, const std::string& where) {
    MLMultiArrayShapeConstraint constraint;
    // A non-empty enumeratedShapes takes precedence and returns at once. An empty list falls
    // through to shapeRange.
    if (auto found = entry.find("enumeratedShapes"); found != entry.end() && !found->is_null()) {
        for (const json& shape : arrayValue(*found, where + " enumeratedShapes")) {
            constraint.enumeratedShapes.push_back(shapeList(shape, where + " enumeratedShapes"));
        }
        if (!constraint.enumeratedShapes.empty()) {
            constraint.type = MLMultiArrayShapeConstraintType::enumerated;
            return constraint;
        }
    }
    if (auto found = entry.find("shapeRange"); found != entry.end() && !found->is_null()) {
        for (const json& bounds : arrayValue(*found, where + " shapeRange")) {
            const json pair = arrayValue(bounds, where + " shapeRange");
            if (pair.size() != 2) throw Malformed{where + " shapeRange entry is not a [lower, upper] pair"};
            const int64_t lower = integer(pair[0], where + " shapeRange");
            const int64_t upper = integer(pair[1], where + " shapeRange");
            // A negative upper bound is accepted and passed on unchanged, so [1, -1] is valid
            // while [5, 3] and [-1, 4] throw.
            if (lower < 0 || (upper >= 0 && upper < lower)) {
                throw Malformed{where + " shapeRange entry " + bounds.dump() + " is not a valid range"};
            }
            constraint.sizeRangeForDimension.push_back(MLSizeRange::fromBounds(lower, upper));
        }
        if (!constraint.sizeRangeForDimension.empty())
            constraint.type = MLMultiArrayShapeConstraintType::range;
    }
    return constraint;
}

MLFeatureDescription feature(const json& entry, const std::string& schema, std::size_t position,
                             bool isState) {
    // Entries are named by position until their name is known; after that, messages name the
    // feature.
    std::string where = schema + " entry " + std::to_string(position);
    if (!entry.is_object()) throw Malformed{where + " is not an object"};
    auto nameValue = entry.find("name");
    if (nameValue == entry.end() || !nameValue->is_string() || nameValue->get<std::string>().empty()) {
        throw Malformed{where + " has no name"};
    }
    MLFeatureDescription description;
    description.name = nameValue->get<std::string>();
    where = "feature " + inQuotes(description.name);
    const std::string typeName = text(entry, "type");
    // State entries are always state whatever `type` says, and a missing type means multiArray.
    description.type = isState
                           ? MLFeatureType::state
                           : (typeName.empty() ? MLFeatureType::multiArray : featureType(typeName, where));
    description.isOptional = flag(entry, "isOptional", where);
    if (auto found = entry.find("defaultValue"); found != entry.end() && !found->is_null()) {
        if (!found->is_number()) throw Malformed{where + " has a defaultValue that is not a number"};
        description.defaultValue = found->get<double>();
    }
    description.shortDescription = text(entry, "shortDescription");

    if (description.type == MLFeatureType::multiArray || description.type == MLFeatureType::state) {
        MLMultiArrayConstraint constraint;
        constraint.dataType = dataType(entry, where);
        if (auto shape = entry.find("shape"); shape != entry.end() && !shape->is_null()) {
            constraint.shape = shapeList(*shape, where + " shape");
        }
        const bool flexible = flag(entry, "hasShapeFlexibility", where);
        constraint.shapeConstraint = shapeConstraint(entry, where);
        // Without an explicit shape, the default is the first enumerated shape or else each
        // range's lower bound, so ranges [1, -1] and [16, 64] give {1, 16}.
        if (constraint.shape.empty()) {
            if (!constraint.shapeConstraint.enumeratedShapes.empty()) {
                constraint.shape = constraint.shapeConstraint.enumeratedShapes.front();
            } else if (!constraint.shapeConstraint.sizeRangeForDimension.empty()) {
                for (const MLSizeRange& range : constraint.shapeConstraint.sizeRangeForDimension) {
                    constraint.shape.push_back(range.lowerBound());
                }
            }
        }
        // Shape {1, 3} here becomes two ranges of (0, -1), keeping rank 2.
        if (flexible && constraint.shapeConstraint.type == MLMultiArrayShapeConstraintType::unspecified &&
            !constraint.shape.empty()) {
            // Flexible without a readable constraint: accept any size in every dimension of the same rank.
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
            constraint.shapeConstraint.sizeRangeForDimension.assign(constraint.shape.size(),
                                                                    MLSizeRange::fromBounds(0, -1));
        }
        if (description.type == MLFeatureType::state) {
            // A state keeps only the shape and data type; the parsed shape constraint is not
            // stored.
            description.stateConstraint = MLStateConstraint{constraint.shape, constraint.dataType};
        } else {
            description.multiArrayConstraint = std::move(constraint);
        }
    }
    if (description.type == MLFeatureType::dictionary)
        description.dictionaryConstraint = dictionaryKeys(entry);
    return description;
}

/// Notes what an input entry leaves open about shapes.
void noteShapeGaps(const json& entry, const MLFeatureDescription& description, MetadataShapeGaps& gaps) {
    // Re-reads the raw entry instead of the description, because the description already holds
    // filled-in defaults and cannot tell what the JSON left open.
    if (description.type != MLFeatureType::multiArray) return;
    const auto shape = entry.find("shape");
    if (shape == entry.end() || shape->is_null() || shapeList(*shape, "shape").empty())
        gaps.withoutDefaultShape.insert(description.name);
    if (flag(entry, "hasShapeFlexibility", description.name) &&
        shapeConstraint(entry, description.name).type == MLMultiArrayShapeConstraintType::unspecified)
        gaps.withoutShapeConstraint.insert(description.name);
}

// Positions count from 0 in messages. A repeated name throws instead of silently replacing the
// first entry.
std::map<std::string, MLFeatureDescription> schema(const json& object, const char* key, bool isState) {
    std::map<std::string, MLFeatureDescription> features;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return features;
    if (!found->is_array()) throw Malformed{std::string(key) + " is not an array"};
    std::size_t position = 0;
    for (const json& entry : *found) {
        MLFeatureDescription description = feature(entry, key, position++, isState);
        std::string name = description.name;
        if (!features.emplace(name, std::move(description)).second) {
            throw Malformed{std::string(key) + " lists feature " + inQuotes(name) + " twice"};
        }
    }
    return features;
}

void readSchemas(const json& object, BundleMetadata& result) {
    MLModelDescription& description = result.description;
    description.inputDescriptionsByName = schema(object, "inputSchema", false);
    description.outputDescriptionsByName = schema(object, "outputSchema", false);
    description.stateDescriptionsByName = schema(object, "stateSchema", true);
    // Cleared so that gaps from any earlier read are not carried over.
    result.inputShapeGaps = {};
    if (auto inputs = object.find("inputSchema"); inputs != object.end() && inputs->is_array()) {
        for (const json& entry : *inputs) {
            const auto name = entry.find("name");
            if (name == entry.end() || !name->is_string()) continue;
            // schema has already thrown for any entry without a non-empty string name, so at()
            // finds every name reached here.
            noteShapeGaps(entry, description.inputDescriptionsByName.at(name->get<std::string>()),
                          result.inputShapeGaps);
        }
    }
    // These override the top-level names only when the chosen entry sets them.
    if (auto name = optionalText(object, "predictedFeatureName")) description.predictedFeatureName = name;
    if (auto name = optionalText(object, "predictedProbabilitiesName"))
        description.predictedProbabilitiesName = name;
}

void readMetadata(const json& object, MLModelDescription& description) {
    description.metadata.author = optionalText(object, "author");
    description.metadata.description = optionalText(object, "shortDescription");
    description.metadata.versionString = optionalText(object, "version");
    description.metadata.license = optionalText(object, "license");
    if (auto found = object.find("userDefinedMetadata"); found != object.end() && !found->is_null()) {
        if (!found->is_object()) throw Malformed{"userDefinedMetadata is not an object"};
        for (const auto& [key, value] : found->items()) {
            description.metadata.creatorDefined[key] =
                value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    if (auto found = object.find("specificationVersion"); found != object.end() && !found->is_null()) {
        description.specificationVersion = integer(*found, "specificationVersion");
    }
    description.computePrecision = optionalText(object, "computePrecision");
    if (auto found = object.find("mlProgramOperationTypeHistogram");
        found != object.end() && found->is_object()) {
        for (const auto& [key, value] : found->items()) {
            description.operationTypeHistogram[key] = integer(value, "mlProgramOperationTypeHistogram");
        }
    }
}

BundleMetadata parseObject(const json& object, const std::optional<std::string>& functionName) {
    if (!object.is_object()) throw Malformed{"the model entry is not an object"};
    BundleMetadata result;
    readMetadata(object, result.description);
    // Read from the top level first, so they stay as defaults when readSchemas finds no names in a
    // function entry.
    result.description.predictedFeatureName = optionalText(object, "predictedFeatureName");
    result.description.predictedProbabilitiesName = optionalText(object, "predictedProbabilitiesName");

    const auto functions = object.find("functions");
    const bool hasFunctions = functions != object.end() && functions->is_array();
    const std::optional<std::string> defaultFunction = optionalText(object, "defaultFunctionName");
    // An explicit function name wins over defaultFunctionName.
    const std::optional<std::string> wanted = functionName ? functionName : defaultFunction;
    result.defaultFunctionName = defaultFunction;
    if (wanted && hasFunctions) {
        for (const json& entry : *functions) {
            // The first function entry whose name matches supplies the schemas.
            if (entry.is_object() && text(entry, "name") == *wanted) {
                readSchemas(entry, result);
                return result;
            }
        }
    }
    // The top level serves when no function was asked for, or when the one asked for is the
    // default ("main" when none is named). Otherwise, for "decode" with no matching entry, for
    // example, there are no schemas.
    if (!functionName || *functionName == defaultFunction.value_or("main")) {
        readSchemas(object, result);
    } else {
        result.hasFeatureSchemas = false;
    }
    return result;
}

}  // namespace

BundleMetadata parseBundleMetadata(std::string_view jsonText, const std::filesystem::path& fileForMessages,
                                   const std::optional<std::string>& functionName) {
    const std::string prefix = "Malformed model metadata " + fileForMessages.string() + ": ";
    json document;
    try {
        document = json::parse(jsonText);
    } catch (const json::exception& error) {
        throw MLModelError::invalidDescription(prefix + "not valid JSON (" + error.what() + ")");
    }
    try {
        // Only the first model in a list is read; an empty list is an error.
        if (document.is_array()) {
            if (document.empty()) throw Malformed{"the model list is empty"};
            return parseObject(document.front(), functionName);
        }
        return parseObject(document, functionName);
    } catch (const Malformed& malformed) {
        throw MLModelError::invalidDescription(prefix + malformed.detail);
    } catch (const json::exception& error) {
        // Type errors from json accessors inside the readers end up here with the same prefix.
        throw MLModelError::invalidDescription(prefix + error.what());
    }
}

BundleMetadata readBundleMetadata(const std::filesystem::path& metadataFile,
                                  const std::optional<std::string>& functionName) {
    // Binary mode passes the bytes to the parser unchanged.
    std::ifstream stream(metadataFile, std::ios::binary);
    if (!stream) {
        // errno still holds the reason the open failed.
        throw MLModelError::io("Cannot read model metadata " + metadataFile.string() + ": " +
                               std::strerror(errno));
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    // A read that fails part-way is reported instead of parsing truncated text.
    if (stream.bad()) throw MLModelError::io("Cannot read model metadata " + metadataFile.string());
    return parseBundleMetadata(contents.str(), metadataFile, functionName);
}

}  // namespace platform::ml
