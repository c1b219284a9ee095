/*
 * Compiles a model package folder into a .mlmodelc bundle. It reads Manifest.json to find the root
 * model file, decodes that file, prints its program as text and checks the text by reparsing,
 * validating and resolving its weights. It then writes model.mil, metadata.json and every
 * referenced weight file into a hidden temporary folder and renames that folder onto the target.
 * All decoding and checking happens before anything is written, and an existing bundle is moved
 * aside only once the new one is complete. Failures are reported as MLModelError
 * invalidDescription, unsupportedOperation or io.
 */
#include "platform/ml/ModelCompilation.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/ml/MLFeatureType.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/package/ModelProtoDecoder.hpp"
#include "platform/ml/package/ProtoFormatError.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramLoading.hpp"
#include "platform/ml/program/ProgramPrinter.hpp"
#include "platform/ml/program/ProgramValidator.hpp"

namespace platform::ml {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using program::ProgramError;

/// Model files larger than this are refused rather than read into memory.
constexpr uintmax_t kMaxModelFileBytes = uintmax_t{1} << 31;
// The manifest is capped at 16 MiB and the model file at 2 GiB.
constexpr uintmax_t kMaxManifestBytes = uintmax_t{16} << 20;

// The file size is checked before anything is allocated. A missing or oversized file is a
// description error, while an open or read failure is an io error. The gcount check catches a file
// that shrank between the size query and the read.
std::string readFile(const fs::path& file, uintmax_t limit, const std::string& what) {
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    if (error)
        throw MLModelError::invalidDescription(what + " " + file.string() + " is missing or unreadable");
    if (size > limit) throw MLModelError::invalidDescription(what + " " + file.string() + " is too large");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw MLModelError::io("Cannot read " + file.string() + ": " + std::strerror(errno));
    std::string contents(static_cast<size_t>(size), '\0');
    stream.read(contents.data(), static_cast<std::streamsize>(size));
    if (stream.gcount() != static_cast<std::streamsize>(size))
        throw MLModelError::io("Cannot read " + file.string() + ": short read");
    return contents;
}

/// A relative path from a manifest or a program that must stay inside `root`.
fs::path insideFolder(const fs::path& root, const std::string& relative, const std::string& what) {
    // lexically_normal folds inner ".." parts, so "a/../../b" becomes "../b" and is refused by the
    // first-component test. Absolute paths and paths that are empty before or after normalising
    // are refused too.
    const fs::path path = fs::path(relative).lexically_normal();
    if (relative.empty() || path.is_absolute() || path.empty() || *path.begin() == "..")
        throw MLModelError::invalidDescription(what + " \"" + relative + "\" leaves the package");
    return root / path;
}

// The version accepts up to three dot-separated numeric parts, and missing parts count as 0. Each
// part is limited to 6 digits so that stoi cannot overflow. For example, "1.0" and "0.9" pass,
// while "1.0.1", "2", "1..0" and "" fail.
bool versionAtMost100(const std::string& version) {
    int parts[3] = {0, 0, 0};
    std::istringstream stream(version);
    std::string part;
    int count = 0;
    while (std::getline(stream, part, '.')) {
        if (count >= 3 || part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 6)
            return false;
        parts[count++] = std::stoi(part);
    }
    if (count == 0) return false;
    return parts[0] < 1 || (parts[0] == 1 && parts[1] == 0 && parts[2] == 0);
}

/// The root model file named by the manifest.
fs::path rootModelFile(const fs::path& package) {
    // The checks run in a fixed order: the file exists, it is JSON, it is an object, the version
    // is supported, there is a root identifier, and that identifier names an object item with a
    // string path.
    const fs::path manifestFile = package / "Manifest.json";
    const std::string prefix = "Malformed package manifest " + manifestFile.string() + ": ";
    if (!fs::exists(manifestFile))
        throw MLModelError::invalidDescription("Model package " + package.string() + " has no Manifest.json");
    const std::string text = readFile(manifestFile, kMaxManifestBytes, "Package manifest");
    // With exceptions disabled, invalid JSON comes back as a discarded value instead of throwing.
    ordered_json manifest = ordered_json::parse(text, nullptr, false);
    if (manifest.is_discarded()) throw MLModelError::invalidDescription(prefix + "not valid JSON");
    if (!manifest.is_object()) throw MLModelError::invalidDescription(prefix + "not a JSON object");
    const auto version = manifest.find("fileFormatVersion");
    if (version == manifest.end() || !version->is_string())
        throw MLModelError::invalidDescription(prefix + "no fileFormatVersion");
    if (!versionAtMost100(version->get<std::string>()))
        throw MLModelError::invalidDescription(prefix + "unsupported fileFormatVersion " + version->dump());
    const auto root = manifest.find("rootModelIdentifier");
    if (root == manifest.end() || !root->is_string())
        throw MLModelError::invalidDescription(prefix + "no rootModelIdentifier");
    const auto entries = manifest.find("itemInfoEntries");
    if (entries == manifest.end() || !entries->is_object())
        throw MLModelError::invalidDescription(prefix + "no itemInfoEntries object");
    const auto item = entries->find(root->get<std::string>());
    if (item == entries->end())
        throw MLModelError::invalidDescription(prefix + "the root model identifier " + root->dump() +
                                               " names no item");
    if (!item->is_object()) throw MLModelError::invalidDescription(prefix + "the root item is not an object");
    const auto path = item->find("path");
    if (path == item->end() || !path->is_string())
        throw MLModelError::invalidDescription(prefix + "the root item has no path");
    // The root item's path is resolved under the package's Data folder, and the weight files are
    // later resolved from that model file's folder.
    return insideFolder(package / "Data", path->get<std::string>(), prefix + "the root item path");
}

/// The case name with its first letter in upper case ("MultiArray", "Int64", "Invalid").
std::string featureTypeName(MLFeatureType type) {
    // Only the first character is upper-cased, so "multiArray" becomes "MultiArray".
    std::string name(caseName(type));
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

/// The key type of each dictionary result made by a classify operation: that of its class labels.
using DictionaryKeys = std::map<std::string, MLFeatureType>;

// Only the top-level operations of each function body are scanned. A classify operation counts
// only when it has exactly two results and its second result is a dict; a string key type maps to
// string and any other key type to int64. emplace keeps the first entry when two results share a
// name.
DictionaryKeys dictionaryKeys(const program::Program& program) {
    DictionaryKeys keys;
    for (const program::Function& function : program.functions)
        for (const program::Operation& operation : function.body.operations)
            if (operation.type == "classify" && operation.results.size() == 2) {
                const auto& key = operation.results[1].type;
                if (key.kind == program::Type::Kind::dict && !key.members.empty())
                    keys.emplace(operation.results[1].name,
                                 key.members[0].dataType == program::DataType::string ? MLFeatureType::string
                                                                                      : MLFeatureType::int64);
            }
    return keys;
}

// Flags are written as the strings "1" and "0". For dictionaries, a declared key type takes
// precedence over the one found in the program. String and int64 features get only a
// formattedType. Other features need a multi-array or state constraint, and without either the
// entry keeps just its common fields. A default value can be written only on the multi-array and
// state path, because the other paths return early.
ordered_json schemaEntry(const MLFeatureDescription& feature, const std::map<std::string, double>& defaults,
                         const DictionaryKeys& keys) {
    ordered_json entry;
    entry["name"] = feature.name;
    entry["type"] = featureTypeName(feature.type);
    entry["isOptional"] = feature.isOptional ? "1" : "0";
    entry["shortDescription"] = feature.shortDescription;
    if (feature.type == MLFeatureType::dictionary) {
        std::optional<MLFeatureType> key;
        if (feature.dictionaryConstraint) key = feature.dictionaryConstraint->keyType;
        if (auto found = keys.find(feature.name); !key && found != keys.end()) key = found->second;
        if (key) {
            entry["keyType"] = featureTypeName(*key);
            entry["formattedType"] = "Dictionary (" + featureTypeName(*key) + " \u2192 Double)";
        }
        return entry;
    }
    if (feature.type == MLFeatureType::string || feature.type == MLFeatureType::int64) {
        entry["formattedType"] = featureTypeName(feature.type);
        return entry;
    }
    std::vector<int64_t> shape;
    std::optional<MLMultiArrayDataType> dataType;
    const MLMultiArrayShapeConstraint* flexibility = nullptr;
    if (feature.multiArrayConstraint) {
        shape = feature.multiArrayConstraint->shape;
        dataType = feature.multiArrayConstraint->dataType;
        flexibility = &feature.multiArrayConstraint->shapeConstraint;
    } else if (feature.stateConstraint) {
        shape = feature.stateConstraint->bufferShape;
        dataType = feature.stateConstraint->dataType;
    }
    if (!dataType) return entry;
    entry["dataType"] = std::string(displayName(*dataType));
    entry["shape"] = formatShape(shape);
    std::string formatted = featureTypeName(feature.type) + " (" + std::string(displayName(*dataType));
    for (size_t i = 0; i < shape.size(); ++i)
        formatted += (i == 0 ? " " : " \u00D7 ") + std::to_string(shape[i]);
    entry["formattedType"] = formatted + ")";
    // States have no shape constraint, so a state entry always gets "0" here.
    const bool flexible = flexibility && flexibility->type != MLMultiArrayShapeConstraintType::unspecified;
    entry["hasShapeFlexibility"] = flexible ? "1" : "0";
    if (flexible && flexibility->type == MLMultiArrayShapeConstraintType::enumerated) {
        std::string text = "[";
        for (size_t i = 0; i < flexibility->enumeratedShapes.size(); ++i)
            text += (i > 0 ? ", " : "") + formatShape(flexibility->enumeratedShapes[i]);
        entry["enumeratedShapes"] = text + "]";
        // The list is written under both its specific key and shapeFlexibility. For example, it
        // reads "[[1, 3], [1, 5]]".
        entry["shapeFlexibility"] = text + "]";
    } else if (flexible) {
        std::string text = "[";
        for (size_t i = 0; i < flexibility->sizeRangeForDimension.size(); ++i) {
            const MLSizeRange& range = flexibility->sizeRangeForDimension[i];
            text +=
                (i > 0 ? ", " : "") + formatShape(std::vector<int64_t>{
                                          range.lowerBound(), range.isUnbounded() ? -1 : range.upperBound()});
        }
        entry["shapeRange"] = text + "]";
        entry["shapeFlexibility"] = text + "]";
    }
    if (auto found = defaults.find(feature.name); found != defaults.end())
        entry["defaultValue"] = found->second;
    return entry;
}

// The predicted-name keys are written only when they are non-empty, while all three schema arrays
// are always written, even when empty.
void writeSchemas(ordered_json& object, const package::DecodedFunctionFeatures& features,
                  const DictionaryKeys& keys) {
    auto list = [&](const std::vector<MLFeatureDescription>& described) {
        ordered_json array = ordered_json::array();
        for (const MLFeatureDescription& feature : described)
            array.push_back(schemaEntry(feature, features.defaultValues, keys));
        return array;
    };
    if (!features.predictedFeatureName.empty())
        object["predictedFeatureName"] = features.predictedFeatureName;
    if (!features.predictedProbabilitiesName.empty())
        object["predictedProbabilitiesName"] = features.predictedProbabilitiesName;
    object["inputSchema"] = list(features.inputs);
    object["outputSchema"] = list(features.outputs);
    object["stateSchema"] = list(features.states);
}

// When the model has functions, each one gets its own entry. The top-level schemas repeat those of
// the default function, which is the named default or otherwise the first function. A default name
// that matches no function throws. The result is a JSON array holding one object, indented by 2.
std::string metadataText(const package::DecodedModel& model, const std::string& className) {
    ordered_json object;
    object["metadataOutputVersion"] = "3.0";
    object["specificationVersion"] = model.specificationVersion;
    object["modelType"] = {{"name", "MLModelType_mlProgram"}};
    object["isUpdatable"] = model.isUpdatable ? "1" : "0";
    if (model.metadata.author) object["author"] = *model.metadata.author;
    if (model.metadata.description) object["shortDescription"] = *model.metadata.description;
    if (model.metadata.versionString) object["version"] = *model.metadata.versionString;
    if (model.metadata.license) object["license"] = *model.metadata.license;
    ordered_json userDefined = ordered_json::object();
    for (const auto& [key, value] : model.metadata.creatorDefined)
        userDefined[key] = value;
    object["userDefinedMetadata"] = userDefined;
    object["generatedClassName"] = className;
    object["method"] = "predict";
    object["modelParameters"] = ordered_json::array();

    const DictionaryKeys keys = dictionaryKeys(model.program);
    const package::DecodedFunctionFeatures* top = &model.features;
    if (!model.functions.empty()) {
        const std::string defaultName = model.defaultFunctionName.value_or(model.functions.front().name);
        const package::DecodedFunctionFeatures* chosen = nullptr;
        ordered_json functions = ordered_json::array();
        for (const auto& function : model.functions) {
            ordered_json entry;
            entry["name"] = function.name;
            writeSchemas(entry, function, keys);
            functions.push_back(std::move(entry));
            if (function.name == defaultName) chosen = &function;
        }
        if (!chosen)
            throw MLModelError::invalidDescription("the default function \"" + defaultName +
                                                   "\" is not among the described functions");
        top = chosen;
        object["defaultFunctionName"] = defaultName;
        object["functions"] = std::move(functions);
    }
    writeSchemas(object, *top, keys);
    return ordered_json::array({object}).dump(2);
}

// Paths are collected into a set, so a weight file used by several values or operations is placed
// only once.
void collectBlobPaths(const program::Value& value, std::set<std::string>& paths) {
    if (value.blob) paths.insert(value.blob->path);
    for (const program::Value& element : value.elements)
        collectBlobPaths(element, paths);
}

// The walk descends into argument literals, attribute values and nested blocks, so weights inside
// control-flow bodies are found too.
void collectBlobPaths(const program::Block& block, std::set<std::string>& paths) {
    for (const program::Operation& operation : block.operations) {
        for (const auto& argument : operation.arguments)
            for (const auto& binding : argument.bindings)
                if (binding.literal) collectBlobPaths(*binding.literal, paths);
        for (const auto& attribute : operation.attributes)
            collectBlobPaths(attribute.value, paths);
        for (const auto& nested : operation.blocks)
            collectBlobPaths(nested, paths);
    }
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    // The state is checked after close, so a failure to open, to write or to flush on close all
    // end up as the same io error.
    if (!stream) throw MLModelError::io("Cannot write " + file.string());
}

void placeFile(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        throw MLModelError::io("Cannot create " + target.parent_path().string() + ": " + error.message());
    // A hard link avoids copying large weight files. If linking fails, for example across file
    // systems or because the target exists, the file is copied instead, overwriting any target.
    fs::create_hard_link(source, target, error);
    if (!error) return;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) throw MLModelError::io("Cannot copy " + source.string() + ": " + error.message());
}

/// Removes a partly written folder when compilation fails.
struct TemporaryFolder {
    fs::path path;
    bool keep = false;
    // The destructor removes the folder unless keep was set or no path was ever assigned, and
    // errors from the removal are ignored.
    ~TemporaryFolder() {
        if (keep || path.empty()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

fs::path compileModel(const fs::path& packageURL, const fs::path& destinationFolder) {
    std::error_code error;
    if (!fs::is_directory(packageURL, error))
        throw MLModelError::io("Model package " + packageURL.string() + " does not exist or is not a folder");
    const fs::path modelFile = rootModelFile(packageURL);
    const fs::path modelFolder = modelFile.parent_path();
    // The whole model file is read into memory, within the 2 GiB cap.
    const std::string bytes = readFile(modelFile, kMaxModelFileBytes, "Model file");

    const std::string prefix = "Model file " + modelFile.string() + ": ";
    package::DecodedModel model;
    std::string programText;
    std::set<std::string> blobPaths;
    try {
        model = package::decodeModel(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        model.program.fileName = "model.mil";
        model.program.versionMajor = 1;
        // The printed program is always version 1, with minor version 3 when the specification
        // version is at least 9 and 0 otherwise.
        model.program.versionMinor = model.specificationVersion >= 9 ? 3 : 0;
        programText = program::printProgram(model.program);
        // The bundle must load: check the text as the loader will read it, weights included.
        program::Program reparsed = program::parseProgram(programText);
        program::validateProgram(reparsed);
        program::resolveWeights(reparsed, modelFolder);
        // Paths come from the decoded program rather than the reparsed one, and they are resolved
        // against the model folder later, when the files are placed.
        for (const program::Function& function : model.program.functions)
            collectBlobPaths(function.body, blobPaths);
    } catch (const package::ProtoFormatError& malformed) {
        throw MLModelError::invalidDescription(prefix + "malformed: " + malformed.what());
    } catch (const ProgramError& failure) {
        // Only the two unsupported kinds map to unsupportedOperation; every other program error
        // becomes invalidDescription.
        if (failure.kind() == ProgramError::Kind::unsupportedFeature ||
            failure.kind() == ProgramError::Kind::unsupportedOperation)
            throw MLModelError::unsupportedOperation(prefix + failure.what());
        throw MLModelError::invalidDescription(prefix + failure.what());
    }

    std::string name = packageURL.filename().string();
    // A path with a trailing separator has an empty filename, so the parent's name is used
    // instead. For example, "/x/Foo.mlpackage/" gives "Foo.mlpackage", whose stem "Foo" gives the
    // target "Foo.mlmodelc".
    if (name.empty()) name = packageURL.parent_path().filename().string();
    const std::string stem = fs::path(name).stem().string();
    const fs::path target = destinationFolder / (stem + ".mlmodelc");

    fs::create_directories(destinationFolder, error);
    if (error) throw MLModelError::io("Cannot create " + destinationFolder.string() + ": " + error.message());
    // The staging folder is created inside the destination folder, so the final rename never has
    // to cross file systems. The leading dot hides the folder while it is being filled.
    std::string pattern = (destinationFolder / ("." + stem + ".mlmodelc.XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw MLModelError::io("Cannot create a folder in " + destinationFolder.string() + ": " +
                               std::strerror(errno));
    // From here on, any exception removes the partly written staging folder.
    TemporaryFolder staging{pattern};

    writeText(staging.path / "model.mil", programText);
    writeText(staging.path / "metadata.json", metadataText(model, stem));
    for (const std::string& path : blobPaths) {
        fs::path source;  // relative to the model folder, checked to stay inside it
        try {
            source = program::resolveWeightPath(modelFolder, path);
        } catch (const ProgramError& failure) {
            throw MLModelError::invalidDescription(prefix + failure.what());
        }
        placeFile(modelFolder / source, staging.path / source);
    }

    // Move into place; an older bundle of the same name goes only once the new one is complete.
    TemporaryFolder previous;
    // symlink_status also sees a target that is a dangling symbolic link, so that link is moved
    // aside too.
    if (fs::exists(fs::symlink_status(target))) {
        std::string aside = (destinationFolder / ("." + stem + ".mlmodelc.old.XXXXXX")).string();
        if (::mkdtemp(aside.data()) == nullptr)
            throw MLModelError::io("Cannot create a folder in " + destinationFolder.string());
        // The old bundle is moved to aside/bundle, and previous.path is then set to the aside
        // folder itself. When previous is destroyed, it therefore removes the whole aside folder,
        // whether it holds the old bundle after success or is still empty after a failed rename.
        previous.path = fs::path(aside) / "bundle";
        fs::rename(target, previous.path, error);
        previous.path = aside;
        if (error) throw MLModelError::io("Cannot replace " + target.string() + ": " + error.message());
    }
    fs::rename(staging.path, target, error);
    // If the new bundle cannot be moved into place, the old one is renamed back before throwing.
    // The aside folder, now empty, is still removed.
    if (error && !previous.path.empty()) {
        // Put the previous bundle back rather than leave nothing in its place.
        std::error_code ignored;
        fs::rename(previous.path / "bundle", target, ignored);
    }
    if (error)
        throw MLModelError::io("Cannot move the compiled bundle to " + target.string() + ": " +
                               error.message());
    // The staging path no longer exists after the rename. Setting keep stops its destructor from
    // acting, while previous, which is not kept, deletes the replaced bundle on return.
    staging.keep = true;
    return target;
}

}  // namespace platform::ml
