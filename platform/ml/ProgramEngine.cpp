/*
 * Adapts a loaded program bundle to the ModelEngine interface. makeProgramEngine loads the bundle,
 * finds the requested or default function's plan and wraps it in a ProgramEngine, turning every
 * ProgramError into an MLModelError. The constructor builds the signature once from the plan's
 * inputs, outputs and states and from the function's declaration. For each output it records the
 * class labels a classify operation supplies, and it collects the state parameters of every
 * function in the program. predictInto wraps caller buffers as tensors without copying, runs the
 * plan and copies replaced states back, then returns results as arrays that share the tensor's
 * storage or as string, int64 or dictionary values.
 */
#include "platform/ml/ProgramEngine.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/ml/FlexibleShapeInformation.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/program/ClassLabels.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml {

namespace {

using program::DataType;
using program::ProgramError;

// Maps interpreter element types onto multi-array element types. Types with no multi-array
// counterpart, string and int64 among them, yield nullopt, and the callers turn that into
// unsupportedOperation.
std::optional<MLMultiArrayDataType> arrayType(DataType type) {
    switch (type) {
        case DataType::float16:
            return MLMultiArrayDataType::float16;
        case DataType::float32:
            return MLMultiArrayDataType::float32;
        case DataType::float64:
            return MLMultiArrayDataType::float64;
        case DataType::int32:
            return MLMultiArrayDataType::int32;
        case DataType::int8:
            return MLMultiArrayDataType::int8;
        default:
            return std::nullopt;
    }
}

// The inverse of arrayType for the five multi-array types. The switch has no default, so the
// trailing float32 return covers any value outside the listed enumerators.
DataType programType(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16:
            return DataType::float16;
        case MLMultiArrayDataType::float32:
            return DataType::float32;
        case MLMultiArrayDataType::float64:
            return DataType::float64;
        case MLMultiArrayDataType::int32:
            return DataType::int32;
        case MLMultiArrayDataType::int8:
            return DataType::int8;
    }
    return DataType::float32;
}

// Keeps the interpreter's message and picks the MLModelError category by kind; a kind not listed
// ends in internal. Being noreturn, it lets catch blocks end with this call and no return
// statement, as makeProgramEngine's outer catch does.
[[noreturn]] void rethrowAsModelError(const ProgramError& error) {
    switch (error.kind()) {
        case ProgramError::Kind::unsupportedOperation:
        case ProgramError::Kind::unsupportedFeature:
            throw MLModelError::unsupportedOperation(error.what());
        case ProgramError::Kind::malformedFile:
        case ProgramError::Kind::invalidProgram:
        case ProgramError::Kind::malformedWeights:
            throw MLModelError::invalidDescription(error.what());
        case ProgramError::Kind::invalidInput:
            throw MLModelError::invalidInput(error.what());
        case ProgramError::Kind::executionFailed:
            throw MLModelError::internal(error.what());
    }
    throw MLModelError::internal(error.what());
}

/// The engine-side description of a program parameter or result.
ModelEngineFeature feature(const program::NamedType& named, const std::string& function) {
    // A state parameter is described by its first member type, so a state reports the shape and
    // element type of the tensor it wraps. members.at(0) throws std::out_of_range when a state
    // type has no members.
    const program::Type& type =
        named.type.kind == program::Type::Kind::state ? named.type.members.at(0) : named.type;
    // Rejects non-tensor types and tensors whose element type has no array counterpart alike.
    const auto dataType = type.isTensor() ? arrayType(type.dataType) : std::nullopt;
    if (!dataType) {
        throw MLModelError::unsupportedOperation("Feature " + named.name + " of function " + function +
                                                 " has a type the model interface cannot carry");
    }
    return {named.name, *dataType, type.shape};
}

/// The classify operation of `function` whose probabilities are the result `name`, or nullptr.
const program::Operation* classifierOf(const program::Function& function, const std::string& name) {
    // Only a classify with exactly two results whose second result carries `name` counts, and the
    // first match in body order wins. The pointer stays valid only while `function` lives.
    for (const program::Operation& operation : function.body.operations)
        if (operation.type == "classify" && operation.results.size() == 2 &&
            operation.results[1].name == name)
            return &operation;
    return nullptr;
}

/// A function result as the model interface carries it: a multi-array; a rank-0 string or int64 (a
/// classifier's label) as a string or int64 feature; a dictionary (a classifier's probabilities, an
/// fp64 vector in the order of the labels) as a dictionary feature keyed by the labels.
ModelEngineFeature outputFeature(const program::NamedType& named, const program::Function* function,
                                 const std::string& functionName, ModelEngineSignature& signature,
                                 std::optional<program::ClassLabels>& labels) {
    const program::Type& type = named.type;
    // For these scalar features the element type given here is never consulted: outputValue and
    // predictInto dispatch on result.type instead.
    if (type.isScalar() && (type.dataType == DataType::string || type.dataType == DataType::int64)) {
        ModelEngineFeature result{named.name, MLMultiArrayDataType::float32, type.shape};
        result.type = type.dataType == DataType::string ? MLFeatureType::string : MLFeatureType::int64;
        return result;
    }
    // Anything that is neither such a scalar nor a dictionary must be a tensor with an array
    // element type, otherwise feature() throws.
    if (type.kind != program::Type::Kind::dict) return feature(named, functionName);
    // function is nullptr when the constructor found no declaration with this name, so in that
    // case every dictionary output is rejected.
    const program::Operation* classify = function ? classifierOf(*function, named.name) : nullptr;
    if (classify == nullptr) {
        throw MLModelError::unsupportedOperation("Output " + named.name + " of function " + functionName +
                                                 " is a dictionary that no classify operation makes");
    }
    // labels is the caller's per-output slot and is filled only for dictionary outputs. String
    // labels give string keys and any other label type gives int64 keys.
    labels = program::classLabelsOf(*classify);
    ModelEngineFeature result{named.name, MLMultiArrayDataType::float64, std::nullopt};
    result.type = MLFeatureType::dictionary;
    result.dictionaryConstraint = MLDictionaryConstraint{
        labels->dataType == DataType::string ? MLFeatureType::string : MLFeatureType::int64};
    // Writes into the shared signature, so if several outputs are dictionaries, the last one
    // processed decides both names.
    signature.predictedProbabilitiesName = named.name;
    signature.predictedFeatureName = classify->results[0].name;
    return result;
}

/// The feature value of a non-array result, checked against what the declaration promised.
MLFeatureValue outputValue(const program::Tensor& tensor, const ModelEngineFeature& declared,
                           const std::optional<program::ClassLabels>& labels) {
    // Each branch requires the tensor's element type and element count to match the declaration.
    // For example, a dictionary with 3 labels needs a float64 tensor of exactly 3 elements, with
    // labels[i] paired with values[i]. Any mismatch ends in an internal error.
    const std::string what = "Output " + declared.name;
    if (declared.type == MLFeatureType::string && tensor.dataType() == DataType::string &&
        tensor.elementCount() == 1)
        return MLFeatureValue::withString(tensor.strings().front());
    if (declared.type == MLFeatureType::int64 && tensor.dataType() == DataType::int64 &&
        tensor.elementCount() == 1)
        return MLFeatureValue::withInt64(tensor.data<int64_t>()[0]);
    if (declared.type == MLFeatureType::dictionary && labels && tensor.dataType() == DataType::float64 &&
        tensor.elementCount() == static_cast<int64_t>(labels->size())) {
        const double* values = tensor.data<double>();
        if (labels->dataType == DataType::string) {
            MLFeatureValue::Dictionary entries;
            for (size_t i = 0; i < labels->size(); ++i)
                entries.emplace(labels->strings[i], values[i]);
            return MLFeatureValue::withDictionary(std::move(entries));
        }
        // Labels that are not strings are read from `integers`, matching the int64 key type that
        // outputFeature declared.
        MLFeatureValue::Int64KeyedDictionary entries;
        for (size_t i = 0; i < labels->size(); ++i)
            entries.emplace(labels->integers[i], values[i]);
        return MLFeatureValue::withInt64KeyedDictionary(std::move(entries));
    }
    throw MLModelError::internal(what + " does not hold the " + std::string(caseName(declared.type)) +
                                 " it declares");
}

/// Hands the function's FlexibleShapeInformation to the inputs it names, keeping only what fits the
/// inputs' declared types (the declared type is the outer bound of what the program accepts).
void attachFlexibleShapes(const program::Function& function, std::vector<ModelEngineFeature>& inputs) {
    // Only inputs that both appear in the attribute and have a declared shape receive a flexible
    // shape; the others are left untouched.
    const std::map<std::string, FlexibleInputShape> shapes = readFlexibleShapeInformation(function);
    for (ModelEngineFeature& input : inputs) {
        auto found = shapes.find(input.name);
        if (found != shapes.end() && input.shape)
            input.flexibleShape =
                fittedToDeclaredShape(found->second, *input.shape, function.name + "." + input.name);
    }
}

class ProgramEngine final : public ModelEngine {
public:
    // The order of steps matters. The inputs must exist before flexible shapes attach to them. If
    // several functions share the name, the last one in the program is the declaration. Each
    // output's label slot is appended before outputFeature fills it through back().
    ProgramEngine(std::shared_ptr<const program::LoadedProgram> loaded, const program::FunctionPlan& plan,
                  const std::string& function)
        : loaded_(std::move(loaded)), plan_(plan) {
        for (const auto& input : plan_.inputs())
            signature_.inputs.push_back(feature(input, function));
        const program::Function* declaration = nullptr;
        for (const program::Function& candidate : loaded_->program().functions)
            if (candidate.name == function) declaration = &candidate;
        if (declaration != nullptr) attachFlexibleShapes(*declaration, signature_.inputs);
        for (const auto& output : plan_.outputs()) {
            // Keeps outputLabels_[i] aligned with signature_.outputs[i], since predictInto indexes
            // both with the same i as the plan's results.
            outputLabels_.emplace_back();
            signature_.outputs.push_back(
                outputFeature(output, declaration, function, signature_, outputLabels_.back()));
        }
        for (const auto& state : plan_.states())
            signature_.states.push_back(feature(state, function));
        // States of the other functions too: one state object is shared by all functions of a bundle.
        for (const program::Function& other : loaded_->program().functions) {
            for (const program::NamedType& parameter : other.parameters) {
                if (parameter.type.kind != program::Type::Kind::state) continue;
                // Deduplicates by name with a linear search, so the first function that declares a
                // state name decides its description.
                const bool seen =
                    std::any_of(bundleStates_.begin(), bundleStates_.end(),
                                [&](const ModelEngineFeature& f) { return f.name == parameter.name; });
                if (!seen) bundleStates_.push_back(feature(parameter, other.name));
            }
        }
    }

    const ModelEngineSignature& signature() const override { return signature_; }
    std::vector<ModelEngineFeature> bundleStates() const override { return bundleStates_; }

    std::vector<EngineOutput> predict(std::span<const EngineInput> inputs,
                                      std::span<const EngineState> states) const override {
        return predictInto(inputs, states, {}, std::nullopt);
    }

    std::vector<EngineOutput> predictInto(std::span<const EngineInput> inputs,
                                          std::span<const EngineState> states,
                                          std::span<const EngineOutputPlace> places,
                                          const std::optional<EnginePaddedSequence>& padding) const override {
        // Each input becomes a non-owning tensor over the caller's memory, converted from the
        // multi-array element type.
        std::vector<program::Tensor> inputTensors;
        inputTensors.reserve(inputs.size());
        for (const EngineInput& input : inputs) {
            // Input memory is only lent for the call: no owner to keep alive.
            inputTensors.push_back(
                program::Tensor::borrowed(programType(input.dataType), input.shape, input.data, {}));
        }
        std::vector<program::Tensor> stateTensors;
        stateTensors.reserve(states.size());
        for (const EngineState& state : states) {
            // The caller's buffer, writable: state writes (whole or a slice) go straight into it.
            stateTensors.push_back(
                program::Tensor::placed(programType(state.dataType), state.shape, state.data, {}));
        }

        // The caller's places for results: the plan writes there only where it may (FunctionPlan::run).
        std::vector<program::Tensor> placeTensors;
        // placeTensors stays empty when no place has data, as with predict's empty span. Otherwise
        // it holds one slot per place, left default-constructed for null places, so index i still
        // corresponds to places[i].
        if (std::any_of(places.begin(), places.end(), [](const EngineOutputPlace& p) { return p.data != nullptr; })) {
            placeTensors.resize(places.size());
            for (size_t i = 0; i < places.size(); ++i) {
                if (places[i].data == nullptr) continue;
                placeTensors[i] = program::Tensor::placed(programType(places[i].dataType), places[i].shape,
                                                          places[i].data, {});
            }
        }

        std::vector<program::Tensor> results;
        try {
            // The engine's padding description is copied field by field into the plan's own
            // PaddedSequence type.
            std::optional<program::FunctionPlan::PaddedSequence> padded;
            if (padding)
                padded =
                    program::FunctionPlan::PaddedSequence{padding->input, padding->length, padding->valid};
            // Only ProgramError is translated; any other exception from the plan propagates
            // unchanged.
            results = plan_.run(inputTensors, stateTensors, placeTensors, padded);
        } catch (const ProgramError& error) {
            rethrowAsModelError(error);
        }

        // A state the program replaced by a new tensor: its contents go back into the caller's buffer.
        for (size_t i = 0; i < states.size(); ++i) {
            // A state the plan wrote in place still points at the caller's buffer and needs no
            // copy. An empty replacement is skipped as well.
            const program::Tensor& updated = stateTensors[i];
            if (updated.rawData() != states[i].data && updated.byteCount() > 0) {
                std::memcpy(states[i].data, updated.rawData(), updated.byteCount());
            }
        }

        std::vector<EngineOutput> outputs;
        outputs.reserve(results.size());
        for (size_t i = 0; i < results.size(); ++i) {
            // Relies on results arriving in the order of plan_.outputs(), from which
            // signature_.outputs was built. Non-array outputs carry their value in `value` and
            // have null data.
            if (signature_.outputs[i].type != MLFeatureType::multiArray) {
                EngineOutput output{signature_.outputs[i].name, MLMultiArrayDataType::float32, {}, nullptr};
                output.value = outputValue(results[i], signature_.outputs[i], outputLabels_[i]);
                outputs.push_back(std::move(output));
                continue;
            }
            // The aliasing shared_ptr points at the raw bytes but shares ownership of the tensor.
            // The storage is freed only after every holder of `data` lets go. The const_cast is
            // there because EngineOutput takes a non-const pointer.
            auto tensor = std::make_shared<program::Tensor>(std::move(results[i]));
            const auto dataType = arrayType(tensor->dataType());
            if (!dataType) {
                throw MLModelError::unsupportedOperation("Output " + signature_.outputs[i].name +
                                                         " has a type the model interface cannot carry");
            }
            // The output's storage stays alive as long as the tensor handle does.
            std::shared_ptr<void> data(tensor, const_cast<void*>(tensor->rawData()));
            outputs.push_back({signature_.outputs[i].name, *dataType, tensor->shape(), std::move(data)});
        }
        return outputs;
    }

private:
    std::shared_ptr<const program::LoadedProgram> loaded_;
    const program::FunctionPlan& plan_;
    ModelEngineSignature signature_;
    std::vector<ModelEngineFeature> bundleStates_;
    /// Per output: the class labels keying a dictionary output.
    std::vector<std::optional<program::ClassLabels>> outputLabels_;
};

}  // namespace

// Restricting options.functions to the requested name means only that function is loaded. The
// outer try translates a ProgramError from any step, including the one rethrown by the inner
// catch.
std::unique_ptr<ModelEngine> makeProgramEngine(const ModelEngineLoadRequest& request) {
    try {
        program::LoadedProgram::Options options;
        if (request.functionName) options.functions = {*request.functionName};
        // Compute units that include the Neural Engine accept its reduced-precision arithmetic:
        // int8 weights multiply in int8 there; cpuOnly and cpuAndGPU keep the exact products.
        const MLComputeUnits units = request.configuration.computeUnits;
        // For example, all or cpuAndNeuralEngine selects integer int8 arithmetic, while cpuOnly or
        // cpuAndGPU selects exact.
        options.int8Arithmetic = units == MLComputeUnits::all || units == MLComputeUnits::cpuAndNeuralEngine
                                     ? program::Int8Arithmetic::integer
                                     : program::Int8Arithmetic::exact;
        std::shared_ptr<const program::LoadedProgram> loaded;
        try {
            loaded = program::LoadedProgram::load(request.bundlePath, options);
        } catch (const ProgramError& error) {
            // The only input a load takes is the function name: an unknown one is the caller's mistake.
            if (request.functionName && error.kind() == ProgramError::Kind::invalidInput) {
                throw MLModelError::invalidInput("Function \"" + *request.functionName + "\" is not in " +
                                                 request.bundlePath.string() + " (" + error.what() + ")");
            }
            // The rethrown error reaches the outer catch, which maps it by kind.
            throw;
        }
        const std::string function = request.functionName.value_or(loaded->defaultFunctionName());
        const program::FunctionPlan* plan = loaded->findFunction(function);
        // Covers a default function name that has no plan, and a requested name that loaded
        // without error but has no plan.
        if (plan == nullptr) {
            throw MLModelError::invalidInput("Function \"" + function + "\" is not in " +
                                             request.bundlePath.string());
        }
        return std::make_unique<ProgramEngine>(std::move(loaded), *plan, function);
    } catch (const ProgramError& error) {
        rethrowAsModelError(error);
    }
}

}  // namespace platform::ml
