/*
 * Loads a compiled model bundle and runs predictions through a model engine. load reads
 * metadata.json when it is present and builds the engine from a factory. It then makes the
 * metadata description agree with the engine's signature, or derives the description wholly from
 * the signature, and freezes the result in one shared Loaded record. predict checks and converts
 * inputs, locks and checks state buffers, and places outputs in caller backings or wraps them as
 * arrays. predictionAsync runs predict on its own thread, and makeState allocates state buffers,
 * the large ones inside one shared huge-page mapping.
 */
#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "platform/ml/BundleMetadata.hpp"
#include "platform/ml/FlexibleShapeInformation.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MultiArrayCopy.hpp"
#include "platform/ml/program/LargeStorage.hpp"

namespace platform::ml {

// Everything a model needs after loading. It is held as a const shared record by the model and by
// every running asynchronous prediction, so it must not change once load returns.
struct MLModel::Loaded {
    std::filesystem::path bundlePath;
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::unique_ptr<const ModelEngine> engine;
    /// "Model "Encoder.mlmodelc"" (with the function when one was chosen), for messages.
    std::string label;
};

namespace {

/// The bytes of a state buffer of `shape`, or nothing for a shape the array itself refuses (a negative
/// dimension, a size that overflows).
std::optional<std::size_t> stateBufferBytes(const std::vector<int64_t>& shape,
                                            MLMultiArrayDataType dataType) {
    // Starts from the element size and multiplies in each dimension. For example, a 4-byte element
    // with shape [2, 1024, 128] gives 1048576 bytes, and an empty shape gives the element size. A
    // negative dimension or an overflow gives nothing, and makeState then leaves that buffer out
    // of the shared mapping.
    auto bytes = static_cast<std::size_t>(byteSize(dataType));
    for (int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(bytes, static_cast<std::size_t>(dimension), &bytes))
            return std::nullopt;
    }
    return bytes;
}

std::string inQuotes(const std::string& name) {
    return "\"" + name + "\"";
}

bool typesConvert(MLMultiArrayDataType from, MLMultiArrayDataType to) {
    // Floating-point types accept each other by conversion; any other type must match exactly.
    return from == to || (isFloatingPoint(from) && isFloatingPoint(to));
}

std::string typeText(MLMultiArrayDataType dataType) {
    return std::string(caseName(dataType));
}

std::string shapeText(const std::optional<std::vector<int64_t>>& shape) {
    // No shape means the program declares none. Unknown sizes print as "?", so [1, -1, 512] reads
    // "[1, ?, 512]".
    if (!shape) return "any shape";
    std::string text = "[";
    for (std::size_t k = 0; k < shape->size(); ++k) {
        if (k > 0) text += ", ";
        text += (*shape)[k] < 0 ? "?" : std::to_string((*shape)[k]);
    }
    return text + "]";
}

/// The API-side shape of a program tensor: scalars are [1].
std::vector<int64_t> apiShape(const std::vector<int64_t>& shape) {
    // For example, a declared scalar [] is reported as [1], while [3, 4] passes unchanged.
    return shape.empty() ? std::vector<int64_t>{1} : shape;
}

/// A description entry derived from the program's declaration of a tensor.
MLFeatureDescription derivedFeature(const ModelEngineFeature& feature, bool isState) {
    MLFeatureDescription description;
    description.name = feature.name;
    // Non-array features, such as a classifier's label or probabilities, keep only their kind and
    // key type.
    if (!isState && feature.type != MLFeatureType::multiArray) {
        description.type = feature.type;
        description.dictionaryConstraint = feature.dictionaryConstraint;
        return description;
    }
    MLMultiArrayConstraint constraint;
    constraint.dataType = feature.dataType;
    if (feature.shape) {
        const bool flexible =
            std::any_of(feature.shape->begin(), feature.shape->end(), [](int64_t d) { return d < 0; });
        // A scalar becomes [1] and a fixed shape is copied. A shape with unknown sizes becomes a
        // range constraint whose default is 1 in each unknown dimension: [-1, 3] gives default [1,
        // 3] with ranges [0, -1] and [3, 3].
        if (feature.shape->empty()) {
            constraint.shape = {1};
        } else if (!flexible) {
            constraint.shape = *feature.shape;
        } else if (!isState) {
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
            for (int64_t dimension : *feature.shape) {
                constraint.shape.push_back(dimension < 0 ? 1 : dimension);
                constraint.shapeConstraint.sizeRangeForDimension.push_back(
                    dimension < 0 ? MLSizeRange::fromBounds(0, -1)
                                  : MLSizeRange::fromBounds(dimension, dimension));
            }
        }
    }
    if (isState) {
        description.type = MLFeatureType::state;
        // A state description keeps only the buffer shape and element type of the constraint built
        // above.
        description.stateConstraint = MLStateConstraint{constraint.shape, constraint.dataType};
    } else {
        description.type = MLFeatureType::multiArray;
        description.multiArrayConstraint = std::move(constraint);
    }
    return description;
}

/// Makes the description and the program agree, or throws.
void reconcile(MLModelDescription& description, bool fromMetadata, const ModelEngineSignature& signature,
               const std::string& label) {
    // Inputs, outputs and states are checked the same way, so one loop walks all three through
    // these references into the description and signature.
    struct Group {
        std::map<std::string, MLFeatureDescription>& described;
        const std::vector<ModelEngineFeature>& declared;
        const char* what;
        bool isState;
    };
    Group groups[] = {
        {description.inputDescriptionsByName, signature.inputs, "input", false},
        {description.outputDescriptionsByName, signature.outputs, "output", false},
        {description.stateDescriptionsByName, signature.states, "state", true},
    };
    for (Group& group : groups) {
        for (const ModelEngineFeature& feature : group.declared) {
            // Declared features the description lacks are filled in from the program. When load
            // cleared the maps because there were no metadata schemas, this builds the whole
            // description.
            if (group.described.contains(feature.name)) continue;
            // Metadata may leave out outputs and states; an undescribed input is a mismatch.
            if (fromMetadata && !group.isState && std::string(group.what) == "input") {
                throw MLModelError::invalidDescription(label + ": the program takes input " +
                                                       inQuotes(feature.name) +
                                                       " which metadata.json does not describe");
            }
            group.described.emplace(feature.name, derivedFeature(feature, group.isState));
        }
        // The reverse check: every name the description lists must exist in the program, so
        // metadata.json cannot invent features.
        for (const auto& [name, feature] : group.described) {
            const bool declared = std::any_of(group.declared.begin(), group.declared.end(),
                                              [&](const ModelEngineFeature& f) { return f.name == name; });
            if (!declared) {
                throw MLModelError::invalidDescription(label + ": metadata.json describes " + group.what +
                                                       " " + inQuotes(name) +
                                                       " which the program does not have");
            }
        }
    }
    for (const ModelEngineFeature& feature : signature.outputs) {
        // Outputs come back as the program makes them: metadata.json must not promise another kind.
        MLFeatureDescription& described = description.outputDescriptionsByName.at(feature.name);
        const auto& key = feature.dictionaryConstraint;
        // Key types are compared only when both sides know one. When only the program knows it,
        // the next assignment fills it in.
        if (described.type != feature.type ||
            (described.dictionaryConstraint && key && *described.dictionaryConstraint != *key)) {
            auto kind = [](MLFeatureType type, const std::optional<MLDictionaryConstraint>& keys) {
                return std::string(caseName(type)) +
                       (keys ? " keyed by " + std::string(caseName(keys->keyType)) : "");
            };
            throw MLModelError::invalidDescription(label + ": metadata.json describes output " +
                                                   inQuotes(feature.name) + " as " +
                                                   kind(described.type, described.dictionaryConstraint) +
                                                   " but the program gives " + kind(feature.type, key));
        }
        if (!described.dictionaryConstraint) described.dictionaryConstraint = key;
    }
    // Names set by metadata.json win; the program's names fill only what is unset.
    if (!description.predictedFeatureName) description.predictedFeatureName = signature.predictedFeatureName;
    if (!description.predictedProbabilitiesName)
        description.predictedProbabilitiesName = signature.predictedProbabilitiesName;
    // Every input, whether described or derived, must end up as a multi-array with a constraint,
    // because predict dereferences multiArrayConstraint without checking it.
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        if (feature.type != MLFeatureType::multiArray || !feature.multiArrayConstraint) {
            throw MLModelError::unsupportedOperation(label + ": input " + inQuotes(name) + " of type " +
                                                     std::string(caseName(feature.type)) +
                                                     " is not supported");
        }
    }
}

/// Byte ranges of memory handed to the engine, to detect outputs that point into them.
struct MemoryRange {
    const std::byte* begin;
    const std::byte* end;
};

// Half-open ranges intersect when each starts before the other ends. So [100, 164) and [160, 200)
// overlap, while [100, 160) and [160, 200) do not.
bool overlaps(const void* data, int64_t bytes, const std::vector<MemoryRange>& ranges) {
    const auto* begin = static_cast<const std::byte*>(data);
    const auto* end = begin + bytes;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const MemoryRange& range) { return begin < range.end && range.begin < end; });
}

// The provider's names, comma-separated for a missing-input message, or "none" when it has none.
std::string providedNames(const MLFeatureProvider& input) {
    std::string text;
    for (const std::string& name : input.featureNames())
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

/// The default shape of an omitted optional input.
std::vector<int64_t> defaultShape(const MLMultiArrayConstraint& constraint,
                                  const ModelEngineFeature& feature) {
    // Tried in order: the constraint's default shape; then [1] for a scalar or undeclared shape;
    // then the declared shape with each unknown size set to 1, so [-1, 80] gives [1, 80].
    if (!constraint.shape.empty()) return constraint.shape;
    if (!feature.shape || feature.shape->empty()) return {1};
    std::vector<int64_t> shape;
    for (int64_t dimension : *feature.shape)
        shape.push_back(dimension < 0 ? 1 : dimension);
    return shape;
}

std::shared_ptr<MLFeatureProvider> predict(const MLModel::Loaded& model, const MLFeatureProvider& input,
                                           MLState* state, const MLPredictionOptions& options) {
    const ModelEngineSignature& signature = model.engine->signature();
    const MLModelDescription& description = model.description;

    // Backings are checked before any work, so a bad option fails before inputs are converted,
    // state is locked or the engine runs.
    for (const auto& [name, backing] : options.outputBackings) {
        if (!description.outputDescriptionsByName.contains(name)) {
            throw MLModelError::invalidInput(model.label + ": output backing " + inQuotes(name) +
                                             " names no output of the model");
        }
        if (!backing)
            throw MLModelError::invalidInput(model.label + ": output backing " + inQuotes(name) + " is null");
    }

    std::optional<EnginePaddedSequence> padding;
    if (const auto& padded = options.paddedSequence) {
        // The padded input is passed to the engine by its position in the signature, not by its
        // name.
        const auto at = std::find_if(signature.inputs.begin(), signature.inputs.end(),
                                     [&](const ModelEngineFeature& f) { return f.name == padded->input; });
        if (at == signature.inputs.end())
            throw MLModelError::invalidInput(model.label + ": padded sequence input " +
                                             inQuotes(padded->input) + " names no input of the model");
        // Accepted when the length is at least 1 and 0 ≤ valid ≤ length. For example, 100 valid
        // rows of 128 sets padding, and 0 valid rows of 8 is allowed.
        if (padded->length < 1 || padded->valid < 0 || padded->valid > padded->length)
            throw MLModelError::invalidInput(model.label + ": padded sequence of " +
                                             std::to_string(padded->valid) + " valid rows in " +
                                             std::to_string(padded->length) +
                                             " (valid rows must be 0 to the length, the length at least 1)");
        // All rows valid: an ordinary prediction.
        if (padded->valid < padded->length)
            padding = EnginePaddedSequence{static_cast<std::size_t>(at - signature.inputs.begin()),
                                           padded->length, padded->valid};
    }

    // Inputs: checked, made contiguous in the program's element type.
    std::vector<EngineInput> inputs;
    // scratch owns converted copies, keepAlive owns arrays built for omitted inputs, and lent
    // records every byte range handed to the engine. All three live until predict returns, which
    // is after the engine has finished reading the pointers.
    std::vector<std::unique_ptr<std::byte[]>> scratch;
    std::vector<std::shared_ptr<MLMultiArray>> keepAlive;
    std::vector<MemoryRange> lent;
    inputs.reserve(signature.inputs.size());
    lent.reserve(signature.inputs.size());
    for (const ModelEngineFeature& feature : signature.inputs) {
        const MLFeatureDescription& described = description.inputDescriptionsByName.at(feature.name);
        // Safe to dereference because reconcile refuses any input without a multi-array
        // constraint.
        const MLMultiArrayConstraint& constraint = *described.multiArrayConstraint;
        // Only a refusal needs the text: a prediction that goes through builds no message.
        const auto what = [&] { return model.label + ": input " + inQuotes(feature.name); };

        std::shared_ptr<MLMultiArray> array;
        std::optional<MLFeatureValue> value = input.featureValue(feature.name);
        // An absent name and an invalid value both count as missing.
        if (!value || value->type() == MLFeatureType::invalid) {
            if (!described.isOptional) {
                throw MLModelError::invalidInput(
                    what() + " is required but missing (given: " + providedNames(input) + ")");
            }
            array = std::make_shared<MLMultiArray>(defaultShape(constraint, feature), constraint.dataType);
            // The fill loop runs only for a nonzero default; for zero, the new array's initial
            // content is taken as the value.
            if (described.defaultValue && *described.defaultValue != 0) {
                for (int64_t i = 0; i < array->count(); ++i)
                    array->setValue(i, *described.defaultValue);
            }
            keepAlive.push_back(array);
        } else if (value->type() != MLFeatureType::multiArray) {
            throw MLModelError::invalidInput(what() + " must be a multi-array, not " +
                                             std::string(caseName(value->type())));
        } else {
            array = value->multiArrayValue();
        }

        // The input is first checked against the description (type conversion and accepted
        // shapes). It is then checked below against the program's declared shape, which
        // metadata.json may describe differently.
        if (!typesConvert(array->dataType(), constraint.dataType)) {
            throw MLModelError::invalidInput(what() + " has data type " + typeText(array->dataType()) +
                                             " but the model takes " + typeText(constraint.dataType));
        }
        if (!constraint.allowsShape(array->shape())) {
            throw MLModelError::invalidInput(what() + " has shape " + formatShape(array->shape()) +
                                             " but the model accepts " +
                                             constraint.allowedShapesDescription());
        }

        EngineInput tensor{feature.name, feature.dataType, array->shape(), nullptr};
        if (feature.shape) {
            const std::vector<int64_t>& declared = *feature.shape;
            // Each fixed declared size must match, and an unknown size (-1) accepts anything. A
            // declared scalar accepts any one-element array, such as [1] or [1, 1], which is then
            // passed with an empty shape.
            bool fits = declared.size() == tensor.shape.size();
            for (std::size_t k = 0; fits && k < declared.size(); ++k) {
                fits = declared[k] < 0 || declared[k] == tensor.shape[k];
            }
            if (declared.empty() && array->count() == 1) {
                tensor.shape.clear();
                fits = true;
            }
            if (!fits) {
                throw MLModelError::invalidInput(what() + " has shape " + formatShape(array->shape()) +
                                                 " but the program takes " + shapeText(feature.shape));
            }
        }

        // Bytes are counted in the program's element type, because that is what the engine reads.
        const int64_t bytes = array->count() * byteSize(feature.dataType);
        // Three cases. An empty array passes no data. An array that is already contiguous and of
        // the program's type passes the caller's memory itself, with no copy. Anything else passes
        // a converted contiguous copy kept in scratch.
        if (array->count() == 0) {
            tensor.data = nullptr;
        } else if (array->isContiguous() && array->dataType() == feature.dataType) {
            tensor.data = array->dataPointer();
        } else {
            scratch.push_back(std::make_unique<std::byte[]>(static_cast<std::size_t>(bytes)));
            copyToContiguous(*array, scratch.back().get(), feature.dataType);
            tensor.data = scratch.back().get();
        }
        // Both lent caller memory and scratch copies are recorded, so an output that points into
        // either is copied out rather than wrapped.
        if (tensor.data != nullptr) {
            const auto* begin = static_cast<const std::byte*>(tensor.data);
            lent.push_back({begin, begin + bytes});
        }
        inputs.push_back(std::move(tensor));
    }

    // States: the caller's buffers, locked for the whole prediction.
    std::vector<EngineState> states;
    std::unique_lock<std::mutex> stateLock;
    if (!signature.states.empty()) {
        if (state == nullptr) {
            throw MLModelError::invalidInput(model.label +
                                             " keeps state: predict with a state made by makeState()");
        }
        // The state's mutex is held from here until the engine returns, so two predictions on one
        // state cannot interleave their updates. It is released before the outputs are wrapped.
        stateLock = std::unique_lock(state->mutex());
        states.reserve(signature.states.size());
        for (const ModelEngineFeature& feature : signature.states) {
            std::shared_ptr<MLMultiArray> buffer = state->buffer(feature.name);
            const auto what = [&] { return model.label + ": state " + inQuotes(feature.name); };
            if (!buffer) throw MLModelError::invalidInput(what() + " is not in the given state");
            // The engine works on the buffer in place, so it must be contiguous and of the exact
            // type; unlike inputs, a state gets no converting copy.
            bool fits = buffer->dataType() == feature.dataType && buffer->isContiguous();
            if (feature.shape) {
                fits = fits && feature.shape->size() == buffer->shape().size();
                for (std::size_t k = 0; fits && k < feature.shape->size(); ++k) {
                    fits = (*feature.shape)[k] < 0 || (*feature.shape)[k] == buffer->shape()[k];
                }
            }
            if (!fits) {
                throw MLModelError::invalidInput(what() + " buffer is " + buffer->formattedType() +
                                                 " but the program keeps " + typeText(feature.dataType) +
                                                 " " + shapeText(feature.shape));
            }
            states.push_back({feature.name, feature.dataType, buffer->shape(), buffer->dataPointer()});
        }
    }

    // Backings the engine may write its outputs into directly (contiguous, of the output's type).
    std::vector<EngineOutputPlace> places;
    for (const auto& [name, backing] : options.outputBackings) {
        // A backing becomes a direct place only when it is contiguous, non-empty and of the
        // output's exact type. Other backings are filled by copying after the run.
        if (!backing->isContiguous() || backing->count() == 0) continue;
        for (std::size_t i = 0; i < signature.outputs.size(); ++i) {
            const ModelEngineFeature& output = signature.outputs[i];
            if (output.name != name || output.type != MLFeatureType::multiArray ||
                output.dataType != backing->dataType())
                continue;
            // places is sized to the outputs on first use, so that places[i] matches
            // signature.outputs[i]; untouched slots mean no direct place. It stays empty when no
            // backing qualifies.
            if (places.empty()) places.resize(signature.outputs.size());
            places[i] = {backing->dataType(), backing->shape(), backing->dataPointer()};
        }
    }
    // The plain engine call is used only when there is neither a direct place nor padding.
    std::vector<EngineOutput> outputs = places.empty() && !padding
                                            ? model.engine->predict(inputs, states)
                                            : model.engine->predictInto(inputs, states, places, padding);
    if (stateLock.owns_lock()) stateLock.unlock();

    std::map<std::string, MLFeatureValue> results;
    for (EngineOutput& output : outputs) {
        const auto what = [&] { return model.label + ": output " + inQuotes(output.name); };
        // A valid value means the engine returned a finished feature rather than raw tensor data.
        if (output.value.type() != MLFeatureType::invalid) {
            // A label or class probabilities: no array to back.
            if (options.outputBackings.contains(output.name)) {
                throw MLModelError::invalidInput(what() + " is a " +
                                                 std::string(caseName(output.value.type())) +
                                                 ", not a multi-array: it cannot have an output backing");
            }
            results[output.name] = std::move(output.value);
            continue;
        }
        // The API shape reports a program scalar as [1]; count comes from the program shape.
        const std::vector<int64_t> shape = apiShape(output.shape);
        const int64_t count = elementCount(output.shape);
        if (count < 0) throw MLModelError::internal(what() + " has a negative dimension");
        // A negative count or missing data for a non-empty output is an engine fault, not a caller
        // error.
        if (count > 0 && !output.data) throw MLModelError::internal(what() + " came back without data");
        const int64_t bytes = count * byteSize(output.dataType);

        // The result takes the described element type when there is one. When that differs from
        // the engine's type, the zero-copy path below is ruled out and the elements are converted.
        MLMultiArrayDataType dataType = output.dataType;
        if (auto found = description.outputDescriptionsByName.find(output.name);
            found != description.outputDescriptionsByName.end() && found->second.multiArrayConstraint) {
            dataType = found->second.multiArrayConstraint->dataType;
        }

        if (auto backing = options.outputBackings.find(output.name);
            backing != options.outputBackings.end()) {
            MLMultiArray& destination = *backing->second;
            // A backing must match the output's API shape exactly and accept its type by
            // conversion; its previous contents are overwritten.
            if (destination.shape() != shape) {
                throw MLModelError::invalidInput(what() + " has shape " + formatShape(shape) +
                                                 " but its output backing has shape " +
                                                 formatShape(destination.shape()));
            }
            if (!typesConvert(output.dataType, destination.dataType())) {
                throw MLModelError::invalidInput(what() + " has data type " + typeText(output.dataType) +
                                                 " but its output backing has " +
                                                 typeText(destination.dataType()));
            }
            // (An output the engine wrote into its backing is there already.)
            if (count > 0 && output.data.get() != destination.dataPointer())
                copyFromContiguous(output.data.get(), output.dataType, destination);
            // The backing itself is returned, so the caller's array holds the result.
            results[output.name] = MLFeatureValue(backing->second);
            continue;
        }

        std::shared_ptr<MLMultiArray> array;
        // Zero-copy applies when the types agree and the engine's memory lies in no lent input
        // range: the array wraps that memory, and its deleter keeps output.data alive. An
        // overlapping output would alias the caller's array or a scratch buffer freed when predict
        // returns, so it is copied.
        if (count > 0 && dataType == output.dataType && !overlaps(output.data.get(), bytes, lent)) {
            void* data = output.data.get();
            array =
                std::make_shared<MLMultiArray>(data, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                               [keep = std::move(output.data)](void*) {});
        } else {
            // A fresh array of the chosen type, filled by converting element by element.
            array = std::make_shared<MLMultiArray>(shape, dataType);
            if (count > 0)
                convertElements(output.data.get(), output.dataType, array->dataPointer(), dataType, count);
        }
        results[output.name] = MLFeatureValue(std::move(array));
    }
    // Every described output must be present. Any further outputs the engine returns are passed
    // through as they are.
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!results.contains(name)) {
            throw MLModelError::internal(model.label + ": the engine returned no output " + inQuotes(name));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(results));
}

}  // namespace

MLModel::MLModel(std::shared_ptr<const Loaded> loaded) : loaded_(std::move(loaded)) {}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& bundlePath,
                                       const MLModelConfiguration& configuration) {
    // Uses the process's default engine factory.
    return load(bundlePath, configuration, modelEngineFactory());
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& bundlePath,
                                       const MLModelConfiguration& configuration,
                                       const ModelEngineFactory& engineFactory) {
    auto loaded = std::make_shared<Loaded>();
    loaded->bundlePath = bundlePath;
    loaded->configuration = configuration;
    // The label is set first, so every later error names the bundle and the chosen function.
    loaded->label = "Model " + inQuotes(bundlePath.filename().string());
    if (configuration.functionName)
        loaded->label += " (function " + inQuotes(*configuration.functionName) + ")";

    std::error_code error;
    // The error_code overload does not throw, so a filesystem error also reports the bundle as not
    // found.
    if (!std::filesystem::is_directory(bundlePath, error)) {
        throw MLModelError::io("Model bundle not found: " + bundlePath.string());
    }
    const std::filesystem::path metadataFile = bundlePath / "metadata.json";
    std::optional<BundleMetadata> metadata;
    // metadata.json is optional. Without it, or when its existence cannot be checked, the
    // description comes only from the program.
    if (std::filesystem::exists(metadataFile, error)) {
        metadata = readBundleMetadata(metadataFile, configuration.functionName);
    }

    // Without a function name the bundle's default function runs (the one its description was read for).
    std::optional<std::string> functionName = configuration.functionName;
    if (!functionName && metadata) functionName = metadata->defaultFunctionName;

    if (!engineFactory) {
        throw MLModelError::unsupportedOperation("No model engine is available to run " +
                                                 bundlePath.string() +
                                                 ": the program interpreter is not installed");
    }
    std::unique_ptr<ModelEngine> engine =
        engineFactory(ModelEngineLoadRequest{bundlePath, configuration, functionName});
    if (!engine)
        throw MLModelError::internal("The model engine factory built nothing for " + bundlePath.string());

    // Metadata without feature schemas still supplies the description's other fields. Its feature
    // maps are cleared so that reconcile derives all of them from the signature.
    const bool fromMetadata = metadata && metadata->hasFeatureSchemas;
    if (metadata) loaded->description = std::move(metadata->description);
    if (!fromMetadata) {
        loaded->description.inputDescriptionsByName.clear();
        loaded->description.outputDescriptionsByName.clear();
        loaded->description.stateDescriptionsByName.clear();
    }
    reconcile(loaded->description, fromMetadata, engine->signature(), loaded->label);
    // Flexible-shape information is applied only with metadata schemas, and only after reconcile,
    // so every input it touches exists and has a multi-array constraint.
    if (fromMetadata) {
        std::map<std::string, FlexibleInputShape> programShapes;
        for (const ModelEngineFeature& feature : engine->signature().inputs)
            if (feature.flexibleShape) programShapes.emplace(feature.name, *feature.flexibleShape);
        applyFlexibleShapeInformation(loaded->description, programShapes, metadata->inputShapeGaps,
                                      loaded->label);
    }
    // The engine moves in last, so a throw above discards it together with the partial Loaded
    // record.
    loaded->engine = std::move(engine);
    return std::shared_ptr<MLModel>(new MLModel(std::move(loaded)));
}

const MLModelDescription& MLModel::modelDescription() const {
    return loaded_->description;
}
const MLModelConfiguration& MLModel::configuration() const {
    return loaded_->configuration;
}
const std::filesystem::path& MLModel::bundlePath() const {
    return loaded_->bundlePath;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    return predict(*loaded_, input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    return predict(*loaded_, input, &state, options);
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(
    std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options) const {
    // The same as the stateful overload with no state; a model that keeps state then fails inside
    // the future.
    return predictionAsync(std::move(input), nullptr, std::move(options));
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(
    std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state,
    MLPredictionOptions options) const {
    // A thread of its own rather than a shared pool: an engine may itself use the shared pool for
    // parallel kernels, and a pool job must not wait on jobs of the same pool.
    return std::async(std::launch::async,
                      [loaded = loaded_, input = std::move(input), state = std::move(state),
                       options = std::move(options)]() -> std::shared_ptr<MLFeatureProvider> {
                          // The lambda holds the Loaded record, the provider and the state by
                          // shared pointer, so they outlive the caller's handles. This check and
                          // any exception from predict reach the caller through the future's
                          // get().
                          if (!input) throw MLModelError::invalidInput(loaded->label + ": no input provider");
                          return predict(*loaded, *input, state.get(), options);
                      });
}

std::shared_ptr<MLState> MLModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    // The buffers of every function of the bundle, so that one state serves all of them.
    const ModelEngineSignature& signature = loaded_->engine->signature();
    // Starts from the chosen function's states and adds each other bundle state not already named,
    // so a duplicate name keeps the signature's declaration.
    std::vector<ModelEngineFeature> features = signature.states;
    for (const ModelEngineFeature& feature : loaded_->engine->bundleStates())
        if (std::none_of(features.begin(), features.end(),
                         [&](const ModelEngineFeature& known) { return known.name == feature.name; }))
            features.push_back(feature);
    std::vector<std::vector<int64_t>> shapes;
    for (const ModelEngineFeature& feature : features) {
        std::vector<int64_t> shape;
        // A declared shape with all sizes fixed wins; otherwise the described buffer shape is
        // used. An empty result, from neither source or from a declared scalar, is refused.
        if (feature.shape &&
            std::none_of(feature.shape->begin(), feature.shape->end(), [](int64_t d) { return d < 0; })) {
            shape = *feature.shape;
        } else if (auto found = loaded_->description.stateDescriptionsByName.find(feature.name);
                   found != loaded_->description.stateDescriptionsByName.end() &&
                   found->second.stateConstraint) {
            shape = found->second.stateConstraint->bufferShape;
        }
        if (shape.empty()) {
            throw MLModelError::invalidDescription(loaded_->label + ": state " + inQuotes(feature.name) +
                                                   " has no fixed shape");
        }
        shapes.push_back(std::move(shape));
    }
    // Buffers of a huge page or more (key-value caches, hundreds of megabytes in all for a large
    // decoder) share one fresh mapping that asks for huge pages, touched here, so that a new state
    // faults in by the 2 MiB page rather than by the 4 KiB one (tens of thousands of faults, most of
    // a second in a virtual machine) and no step pays a fault. Each buffer is followed by a page and
    // a cache line, so that caches read side by side do not start in the same cache set.
    constexpr std::size_t kLineBytes = 64;
    // The gap after each buffer is one 4 KiB page plus one 64-byte line.
    constexpr std::size_t kGapBytes = 4096 + kLineBytes;
    std::vector<std::optional<std::size_t>> offsets(features.size());
    std::size_t sharedBytes = 0;
    for (std::size_t k = 0; k < features.size(); ++k) {
        const std::optional<std::size_t> bytes = stateBufferBytes(shapes[k], features[k].dataType);
        // Buffers below a huge page, or whose shape gives no size, stay out of the shared mapping
        // and get an ordinary array below.
        if (!bytes || *bytes < program::kHugePageBytes) continue;
        // Capping each buffer at half the address range keeps the rounding below from overflowing;
        // the running total is checked separately.
        if (*bytes > SIZE_MAX / 2) throw std::bad_alloc();
        // Each slot is the size rounded up to 64 bytes plus the gap, laid back to back. For
        // example, 2100000 bytes rounds to 2100032 and takes 2104192, so the next buffer starts
        // that far on.
        const std::size_t taken = (*bytes + kLineBytes - 1) / kLineBytes * kLineBytes + kGapBytes;
        offsets[k] = sharedBytes;
        if (__builtin_add_overflow(sharedBytes, taken, &sharedBytes)) throw std::bad_alloc();
    }
    std::shared_ptr<std::byte> shared;
    if (sharedBytes > 0) {
        shared = program::mapHugePageStorage(sharedBytes);
        // Zeroing writes every page now, so faults are taken in makeState and not in a prediction,
        // and every state starts at zero.
        std::memset(shared.get(), 0, sharedBytes);
    }
    for (std::size_t k = 0; k < features.size(); ++k) {
        if (!offsets[k]) {
            // Small buffers are ordinary arrays that own their memory.
            buffers.emplace(features[k].name,
                            std::make_shared<MLMultiArray>(shapes[k], features[k].dataType));
            continue;
        }
        // Each buffer holds the mapping, so that it stays while any buffer of the state is in use.
        std::vector<int64_t> strides = MLMultiArray::contiguousStrides(shapes[k]);
        // The deleter frees nothing; the mapping it captures is released only when the last buffer
        // that shares it goes.
        buffers.emplace(features[k].name, std::make_shared<MLMultiArray>(
                                              shared.get() + *offsets[k], std::move(shapes[k]),
                                              features[k].dataType, std::move(strides), [shared](void*) {}));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

}  // namespace platform::ml
