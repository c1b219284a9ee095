/*
 * Finds, downloads and loads the two FSMN voice-activity models. download resolves the models root
 * and lets ModelFolderDownload fetch the required model names into the repository folder. load
 * then reads the preprocessor on CPU only and the scorer on CPU and Neural Engine, through
 * loadModel, which throws when neither form of a model is present. modelsExist checks each
 * compiled bundle for leftovers of a partial download.
 */
#include "toolkit/VAD/Fsmn/FsmnVadModels.hpp"

#include <system_error>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelFolderDownload.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// A function-local static logger, created on first use and shared by all calls in this file.
const AppLogger& logger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

}  // namespace

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler,
                                             const std::optional<fs::path>& modelsRoot,
                                             const DownloadContext& context) {
    return load(download(false, progressHandler, modelsRoot, context));
}

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler,
                                 const std::optional<fs::path>& modelsRoot, const DownloadContext& context) {
    // A caller-given root takes precedence; otherwise the toolkit's default models directory is
    // used.
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    ModelFolderDownload source(Repo::fsmnVad, root, "FSMN-VAD");
    source.logsSuccess = false;
    // The required model list passed here determines which files run checks and fetches.
    return source.run(force, ModelNames::FsmnVad::requiredModels(), progressHandler, context, logger());
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    // The two models get different compute units, so each needs its own configuration.
    const auto preprocessorConfiguration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto scorerConfiguration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    FsmnVadModels models;
    models.preprocessor = loadModel(std::string(ModelNames::FsmnVad::preprocessor), folder, preprocessorConfiguration);
    models.scorer = loadModel(std::string(ModelNames::FsmnVad::scorer), folder, scorerConfiguration);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    // A folder left by an interrupted download holds the bundle names but not whole bundles.
    for (const auto& name : {ModelNames::FsmnVad::preprocessorFile, ModelNames::FsmnVad::scorerFile}) {
        // Each bundle is checked on its own, and the first incomplete one makes the folder count
        // as missing.
        if (!ModelCache::incompleteFiles(folder, {std::string(name)}).empty()) return false;
    }
    return true;
}

std::shared_ptr<platform::ml::MLModel> FsmnVadModels::loadModel(const std::string& name, const fs::path& folder,
                                                                const platform::ml::MLModelConfiguration& configuration) {
    // A null result from loadBundleOrPackage, meaning neither form was found, becomes the
    // not-found error; any exception it throws propagates unchanged.
    if (auto model = loadBundleOrPackage(folder, name, configuration, "tessaphone-fsmn-")) return model;
    throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
}

}  // namespace tessaphone
