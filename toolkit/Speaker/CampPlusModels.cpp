/*
 * Finds, downloads and loads the two CAM++ models. download fetches the required models through
 * ModelFolderDownload and returns the folder, which load then reads into a preprocessor and an
 * embedding model. downloadAndLoad chains the two with force off. modelsExist checks a folder for
 * incomplete required files without loading anything.
 */
#include "toolkit/Speaker/CampPlusModels.hpp"

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelFolderDownload.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

const AppLogger& logger() {
    // A function-local static, so download and load share one logger, created on first use.
    static const AppLogger instance("CampPlusModels");
    return instance;
}

}  // namespace

fs::path CampPlusModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::campPlus);
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
    // A folder counts as complete only when the cache reports none of the required models as
    // incomplete.
    return ModelCache::incompleteFiles(folder, ModelNames::CampPlus::requiredModels()).empty();
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler, const DownloadContext& context) {
    ModelFolderDownload source(Repo::campPlus, MLModelConfigurationUtils::defaultModelsDirectory(), "CAM++");
    // The download logs no success line of its own; load logs once both models are loaded.
    source.logsSuccess = false;
    return source.run(force, ModelNames::CampPlus::requiredModels(), progressHandler, context, logger());
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    platform::ml::MLModelConfiguration cpu;
    // The preprocessor runs on the CPU only, while the embedding model may also use the GPU; each
    // gets its own configuration.
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    auto preprocessor = loadModel(std::string(ModelNames::CampPlus::preprocessor), folder, cpu);
    platform::ml::MLModelConfiguration gpu;
    gpu.computeUnits = MLComputeUnits::cpuAndGPU;
    auto model = loadModel(std::string(ModelNames::CampPlus::model), folder, gpu);
    logger().info("Loaded CAM++ speaker-embedding models");
    return {std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler, const DownloadContext& context) {
    // Passes force = false to download.
    return load(download(false, progressHandler, context));
}

std::shared_ptr<MLModel> CampPlusModels::loadModel(const std::string& name, const fs::path& folder,
                                                   const platform::ml::MLModelConfiguration& configuration) {
    // A null result from the bundle-or-package lookup is reported as processingFailed, with the
    // model's name in the message.
    if (auto model = loadBundleOrPackage(folder, name, configuration, "tessaphone-campplus-")) return model;
    throw ASRError::processingFailed("CAM++ model not found: " + name);
}

}  // namespace tessaphone
