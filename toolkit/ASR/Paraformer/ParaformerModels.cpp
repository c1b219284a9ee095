/*
 * Locates, downloads and loads the Paraformer model set for a chosen precision. `requiredFiles`
 * decides which file names make a complete folder, and `modelsExist`, `download` and
 * `downloadAndLoad` all use it. `load` opens each model with its compute configuration and then
 * parses the vocabulary. `downloadAndLoad` hands `load` to `ModelHub::loadWithRecovery` as the
 * step to run once the files are present.
 */
#include "toolkit/ASR/Paraformer/ParaformerModels.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "toolkit/ASR/Canary/CanaryModels.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelFolderDownload.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
namespace Names = ModelNames::ParaformerZh;

namespace {

const AppLogger& logger() {
    // A function-local static, built on first use and shared by every logging call in this file.
    static const AppLogger instance("ParaformerModels");
    return instance;
}

std::shared_ptr<MLModel> loadModel(std::string_view name, const fs::path& folder,
                                   const MLModelConfiguration& configuration) {
    // A null result means neither a bundle nor a package was found, and it becomes an error naming
    // the model.
    if (auto model = loadBundleOrPackage(folder, name, configuration, "tessaphone-paraformer-")) return model;
    throw ASRError::processingFailed("Paraformer model not found: " + std::string(name));
}

TokenVocabulary loadVocabulary(const fs::path& folder) {
    const auto file = folder / Names::vocabularyFile;
    // Parsing without exceptions turns malformed JSON into a discarded value. Malformed JSON and a
    // document of the wrong form then reach the same error below.
    const auto document = nlohmann::json::parse(readVocabularyFile(file), nullptr, false);
    auto vocabulary = document.is_discarded() ? std::nullopt : vocabularyFromJSON(document);
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

}  // namespace

fs::path ParaformerModels::defaultDirectory() {
    return CanaryModels::modelsRoot() / folderName(Repo::paraformerLargeZh);
}

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    // Precision changes only the encoder and decoder file names; the preprocessor, weight model
    // and vocabulary files are shared.
    const bool int8 = precision == ParaformerPrecision::int8;
    return {std::string(Names::preprocessorFile), std::string(int8 ? Names::encoderInt8File : Names::encoderFile),
            std::string(Names::cifAlphasFile), std::string(int8 ? Names::decoderInt8File : Names::decoderFile),
            std::string(Names::vocabularyFile)};
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    // The folder counts as usable only when `incompleteFiles` reports none of the five names.
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler,
                                    const DownloadContext& context) {
    ModelFolderDownload source(Repo::paraformerLargeZh, CanaryModels::modelsRoot(), "Paraformer");
    return source.run(force, requiredFiles(precision), progressHandler, context, logger());
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    using MLModelConfigurationUtils::defaultConfiguration;
    // The preprocessor runs on CPU only, while the other three models may use the Neural Engine.
    const auto cpu = defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto neural = defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    const bool int8 = precision == ParaformerPrecision::int8;
    ParaformerModels models;
    models.preprocessor = loadModel(Names::preprocessor, folder, cpu);
    models.encoder = loadModel(int8 ? Names::encoderInt8 : Names::encoder, folder, neural);
    models.cifAlphas = loadModel(Names::cifAlphas, folder, neural);
    models.decoder = loadModel(int8 ? Names::decoderInt8 : Names::decoder, folder, neural);
    // Read last, so a missing model throws before the vocabulary file is touched.
    models.vocabulary = loadVocabulary(folder);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const ProgressHandler& progressHandler,
                                                   const DownloadContext& context) {
    // Computed once and captured by reference; each call the hub makes to the lambda loads from
    // this same folder.
    const auto folder = defaultDirectory();
    return ModelHub::loadWithRecovery(
        Repo::paraformerLargeZh, CanaryModels::modelsRoot(), requiredFiles(precision),
        std::nullopt, DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); },
        context);
}

}  // namespace tessaphone
