#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/FlexibleInputShape.hpp"
#include "platform/ml/MLDictionaryConstraint.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArrayDataType.hpp"

/// The boundary between the model API (MLModel) and whatever executes a model's program.
///
/// MLModel does everything that concerns the caller's arrays in one place: it checks the inputs against
/// the model description, makes each input contiguous in the element type the engine declares, turns a
/// [1] scalar input into a rank-0 tensor where the engine declares one, fills omitted optional inputs,
/// locks and lends the state buffers, and afterwards wraps or copies the engine's outputs (rank 0
/// becomes [1]), honouring output backings. An engine therefore only ever sees plain tensors:
///
///   inputs   (name, element type, shape, pointer to contiguous row-major elements), read-only and
///            valid only during predict(); one per declared input, in signature order;
///   states   (name, element type, shape, pointer to contiguous row-major elements) that predict() may
///            read and write in place; one per declared state, in signature order;
///   outputs  returned as (name, element type, shape, shared storage): the storage holds the elements
///            contiguously in row-major order and is kept alive by the shared pointer (an engine may
///            point into a larger arena with std::shared_ptr's aliasing constructor). An output may
///            also point at an input's memory (a program that returns an input unchanged): MLModel
///            sees that and copies it before the call returns, since input memory is only lent.
///            Outputs that are not multi-arrays (a classifier's label and class probabilities) are
///            declared with their feature type and returned as a ready feature value instead.
///
/// Shapes use rank 0 (an empty shape) for scalars; such a tensor has one element. Zero-size dimensions
/// are legal.
///
/// A ModelEngine is built once per loaded model by the registered factory and is then shared by every
/// prediction: predict() is const and must be safe to call from several threads at once (each call with
/// its own inputs; calls that share a state are serialised by MLModel). Engines report failures as
/// MLModelError (an unsupported operation as Kind::unsupportedOperation naming the operation, a
/// malformed bundle as Kind::invalidDescription), which MLModel passes on unchanged.
///
/// The factory: the program interpreter's engine (ProgramEngine.hpp) is installed from the start.
/// setModelEngineFactory() installs another one process-wide, and an empty factory leaves none, so
/// that loading fails with an unsupportedOperation "no engine" error; MLModel::load also takes a
/// factory directly (tests use that).
namespace platform::ml {

/// A tensor the engine takes or gives, as its program declares it. `shape` is absent when the rank is
/// unknown; a dimension of -1 is a size fixed only at run time; an empty shape is a scalar.
struct ModelEngineFeature {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::optional<std::vector<int64_t>> shape;
    /// multiArray (inputs, states and most outputs), or string, int64 or dictionary for outputs that
    /// come back as feature values; `dataType` and `shape` then mean nothing.
    MLFeatureType type = MLFeatureType::multiArray;
    /// For dictionary outputs.
    std::optional<MLDictionaryConstraint> dictionaryConstraint = std::nullopt;
    /// For inputs: the shapes the program itself declares acceptable beyond its type, when it says so
    /// (a compiled program's FlexibleShapeInformation). MLModel uses it where metadata.json says the
    /// input is flexible without saying how.
    std::optional<FlexibleInputShape> flexibleShape = std::nullopt;
};

/// The inputs, outputs and states of the function an engine runs, in the program's order.
struct ModelEngineSignature {
    std::vector<ModelEngineFeature> inputs;
    std::vector<ModelEngineFeature> outputs;
    std::vector<ModelEngineFeature> states;
    /// For classifiers: the outputs holding the predicted label and the class probabilities.
    std::optional<std::string> predictedFeatureName = std::nullopt;
    std::optional<std::string> predictedProbabilitiesName = std::nullopt;
};

/// One input as handed to predict().
struct EngineInput {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<int64_t> shape;
    const void* data = nullptr;
};

/// One state buffer as handed to predict(), writable in place.
struct EngineState {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
    std::vector<int64_t> shape;
    void* data = nullptr;
};

/// Caller storage an output may be written into (an output backing, contiguous): the output's
/// element type and shape, and the elements' memory. It may be the very memory of an input.
struct EngineOutputPlace {
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<int64_t> shape;
    void* data = nullptr;
};

/// A prediction's padded sequence (MLPredictionOptions::paddedSequence), with its input by position
/// in signature() order.
struct EnginePaddedSequence {
    size_t input = 0;
    int64_t length = 0;
    int64_t valid = 0;
};

/// One output as returned by predict().
struct EngineOutput {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<int64_t> shape;
    std::shared_ptr<void> data;
    /// Set (instead of the fields above) for an output declared with another type than multiArray.
    MLFeatureValue value = {};
};

class ModelEngine {
public:
    virtual ~ModelEngine();

    virtual const ModelEngineSignature& signature() const = 0;

    /// The states of every function of the bundle (one per name, the first declaration's type), so that
    /// one MLState made by makeState() serves all the bundle's functions. By default the states of
    /// signature().
    virtual std::vector<ModelEngineFeature> bundleStates() const { return signature().states; }

    /// Runs the function once. `inputs` and `states` follow signature() order and shapes (with the
    /// run-time sizes of flexible dimensions). Returns every declared output.
    virtual std::vector<EngineOutput> predict(std::span<const EngineInput> inputs,
                                              std::span<const EngineState> states) const = 0;

    /// The same, with a place per output in signature order (data null for none): the engine may
    /// write an output into its place, and then returns it pointing there; where the place is an
    /// input's memory it must do so only when the result is right (no part of the run reads what it
    /// overwrites). Outputs returned elsewhere are copied into their places by the caller. With a
    /// padded sequence the engine may compute the rows past its valid ones as
    /// MLPredictionOptions::paddedSequence allows. By default neither the places nor the padding are
    /// used.
    virtual std::vector<EngineOutput> predictInto(std::span<const EngineInput> inputs,
                                                  std::span<const EngineState> states,
                                                  std::span<const EngineOutputPlace> places,
                                                  const std::optional<EnginePaddedSequence>& padding) const {
        (void)places;
        (void)padding;
        return predict(inputs, states);
    }
};

/// What a factory is asked to build: the engine for one function of a compiled bundle (`X.mlmodelc`).
struct ModelEngineLoadRequest {
    std::filesystem::path bundlePath;
    MLModelConfiguration configuration;
    /// configuration.functionName, else the defaultFunctionName of metadata.json, or absent for the
    /// bundle's default function.
    std::optional<std::string> functionName;
};

/// Builds an engine, or throws MLModelError.
using ModelEngineFactory = std::function<std::unique_ptr<ModelEngine>(const ModelEngineLoadRequest&)>;

/// Installs the process-wide factory used by MLModel::load; returns the previous one (possibly empty).
/// An empty factory uninstalls. Thread-safe.
ModelEngineFactory setModelEngineFactory(ModelEngineFactory factory);

/// The installed factory (empty when none).
ModelEngineFactory modelEngineFactory();

/// The number of elements of a tensor shape: 1 for a scalar (empty shape).
int64_t elementCount(std::span<const int64_t> shape);

}  // namespace platform::ml
