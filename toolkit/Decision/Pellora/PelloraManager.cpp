/*
 * Wraps one option-scoring model. Construction checks the model's description against the tensor
 * contract, and both load paths end in that same constructor: one through the download cache, one
 * from a local package or compiled folder. score encodes the texts through PelloraInput, runs one
 * prediction, then checks and normalises the float outputs through PelloraOutput. The mutex is the
 * only state shared between calls, and it is held for a whole score call.
 */
#include "toolkit/Decision/Pellora/PelloraManager.hpp"

#include <cstring>
#include <system_error>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraInput.hpp"
#include "toolkit/Decision/Pellora/PelloraOutput.hpp"
#include "toolkit/Decision/Pellora/PelloraPackage.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// These shapes are used both to check the model's description and to build the prediction's input
// arrays, so the two always agree.
const std::vector<int64_t> contextShape = {1, PelloraManager::contextByteLimit};
const std::vector<int64_t> optionShape = {1, PelloraManager::maximumOptions, PelloraManager::optionByteLimit};
const std::vector<int64_t> maskShape = {1, PelloraManager::maximumOptions};
const std::vector<int64_t> outputShape = {1, PelloraManager::maximumOptions};

// A feature without a multi-array constraint never matches; otherwise both the element type and
// the exact shape must be equal.
bool matches(const platform::ml::MLFeatureDescription& feature, MLMultiArrayDataType type,
             const std::vector<int64_t>& shape) {
    return feature.multiArrayConstraint && feature.multiArrayConstraint->dataType == type &&
           feature.multiArrayConstraint->shape == shape;
}

// Copies values.size() int32 values with no size check, so values must hold exactly the product of
// the shape: 224, 32*96 = 3072, or 32, which is what PelloraInput produces.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(int32_t));
    return array;
}

// The runtime's prediction is checked again here: the model's description was validated at
// construction, but each actual output must also be a float32 [1, 32] array, or invalidOutput
// names the feature.
std::vector<float> readOutput(const std::string& name, const platform::ml::MLFeatureProvider& prediction) {
    const auto value = prediction.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array || array->dataType() != MLMultiArrayDataType::float32 || array->shape() != outputShape)
        throw PelloraError::invalidOutput(name + " must be float32 [1, 32]");
    // Reads all 32 slots by flat index, padding included; PelloraOutput later checks that the
    // padded slots are empty.
    std::vector<float> values(static_cast<size_t>(PelloraManager::maximumOptions));
    for (int64_t i = 0; i < PelloraManager::maximumOptions; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(array->value(i));
    return values;
}

}  // namespace

PelloraManager::PelloraManager(std::shared_ptr<platform::ml::MLModel> model) : model_(std::move(model)) {
    if (!model_) throw PelloraError::invalidModel("No model");
    validateModel(*model_);
}

void PelloraManager::validateModel(const platform::ml::MLModel& model) {
    const auto& description = model.modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const std::pair<const char*, const std::vector<int64_t>*> expected[] = {
        {"context_ids", &contextShape}, {"option_ids", &optionShape}, {"option_mask", &maskShape}};
    // Inputs must be exactly these three names: same count and each one present. A renamed input
    // therefore reports "Unexpected input names" before any shape is looked at.
    bool sameNames = inputs.size() == std::size(expected);
    for (const auto& [name, shape] : expected)
        sameNames = sameNames && inputs.contains(name);
    if (!sameNames) throw PelloraError::invalidModel("Unexpected input names");
    for (const auto& [name, shape] : expected) {
        if (!matches(inputs.at(name), MLMultiArrayDataType::int32, *shape))
            throw PelloraError::invalidModel(std::string("Unexpected shape or type for ") + name);
    }
    // Outputs are only looked up by name, so a model may expose extra outputs beyond these two.
    for (const char* name : {"logits", "probabilities"}) {
        const auto found = description.outputDescriptionsByName.find(name);
        if (found == description.outputDescriptionsByName.end() ||
            !matches(found->second, MLMultiArrayDataType::float32, outputShape))
            throw PelloraError::invalidModel(std::string("Unexpected shape or type for ") + name);
    }
}

fs::path PelloraManager::defaultCacheDirectory() {
    fs::path base;
    // When the application-support folder cannot be determined, a system_error sends the cache
    // under the temporary directory instead.
    try {
        base = platform::sys::applicationSupportDirectory();
    } catch (const std::system_error&) {
        base = platform::sys::temporaryDirectory();
    }
    return base / "Tessaphone" / "Models";
}

std::unique_ptr<PelloraManager> PelloraManager::load(const std::optional<fs::path>& cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler,
                                                     const DownloadContext& context) {
    const fs::path root = cacheDirectory ? *cacheDirectory : defaultCacheDirectory();
    const std::string bundle(ModelNames::Pellora::modelFile);
    const auto models = ModelHub::loadModels(Repo::pellora, {bundle}, root, computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler, context);
    const auto found = models.find(bundle);
    // A bundle that is absent from the returned map, or present with a null model, is refused here
    // instead of reaching the constructor.
    if (found == models.end() || !found->second)
        throw PelloraError::invalidModel("Downloaded model is missing " + bundle);
    return std::make_unique<PelloraManager>(found->second);
}

std::unique_ptr<PelloraManager> PelloraManager::load(const platform::net::URL& from,
                                                     platform::ml::MLComputeUnits computeUnits) {
    // Only file URLs are accepted; the extension comparison below is exact, so ".MLPACKAGE" is
    // refused.
    if (from.scheme() != "file") throw PelloraError::invalidModel("A local file URL is required");
    const fs::path path = from.path();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const std::string extension = path.extension().string();
    std::shared_ptr<platform::ml::MLModel> model;
    if (extension == ".mlpackage") {
        const auto package = PelloraPackage::prepare(path);
        // Its destructor runs when this block ends, after the compiled model is loaded or while an
        // exception leaves, and removes the temporary copy. A package used in place has no folder
        // here, so nothing is removed.
        struct RemoveOnExit {
            std::optional<fs::path> folder;
            ~RemoveOnExit() {
                std::error_code ignored;
                if (folder) fs::remove_all(*folder, ignored);
            }
        } removal{package.temporaryDirectory};
        model = loadCompilingPackage(package.url, configuration, "tessaphone-pellora-");
    } else if (extension == ".mlmodelc") {
        // A compiled model folder is loaded as is, with no package preparation or temporary files.
        model = platform::ml::MLModel::load(path, configuration);
    } else {
        throw PelloraError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    }
    return std::make_unique<PelloraManager>(std::move(model));
}

PelloraResult PelloraManager::score(const std::string& context, const std::vector<std::string>& options,
                                    const platform::concurrency::CancellationToken& token) {
    // Concurrent calls queue here, and the cancellation check happens only after the lock is
    // taken, so a call cancelled while waiting still throws before encoding.
    std::lock_guard lock(mutex_);
    token.throwIfCancelled();
    // Encoding throws emptyContext, invalidOptionCount or emptyOption before the model is touched,
    // and it also bounds options.size() to 2..32 for the steps below.
    const PelloraInput input(context, options);
    const platform::ml::MLDictionaryFeatureProvider features(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"context_ids", makeArray(input.contextIds, contextShape)},
        {"option_ids", makeArray(input.optionIds, optionShape)},
        {"option_mask", makeArray(input.optionMask, maskShape)}});
    const auto prediction = model_->prediction(features);
    const auto logits = readOutput("logits", *prediction);
    const auto probabilities = readOutput("probabilities", *prediction);
    // Uses the caller's option count, so only the first options.size() slots are treated as live.
    PelloraOutput output(logits, probabilities, static_cast<int64_t>(options.size()));

    PelloraResult result;
    result.selectedIndex = output.selectedIndex;
    // selectedIndex comes from a vector of options.size() probabilities, so it is always a valid
    // position in options.
    result.selectedOption = options.at(static_cast<size_t>(output.selectedIndex));
    result.probabilities = std::move(output.probabilities);
    result.rawProbabilities = std::move(output.rawProbabilities);
    result.logits = std::move(output.logits);
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

}  // namespace tessaphone
