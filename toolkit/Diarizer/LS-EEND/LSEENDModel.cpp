/*
 * Wraps one compiled LS-EEND model. The constructor loads it and reads the "config" JSON from its
 * creator-defined metadata. It then validates the sizes and checks them against the shapes the
 * model declares, before any arrays are sized from them. `predict` runs one step under the model's
 * mutex and copies out the probability rows after the warm-up frames. `loadFromHuggingFace`
 * resolves the bundle's path in a cache folder, downloads it when absent, then builds the model.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/ModelFeatureShapes.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    // Function-local static, constructed on the first log call.
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

}  // namespace

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // Load failures propagate as the platform's error before any metadata is read.
    model_ = platform::ml::MLModel::load(modelURL, configuration);
    const auto& creatorDefined = model_->modelDescription().metadata.creatorDefined;
    const auto config = creatorDefined.find("config");
    if (config == creatorDefined.end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    // Parsing, `validate` and the shape check must run in this order. The shape check builds
    // products from the fields, which `validate` has already proven to fit.
    metadata_ = LSEENDMetadata::fromJSONText(config->second);
    metadata_.validate();
    requireModelTakesMetadata();
}

void LSEENDModel::requireModelTakesMetadata() const {
    // The input, the state and the output arrays are sized from the metadata: each must be one the
    // model takes (or gives) before anything is allocated. Features the model does not declare are
    // not checked.
    const auto& m = metadata_;
    const int64_t head = m.headDim();
    // The six state shapes match those `LSEENDState` allocates. "features", "valid_mask" and
    // "probs" cover the input and output.
    const std::pair<const char*, std::vector<int64_t>> features[] = {
        {"features", {1, m.melFrames(), m.nMels}},
        {"valid_mask", {m.chunkSize}},
        {"enc_kv", {m.encNLayers, 1, m.nHeads, head, head}},
        {"enc_scale", {m.encNLayers, 1}},
        {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
        {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
        {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, head, head}},
        {"dec_scale", {m.decNLayers, 1}},
        {"probs", {1, m.chunkSize, m.maxSpeakers}},
    };
    for (const auto& [name, shape] : features) {
        const auto declared = ModelFeatureShapes::declared(*model_, name);
        // A feature the model does not declare gives nullopt and is accepted unchecked.
        if (declared && !declared->allowsShape(shape)) {
            throw LSEENDError::initializationFailed("Unusable LS-EEND model metadata: it gives " + std::string(name) +
                                                    " the shape " + platform::ml::formatShape(shape) +
                                                    ", which the model does not take (" +
                                                    declared->allowedShapesDescription() + ")");
        }
    }
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    // The lock serialises every use of the shared model, so several inputs can step through one
    // model from different threads.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    const int64_t warmup = input.warmupFrames();
    // E.g. chunkSize 10 with 3 warm-up frames leaves 7 rows, giving 7 × maxSpeakers floats.
    const int64_t valid = metadata_.chunkSize - warmup;
    const int64_t speakers = metadata_.maxSpeakers;
    // The prediction has already run, so even when this returns empty the input's state arrays
    // hold the new step.
    if (valid < 1 || speakers < 1) return {};
    const auto& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    // The copy below moves `speakers` contiguous floats per row, which needs an innermost stride
    // of 1.
    if (strides.empty() || strides.back() != 1) {
        std::string text = "[";
        for (size_t i = 0; i < strides.size(); ++i)
            text += (i > 0 ? ", " : "") + std::to_string(strides[i]);
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " + text +
                                           "].");
    }
    // Example: probs [1, 10, 4] with strides [40, 4, 1] gives rowStride 4. Padded strides [160,
    // 16, 1] give 16, and only 4 of every 16 floats are copied. A one-dimensional output falls
    // back to `speakers`, and the batch index is taken as 0.
    const int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
    const auto* data = static_cast<const float*>(probs.dataPointer());
    std::vector<float> result(static_cast<size_t>(valid * speakers));
    for (int64_t r = 0; r < valid; ++r) {
        // Rows are read starting after the warm-up frames, at warmup + r.
        const float* row = data + (warmup + r) * rowStride;
        std::copy(row, row + speakers, result.begin() + r * speakers);
    }
    return result;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              const ProgressHandler& progressHandler,
                                                              const DownloadContext& context) {
    // `create_directories` succeeds quietly when the folder already exists.
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    fs::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path localFolder = base / folderName(repo);
    const auto sub = subPath(repo);
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    // The bundle lives at base / repo folder / [sub path /] file name. The same relative path is
    // handed to the hub.
    const std::string relativePath = sub ? *sub + "/" + fileName : fileName;
    const fs::path modelURL = localFolder / relativePath;
    // Only the bundle path's existence is checked. If it exists, nothing is downloaded.
    if (!fs::exists(modelURL)) {
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath +
                      "\xE2\x80\xA6");
        ModelHub::download(repo, relativePath, localFolder, DownloadConfig::defaultConfig(), progressHandler, {},
                           std::nullopt, context);
        // A download that returned without error but left no bundle at the expected path is still
        // refused here.
        if (!fs::exists(modelURL))
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() + ". " + "Expected HF path: " + relativePath);
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

}  // namespace tessaphone
