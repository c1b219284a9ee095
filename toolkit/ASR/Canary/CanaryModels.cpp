/*
 * Finds, downloads and loads the Canary preprocessor, encoder, decoder and projection models, plus
 * the tokenizer vocabulary, for one precision. download runs a ModelFolderDownload of the canary
 * repository under modelsRoot with the precision as variant, and returns the folder that load then
 * reads. downloadAndLoad chains the two steps. modelsExist checks the same required names on disk
 * without loading anything.
 */
#include "toolkit/ASR/Canary/CanaryModels.hpp"

#include <system_error>

#include "platform/sys/StandardPaths.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelFolderDownload.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    // Built on first use and shared by download and load.
    static const AppLogger instance("CanaryModels");
    return instance;
}

std::string suffix(CanaryPrecision precision) {
    // int4 and int8 select suffixed encoder and decoder names; fp16, like any value outside the
    // enum, uses the plain names.
    switch (precision) {
        case CanaryPrecision::int4:
            return "Int4";
        case CanaryPrecision::int8:
            return "Int8";
        case CanaryPrecision::fp16:
            break;
    }
    return "";
}

std::shared_ptr<MLModel> loadModel(const std::string& name, const fs::path& folder,
                                   const MLModelConfiguration& configuration) {
    // A null result becomes an ASRError naming the missing model.
    if (auto model = loadBundleOrPackage(folder, name, configuration, "tessaphone-canary-")) return model;
    throw ASRError::processingFailed("Canary model not found: " + name);
}

}  // namespace

fs::path CanaryModels::modelsRoot() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory();
    } catch (const std::system_error&) {
        return platform::sys::temporaryDirectory() / "Tessaphone" / "Models";
    }
}

fs::path CanaryModels::defaultDirectory() { return modelsRoot() / folderName(Repo::canary1bV2); }

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler,
                                const DownloadContext& context) {
    ModelFolderDownload source(Repo::canary1bV2, modelsRoot(), "Canary");
    source.variant = std::string(rawValue(precision));
    source.downloadingDetail = " (" + std::string(rawValue(precision)) + ")";
    // The completeness mode is existence, and the required list depends on the precision, so each
    // precision has its own set of expected files.
    source.completeness = ModelPresence::Completeness::existence;
    return source.run(force, ModelNames::Canary::requiredModels(precision), progressHandler, context, logger());
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                           const DownloadContext& context) {
    return load(download(precision, false, progressHandler, context), precision);
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
    using MLModelConfigurationUtils::defaultConfiguration;
    const auto cpu = defaultConfiguration(MLComputeUnits::cpuOnly);
    // The int8 encoder and decoder run on the CPU only. Other precisions may also use the Neural
    // Engine, as the projection always may, while the preprocessor stays on the CPU.
    const auto encoderDecoder = defaultConfiguration(precision == CanaryPrecision::int8
                                                         ? MLComputeUnits::cpuOnly
                                                         : MLComputeUnits::cpuAndNeuralEngine);
    const auto projection = defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    CanaryModels models;
    // Models load in this order; the first missing one throws, and no CanaryModels is returned.
    models.preprocessor = loadModel(std::string(ModelNames::Canary::preprocessor), folder, cpu);
    models.encoder = loadModel(std::string(ModelNames::Canary::encoder) + suffix(precision), folder, encoderDecoder);
    models.decoder = loadModel(std::string(ModelNames::Canary::decoder) + suffix(precision), folder, encoderDecoder);
    models.projection = loadModel(std::string(ModelNames::Canary::projection), folder, projection);
    // The vocabulary file is read from the same folder as the models.
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::Canary::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
    // The error_code overload of exists makes a filesystem error count as a missing file instead
    // of throwing.
    std::error_code error;
    for (const auto& name : ModelNames::Canary::requiredModels(precision)) {
        if (!fs::exists(folder / name, error)) return false;
    }
    return true;
}

}  // namespace tessaphone
