#include "toolkit/VAD/Fsmn/FsmnVadModels.hpp"

#include <system_error>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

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
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / folderName(Repo::fsmnVad);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, context);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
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
        if (!ModelCache::incompleteFiles(folder, {std::string(name)}).empty()) return false;
    }
    return true;
}

std::shared_ptr<platform::ml::MLModel> FsmnVadModels::loadModel(const std::string& name, const fs::path& folder,
                                                                const platform::ml::MLModelConfiguration& configuration) {
    std::error_code error;
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled, error)) return platform::ml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (fs::exists(package, error)) return loadCompilingPackage(package, configuration, "tessaphone-fsmn-");
    throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
}

}  // namespace tessaphone
