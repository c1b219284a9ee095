#include "toolkit/Speaker/CampPlusModels.hpp"

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

}  // namespace

fs::path CampPlusModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::campPlus);
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
    return ModelCache::incompleteFiles(folder, ModelNames::CampPlus::requiredModels()).empty();
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler, const DownloadContext& context) {
    const fs::path folder = modelFolder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                       DownloadConfig{}, progressHandler, std::nullopt, context);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    auto preprocessor = loadModel(std::string(ModelNames::CampPlus::preprocessor), folder, cpu);
    platform::ml::MLModelConfiguration gpu;
    gpu.computeUnits = MLComputeUnits::cpuAndGPU;
    auto model = loadModel(std::string(ModelNames::CampPlus::model), folder, gpu);
    logger().info("Loaded CAM++ speaker-embedding models");
    return {std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler, const DownloadContext& context) {
    return load(download(false, progressHandler, context));
}

std::shared_ptr<MLModel> CampPlusModels::loadModel(const std::string& name, const fs::path& folder,
                                                   const platform::ml::MLModelConfiguration& configuration) {
    std::error_code error;
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled, error)) return MLModel::load(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (!fs::exists(package, error)) throw ASRError::processingFailed("CAM++ model not found: " + name);
    return loadCompilingPackage(package, configuration, "tessaphone-campplus-");
}

}  // namespace tessaphone
