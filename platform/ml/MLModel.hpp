#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/ModelEngine.hpp"

/// A loaded model: one function of a compiled bundle (`X.mlmodelc`) ready to make predictions.
///
/// A model is a reference type, created by `load` and shared as `std::shared_ptr<MLModel>`; it is
/// immutable after loading and every operation may be called from several threads at once.
///
/// Loading reads `metadata.json` (BundleMetadata.hpp) and builds the engine that runs the program
/// (ModelEngine.hpp). The description is cross-checked against the program: an input, output or state
/// that one of them lists and the other lacks makes the bundle invalid. When the bundle has no
/// metadata.json, or no schema for the chosen function, the description is derived from the program.
///
/// A prediction reads, for every input of the description, the feature of that name from the provider
/// (other features are ignored) and checks it: present unless optional (an omitted optional input is
/// given to the program as zeros of its default shape), a multi-array, of the described element type
/// (floating types convert into each other; integer and floating never mix), of an accepted shape
/// (the fixed shape, one of the enumerated shapes, or within the ranges). Violations are MLModelError
/// (invalidInput) naming the bundle, the feature and what was expected. Inputs with padded or other
/// non-contiguous strides are copied into contiguous storage; contiguous inputs of the right type are
/// read in place. A [1] array feeds a scalar program input. The outputs come back in an
/// MLDictionaryFeatureProvider: arrays over the engine's storage, or the output backings of `options`
/// filled in place; a classifier's label and class probabilities come back as string or int64 and
/// dictionary feature values (no output backing for those), and metadata.json must describe them as
/// such. A flexible input that metadata.json leaves unconstrained takes the accepted shapes the program
/// itself declares (FlexibleShapeInformation.hpp). Errors of the engine pass through unchanged.
namespace platform::ml {

class MLModel {
public:
    /// Loads the bundle folder with the process-wide engine factory. Throws MLModelError: io (no such
    /// folder, unreadable metadata), invalidDescription (malformed metadata or a mismatch with the
    /// program), unsupportedOperation (no engine installed, unsupported feature kinds, or the engine's
    /// own refusal).
    static std::shared_ptr<MLModel> load(const std::filesystem::path& bundlePath,
                                         const MLModelConfiguration& configuration = {});

    /// The same with an explicit engine factory.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& bundlePath,
                                         const MLModelConfiguration& configuration,
                                         const ModelEngineFactory& engineFactory);

    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    const MLModelDescription& modelDescription() const;
    const MLModelDescription& description() const { return modelDescription(); }
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& bundlePath() const;

    /// A synchronous prediction (`prediction(from:options:)`).
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;

    /// A prediction of a stateful model (`prediction(from:using:options:)`); the state's buffers are
    /// updated in place. Predictions that share a state run one at a time.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;

    /// The asynchronous prediction: runs on a thread of its own and delivers the result or the error
    /// through the future. The model, the input provider and the option backings are kept alive until
    /// it ends. The provider must not change while the prediction runs.
    std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(
        std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options = {}) const;
    std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(
        std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state,
        MLPredictionOptions options = {}) const;

    /// New zero-filled buffers for every state of the bundle: those of this model's function and those
    /// of the bundle's other functions, so that one state can be passed to the models of every function
    /// of a multifunction bundle (a state name declared by two functions is one buffer). An empty state
    /// for a stateless bundle.
    std::shared_ptr<MLState> makeState() const;

    struct Loaded;

private:
    explicit MLModel(std::shared_ptr<const Loaded> loaded);
    std::shared_ptr<const Loaded> loaded_;
};

}  // namespace platform::ml
