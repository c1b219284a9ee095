/*
 * Locates, downloads and loads the SenseVoice model set. The download path, `modelsExist` and
 * `downloadAndLoad` all take their required-file list from `requiredFiles`, keyed by the
 * precision's raw value, so they agree on which files belong to one precision. `load` builds each
 * model with a default configuration for its compute units and then parses the vocabulary.
 * `downloadAndLoad` passes `load` to `ModelHub::loadWithRecovery` as a callback, so the same
 * routine serves both the first load and the one after a fresh download.
 */
#include "toolkit/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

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

namespace {

// A function-local static, built on first use and shared by `download` and `load`.
const AppLogger& logger() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

// The precision's raw value chooses which encoder files are required; the same string is also
// passed as the variant when downloading.
std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision) {
    return ModelNames::SenseVoice::requiredModels(std::string(rawValue(precision)));
}

// An empty result from `loadBundleOrPackage` becomes processingFailed naming the model, so a null
// model never reaches the manager.
std::shared_ptr<MLModel> loadModel(const fs::path& folder, const std::string& name, MLComputeUnits units) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
    if (auto model = loadBundleOrPackage(folder, name, configuration, "tessaphone-sensevoice-")) return model;
    throw ASRError::processingFailed("SenseVoice model not found: " + name);
}

}  // namespace

fs::path SenseVoiceModels::defaultDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler,
                                                   const DownloadContext& context) {
    // The load callback below captures this local by reference; it stays alive until
    // `loadWithRecovery` returns.
    const auto folder = defaultDirectory();
    // The models root is passed as the download location, while the callback loads from
    // `defaultDirectory`, which is that root plus the repository's folder name.
    return ModelHub::loadWithRecovery(
        Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(), requiredFiles(precision),
        std::string(rawValue(precision)), DownloadConfig::defaultConfig(), progressHandler,
        [&] { return load(folder, precision); }, context);
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const ProgressHandler& progressHandler, const DownloadContext& context) {
    ModelFolderDownload source(Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(),
                               "SenseVoice");
    // Set before `run`, with the same string `requiredFiles` uses for this precision.
    source.variant = std::string(rawValue(precision));
    return source.run(force, requiredFiles(precision), progressHandler, context, logger());
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    // True exactly when `incompleteFiles` finds nothing missing or partial among the precision's
    // required files.
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels models;
    // The preprocessor always runs on the CPU; only the encoder's compute units depend on the
    // precision.
    models.preprocessor = loadModel(folder, std::string(ModelNames::SenseVoice::preprocessor), MLComputeUnits::cpuOnly);
    models.encoder = loadModel(folder, encoderModelName(precision), encoderComputeUnits(precision));
    // The vocabulary is read last, so a failure here discards the two models already loaded.
    models.vocabulary = readVocabulary(folder / ModelNames::SenseVoice::vocabularyFile);
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

TokenVocabulary SenseVoiceModels::readVocabulary(const fs::path& file) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is neither array
    // nor object and so ends at the final throw rather than as a parse exception.
    const auto document = nlohmann::json::parse(readVocabularyFile(file), nullptr, false);
    // Built once so every failure point throws the same error.
    const auto failure = [] { return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)"); };
    TokenVocabulary vocabulary;
    if (document.is_array()) {
        // In the array form the position is the id, e.g. ["x","y"] gives 0→"x" and 1→"y". Any
        // non-string element aborts the whole read.
        for (size_t id = 0; id < document.size(); ++id) {
            if (!document[id].is_string()) throw failure();
            vocabulary[static_cast<int64_t>(id)] = document[id].get<std::string>();
        }
        return vocabulary;
    }
    if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            if (!value.is_string()) throw failure();
            int64_t id = 0;
            // `from_chars` must consume the whole key: "12" gives 12, while "1e3", an empty key or
            // an out-of-range number is skipped silently. A non-string value was already rejected
            // above, even under a key that would be skipped.
            const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
            if (error != std::errc() || end != key.data() + key.size()) continue;
            vocabulary[id] = value.get<std::string>();
        }
        return vocabulary;
    }
    // A number, string, null or discarded parse all end here.
    throw failure();
}

}  // namespace tessaphone
