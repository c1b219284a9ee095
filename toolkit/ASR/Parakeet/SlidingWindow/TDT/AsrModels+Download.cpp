/*
 * Downloads, checks and loads Parakeet transducer bundles through the model hub. download resolves
 * the target folder, insists it is the version's repository folder, and fetches each component
 * separately into that folder's parent. The vocabulary is then fetched directly if the hub left it
 * out. modelsExist and isModelValid inspect a folder: the first by file presence, the second by
 * loading every component on the CPU. The load helpers pick a folder, version and precision and
 * forward to load, which lives alongside the name helpers.
 */
#include <algorithm>

#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/Environment.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

// One hub fetch: the bundle file name and the compute units the hub loads it with.
struct DownloadSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// For tdtCtc110m the preprocessor also encodes, so there is no encoder entry and the preprocessor
// gets the Neural Engine. Split releases keep the preprocessor CPU-only and fetch the
// precision-specific encoder as a separate bundle.
std::vector<DownloadSpec> downloadSpecs(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const std::string preprocessor(ModelNames::ASR::preprocessorFile);
    if (hasFusedEncoder(version)) {
        return {{preprocessor, MLComputeUnits::cpuAndNeuralEngine},
                {AsrModels::decoderFileName(version), MLComputeUnits::cpuAndNeuralEngine},
                {AsrModels::jointFileName(version), MLComputeUnits::cpuAndNeuralEngine}};
    }
    return {{preprocessor, MLComputeUnits::cpuOnly},
            {AsrModels::encoderFileName(version, precision), MLComputeUnits::cpuAndNeuralEngine},
            {AsrModels::decoderFileName(version), MLComputeUnits::cpuAndNeuralEngine},
            {AsrModels::jointFileName(version), MLComputeUnits::cpuAndNeuralEngine}};
}

// Errors from the filesystem query count as absent, so an unreadable path reads the same as a
// missing one.
bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision,
                             const ProgressHandler& progressHandler, const DownloadContext& context) {
    // Runs before any filesystem work, so an unsupported version throws without touching the
    // target.
    checkPlatformSupport(version);
    const fs::path target = to ? *to : defaultCacheDirectory(version);
    // Throws downloadFailed unless target is the version's repository folder, which keeps the
    // models root itself from being used as the target.
    requireRepositoryFolder(target, version, true);
    logger().info("Downloading ASR models to: " + target.string());
    // The hub writes each repository under parent / folder name, so it is given the parent of the
    // repository folder.
    const fs::path parent = repoPath(target, version).parent_path();

    // Captures by reference, so running it later through ModelPresence uses the same version,
    // precision, handler and context as the direct call.
    const auto fetch = [&] {
        const auto variant = hubVariant(version, encoderPrecision);
        for (const auto& model : downloadSpecs(version, encoderPrecision)) {
            // The hub's load applies the first-load recovery: one purge and fetch after an ordinary failure.
            ModelHub::loadModels(repo(version), {model.fileName}, parent, model.computeUnits, variant,
                                 DownloadConfig{}, progressHandler, context);
        }
        ensureVocabularyDownloaded(version, encoderPrecision, target, context);
    };
    // The required bundle names plus the vocabulary file make the set handed to ModelPresence for
    // the already-present case.
    std::set<std::string> names = getRequiredModels(version, encoderPrecision);
    names.insert(vocabularyFileName(version));
    if (force) {
        // force deletes the whole target first, so the fetch below starts from an empty folder
        // even when files were present.
        if (pathExists(target)) fs::remove_all(target);
    } else if (modelsExist(target, version, encoderPrecision)) {
        // When everything already exists, this path returns here without calling fetch itself. The
        // presence set and the fetch closure are handed to ModelPresence::refresh instead.
        ModelPresence::of(repoPath(target, version), names).refresh(repoPath(target, version), fetch);
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    // Reached when force is set or when any required file or the vocabulary is missing.
    fetch();
    logger().info("Successfully downloaded ASR models");
    return target;
}

// Skips the hub's bundle loader and fetches the single vocabulary file by URL. The URL is resolved
// from the repository's remote path and mapped revision, with the repository's subfolder prefixed
// when it has one.
void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision,
                                           const fs::path& targetDir, const DownloadContext& context) {
    const std::string fileName = vocabularyFileName(version);
    const fs::path vocabularyPath = repoPath(targetDir, version) / fileName;
    if (pathExists(vocabularyPath)) return;
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const Repo repository = repo(version);
    const std::string revisionName = ModelRegistry::mapRevision(remotePath(repository), revision(repository));
    const auto folder = subPath(repository);
    const auto url = ModelRegistry::resolveModel(remotePath(repository),
                                                 folder ? *folder + "/" + fileName : fileName, revisionName);
    const std::string bytes = ModelHub::fetchFile(url, fileName, 4, 1.0, context);
    // The repository folder may not exist yet if the model fetch did not create it, so the parent
    // is created before the atomic write.
    fs::create_directories(vocabularyPath.parent_path());
    platform::sys::writeFileAtomically(vocabularyPath, bytes);
    // Integer division rounds down, so a 2500-byte file is logged as 2 KB.
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

// True only when every required bundle and the vocabulary sit in the repository folder. It checks
// presence only; whether the files load is tested by isModelValid.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = repoPath(directory, version);
    for (const auto& name : getRequiredModels(version, encoderPrecision))
        if (!pathExists(folder / name)) return false;
    return pathExists(folder / vocabularyFileName(version));
}

// Guesses the version from the lowercased path: the first candidate whose repository folder name
// appears anywhere in it wins. If none matches, the folder is checked as v3. The int8 file names
// are always used, so a folder holding only another precision's encoder reports false.
bool AsrModels::modelsExist(const fs::path& directory) {
    const std::string path = platform::text::lowercased(directory.string());
    using enum AsrModelVersion;
    AsrModelVersion version = v3;
    for (AsrModelVersion candidate :
         {tdtCtc110m, v2, v3, redux, ultra, kestrom2, fennic3Clean, fennic3, tdtJa}) {
        // The repository folder names tell the versions apart ("fennic-3.0-clean" before "fennic-3.0").
        const std::string marker = platform::text::lowercased(folderName(repo(candidate)));
        if (path.find(marker) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(directory, version, ParakeetEncoderPrecision::int8);
}

// Checks only the default cache folder, never a custom one. It loads each component CPU-only in
// the order preprocessor, encoder (split releases only), decoder, joint, and returns false at the
// first load that throws.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path repositoryFolder = repoPath(folder, version);
    std::vector<std::pair<std::string, std::string>> models = {
        {"Preprocessor", std::string(ModelNames::ASR::preprocessorFile)}};
    if (!hasFusedEncoder(version)) models.emplace_back("Encoder", encoderFileName(version, encoderPrecision));
    models.emplace_back("Decoder", decoderFileName(version));
    models.emplace_back("Joint", jointFileName(version));
    for (const auto& [label, fileName] : models) {
        try {
            MLModelConfiguration configuration;
            configuration.computeUnits = MLComputeUnits::cpuOnly;
            platform::ml::MLModel::load(repositoryFolder / fileName, configuration);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " + describe(std::current_exception()));
            return false;
        }
    }
    return true;
}

// Always loads v3 int8, from the given folder or the parakeetV3 default models directory. The hub
// loader inside load does any fetching that is needed.
AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler,
                                          const DownloadContext& context) {
    const fs::path folder =
        directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3);
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, context);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration,
                                   AsrModelVersion version, std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler, const DownloadContext& context) {
    // The precision is fixed to int8 here, whatever precision was downloaded earlier.
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, context);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler, const DownloadContext& context) {
    // download never forces, so existing files are kept and the returned folder is the one load
    // then reads with the same precision.
    const fs::path folder = download(to, false, version, encoderPrecision, progressHandler, context);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler,
                context);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    // Uses CPU-only whenever the CI environment variable is found, and the CPU plus Neural Engine
    // otherwise.
    configuration.computeUnits =
        platform::sys::environmentValue("CI") ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

}  // namespace tessaphone
