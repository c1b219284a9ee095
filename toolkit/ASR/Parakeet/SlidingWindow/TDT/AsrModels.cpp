/*
 * Resolves file names, required-file sets and repository paths per version, and loads the
 * components into an AsrModels value. load goes through the model hub, which may fetch. It
 * validates the repository folder, loads the preprocessor and, for split releases, the encoder
 * with its ladder. Then come the decoder, the joint, an optional CTC head for tdtCtc110m and the
 * vocabulary. loadLocal reads the same components straight from one folder without the hub. It
 * also demands that the vocabulary cover every id below the blank.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/RepositoryFolder.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

/// Whether the runtime runs the compressed-encoder operations that the newer releases need. Ours
/// does; the check stays so the refusal has one place should a runtime lack them.
constexpr bool runtimeSupportsCompressedEncoders = true;

// A missing configuration falls back to the shared default configuration.
MLModelConfiguration resolvedConfiguration(const std::optional<MLModelConfiguration>& configuration) {
    return configuration ? *configuration : MLModelConfigurationUtils::defaultConfiguration();
}

std::string unitsName(MLComputeUnits units) {
    // A raw value that maps back to a known case prints that case's name; any other prints as
    // "unknown(<raw>)".
    if (platform::fromRawValue<MLComputeUnits>(platform::ml::rawValue(units)))
        return std::string(platform::ml::caseName(units));
    return "unknown(" + std::to_string(platform::ml::rawValue(units)) + ")";
}

}  // namespace

/// The hub stores a version's files under the parent folder + the repository's folder name, so a
/// folder of another name (typically the models root itself) would send them somewhere the caller
/// did not name.
void AsrModels::requireRepositoryFolder(const fs::path& directory, AsrModelVersion version,
                                        bool downloading) {
    if (RepositoryFolder::isRepositoryFolder(directory, repo(version))) return;
    const std::string expected = folderName(repo(version));
    const std::string message =
        "The folder " + directory.string() + " is not the " + std::string(caseName(version)) +
        " model folder: pass the models root followed by \"" + expected +
        "\" (the folder name the model hub stores these files under), not the models root";
    // The same check guards both download and load; downloading picks which error kind is thrown.
    if (downloading) throw AsrModelsError::downloadFailed(message);
    throw AsrModelsError::loadingFailed(message);
}

const std::set<std::string>& AsrModels::requiredModelNames() {
    return ModelNames::ASR::requiredModels();
}

std::string AsrModels::encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    // Only v3 ships one encoder per precision; every other release uses the single shared encoder
    // file name.
    if (version == AsrModelVersion::v3) return std::string(tessaphone::encoderFileName(encoderPrecision));
    return std::string(ModelNames::ASR::encoderFile);
}

std::string AsrModels::decoderFileName(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::decoderFile
                                                         : ModelNames::ASR::decoderFile);
}

std::string AsrModels::jointFileName(AsrModelVersion version) {
    if (version == AsrModelVersion::tdtJa) return std::string(ModelNames::TDTJa::jointFile);
    // Among non-Japanese releases, v3 and its fine-tunes use the v3 joint file; v2 and tdtCtc110m
    // use the original one.
    if (isV3Family(version)) return std::string(ModelNames::ASR::jointV3File);
    return std::string(ModelNames::ASR::jointFile);
}

std::string AsrModels::vocabularyFileName(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile
                                                         : ModelNames::ASR::vocabularyFile);
}

std::optional<std::string> AsrModels::hubVariant(AsrModelVersion version,
                                                 ParakeetEncoderPrecision encoderPrecision) {
    // Only v3 has hub variants, named by the precision's raw value. Every other version loads
    // without a variant.
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(encoderPrecision));
}

std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version,
                                                   ParakeetEncoderPrecision encoderPrecision) {
    switch (version) {
        case AsrModelVersion::v2:
            return ModelNames::ASR::requiredModels();
        case AsrModelVersion::v3:
            return ModelNames::ASR::requiredModelsV3(encoderPrecision);
        case AsrModelVersion::tdtCtc110m:
            return ModelNames::ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa:
            return ModelNames::TDTJa::requiredModels();
        // The v3 fine-tunes (redux, ultra, kestrom2, fennic3, fennic3Clean) need the shared
        // preprocessor, encoder and decoder plus the v3 joint. Unlike v3, the encoder file does
        // not depend on precision.
        default:
            return {std::string(ModelNames::ASR::preprocessorFile), std::string(ModelNames::ASR::encoderFile),
                    std::string(ModelNames::ASR::decoderFile), std::string(ModelNames::ASR::jointV3File)};
    }
}

fs::path AsrModels::repoPath(const fs::path& directory, AsrModelVersion version) {
    // Joins the version's repository folder name onto RepositoryFolder::parentOf(directory). This
    // is where the hub writes that version's files.
    return RepositoryFolder::parentOf(directory) / folderName(repo(version));
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    const auto displayName = newerRuntimeDisplayName(version);
    // Only versions that have a newerRuntimeDisplayName can reach the throw, and only when
    // runtimeSupportsCompressedEncoders is false.
    if (!displayName || runtimeSupportsCompressedEncoders) return;
    throw AsrModelsError::loadingFailed(
        std::string(*displayName) +
        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
        "ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

TokenVocabulary AsrModels::parseVocabulary(const fs::path& file) {
    std::error_code error;
    // A missing file throws modelNotFound, which callers can tell apart from the loadingFailed
    // thrown for unreadable or malformed contents below.
    if (!fs::exists(file, error)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(platform::sys::readFile(file));
    } catch (const std::exception& failure) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + failure.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    auto vocabulary = vocabularyFromJSON(document);
    // Valid JSON of the wrong shape gets its own message, apart from a parse failure.
    if (!vocabulary) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                  file.string());
    return std::move(*vocabulary);
}

// Reads every file directly from directory: no hub, no fetching and no repository-folder check. A
// missing required component throws modelNotFound.
AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration config = resolvedConfiguration(configuration);
    const std::string encoderFile = encoderFileName(version, encoderPrecision);

    AsrModels models;
    models.version = version;
    models.configuration = config;
    // The vocabulary is parsed and checked first, so a bad vocabulary fails before any model is
    // loaded.
    models.vocabulary = parseVocabulary(directory / vocabularyFileName(version));
    // Every id from 0 to blankId - 1 must be present. For v2 that means ids 0 through 1023; a
    // single gap throws.
    for (int64_t id = 0; id < blankId(version); ++id) {
        if (!models.vocabulary.contains(id))
            throw AsrModelsError::loadingFailed(
                "Local vocabulary must contain every token before the blank ID");
    }

    auto component = [&](const std::string& fileName, MLComputeUnits units) {
        const fs::path location = directory / fileName;
        std::error_code error;
        if (!fs::exists(location, error)) throw AsrModelsError::modelNotFound(fileName, location);
        MLModelConfiguration componentConfiguration;
        componentConfiguration.computeUnits = units;
        // Each component gets only its own compute units plus the caller's low-precision setting;
        // other fields of the caller's configuration are not carried over.
        componentConfiguration.allowLowPrecisionAccumulationOnGPU = config.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(location, componentConfiguration);
    };

    if (!hasFusedEncoder(version))
        models.encoder = component(encoderFile, encoderComputeUnits.value_or(config.computeUnits));
    std::error_code error;
    // The CTC head is optional here and is loaded for any version whose folder holds it, not only
    // tdtCtc110m.
    if (fs::exists(directory / ModelNames::ASR::ctcHeadFile, error))
        models.ctcHead = component(std::string(ModelNames::ASR::ctcHeadFile), config.computeUnits);
    models.preprocessor = component(std::string(ModelNames::ASR::preprocessorFile),
                                    hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly);
    models.decoder = component(decoderFileName(version), config.computeUnits);
    models.joint = component(jointFileName(version), config.computeUnits);
    return models;
}

AsrModels AsrModels::load(const fs::path& directory, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const ProgressHandler& progressHandler, const DownloadContext& context) {
    checkPlatformSupport(version);
    // Throws loadingFailed unless directory is the version's repository folder, before the hub is
    // asked to write anything.
    requireRepositoryFolder(directory, version, false);
    logger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration config = resolvedConfiguration(configuration);
    const fs::path repositoryFolder = repoPath(directory, version);
    // The hub is given the models root, and it places the version's files under the repository
    // folder name inside it.
    const fs::path modelsRoot = repositoryFolder.parent_path();
    const Repo repository = repo(version);
    const auto variant = hubVariant(version, encoderPrecision);
    const std::string encoderFile = encoderFileName(version, encoderPrecision);

    auto hubLoad = [&](Repo source, const std::string& fileName, MLComputeUnits units,
                       const std::optional<std::string>& hubVariantName) {
        auto loaded = ModelHub::loadModels(source, {fileName}, modelsRoot, units, hubVariantName,
                                           DownloadConfig{}, progressHandler, context);
        auto found = loaded.find(fileName);
        // The hub returns a map by file name; a file absent from it becomes nullptr, which the
        // callers below treat as a load failure.
        return found == loaded.end() ? nullptr : found->second;
    };

    struct FrontEndModel {
        std::string fileName;
        MLComputeUnits units;
    };
    std::vector<FrontEndModel> frontEnd;
    // Only the encoder honours encoderComputeUnits; the decoder, joint and CTC head use the
    // configuration's units.
    const MLComputeUnits encoderUnits = encoderComputeUnits.value_or(config.computeUnits);
    if (hasFusedEncoder(version)) {
        frontEnd.push_back({std::string(ModelNames::ASR::preprocessorFile), config.computeUnits});
    } else {
        frontEnd.push_back({std::string(ModelNames::ASR::preprocessorFile), MLComputeUnits::cpuOnly});
        frontEnd.push_back({encoderFile, encoderUnits});
    }
    AsrModels models;
    models.version = version;
    models.configuration = config;
    for (const FrontEndModel& entry : frontEnd) {
        auto model = hubLoad(repository, entry.fileName, entry.units, variant);
        // A front-end model the hub did not return is skipped here; the checks after the loop turn
        // the missing ones into errors.
        if (!model) continue;
        logger().info("Loaded " + entry.fileName + " with compute units: " + unitsName(entry.units));
        if (entry.fileName == ModelNames::ASR::preprocessorFile) {
            models.preprocessor = model;
        } else {
            models.encoder = model;
        }
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!models.encoder && !hasFusedEncoder(version))
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    if (models.encoder) {
        // Reads the encoder bundle's functions and passes the loaded encoder, so the function
        // matching its input length is reused, not loaded again. An empty ladder is allowed and is
        // not logged.
        models.encoderLadder = loadEncoderLadder(directory / encoderFile, encoderUnits, models.encoder);
        if (!models.encoderLadder.empty()) {
            std::string seconds;
            for (const auto& function : models.encoderLadder) {
                if (!seconds.empty()) seconds += ", ";
                seconds += platform::text::swiftDescription(function.seconds) + " s";
            }
            logger().info("Encoder ladder: " + seconds);
        }
    }

    const std::string decoderFile = decoderFileName(version);
    models.decoder = hubLoad(repository, decoderFile, config.computeUnits, variant);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    const std::string jointFile = jointFileName(version);
    models.joint = hubLoad(repository, jointFile, config.computeUnits, variant);
    if (!models.joint) {
        std::string message = "Failed to load joint model " + jointFile;
        // The hint about deleting the models directory is added only for v3-family releases.
        if (isV3Family(version))
            message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + jointFile);

    // The CTC head is tried only for tdtCtc110m, first from the repository folder, then from the
    // separate parakeetCtc110m repository with no variant. Failures are only logged, so ctcHead
    // may stay null.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path localHead = repositoryFolder / ModelNames::ASR::ctcHeadFile;
        std::error_code error;
        if (fs::exists(localHead, error)) {
            try {
                MLModelConfiguration headConfiguration;
                headConfiguration.computeUnits = config.computeUnits;
                models.ctcHead = MLModel::load(localHead, headConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                logger().warning("CTC head model found but failed to load: " + localHead.string());
            }
        }
        if (!models.ctcHead) {
            try {
                models.ctcHead = hubLoad(Repo::parakeetCtc110m, std::string(ModelNames::ASR::ctcHeadFile),
                                         config.computeUnits, std::nullopt);
                if (models.ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (...) {
                logger().warning("CTC head model not available: " + describe(std::current_exception()));
            }
        }
    }

    // The vocabulary is read last, from the repository folder, and unlike loadLocal there is no
    // check that it covers every id below the blank.
    models.vocabulary = parseVocabulary(repositoryFolder / vocabularyFileName(version));
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

}  // namespace tessaphone
