/*
 * Checks, downloads and loads the models of a Parakeet family described by a
 * ParakeetLanguageModelDescription. `download` and `load` both first require the target folder to
 * be named after the family's repository. Both then call ModelHub with that folder's parent,
 * because the hub adds the repository folder name itself. Both pick the encoder through
 * `chosenEncoder`, so the same `useInt8Encoder` setting makes `load` ask for the encoder that
 * `download` fetched. `download` uses `modelsExist` to decide whether a fresh fetch is needed.
 * `load` reads the vocabulary file directly after the hub returns the models.
 */
#include "toolkit/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ASR/Parakeet/RepositoryFolder.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// The error_code overload turns a permission or path error into "absent" instead of an exception.
bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

struct EncoderChoice {
    std::string fileName;
    std::string label;
};

// Three cases. A family without int8 support gets `encoderFileName`, labelled "default". With
// support and `useInt8Encoder`, it gets `encoderFileName` (the int8 file), labelled "int8".
// Otherwise it gets the fp32 name, or `encoderFileName` when the family gives none, labelled
// "fp32". The label is only used in log text.
EncoderChoice chosenEncoder(const ParakeetLanguageModelDescription& family, bool useInt8Encoder) {
    if (!family.supportsInt8Encoder) return {family.encoderFileName, "default"};
    if (useInt8Encoder) return {family.encoderFileName, "int8"};
    return {family.fp32EncoderFileName.value_or(family.encoderFileName), "fp32"};
}

/// The hub stores the files under the parent folder + the repository's folder name: a folder of
/// another name (the models root, typically) is refused rather than filled beside.
void requireRepositoryFolder(const ParakeetLanguageModelDescription& family, const fs::path& directory,
                             bool downloading) {
    // Only the folder's last component is compared, after normalization, so "root/name/" passes
    // when "name" is the repository's folder name.
    if (RepositoryFolder::isRepositoryFolder(directory, family.repo)) return;
    const std::string expected = folderName(family.repo);
    const std::string message = "The folder " + directory.string() + " is not the " + family.displayName +
                                " model folder: pass the models root followed by \"" + expected + "\"";
    // The same check serves both callers; only the error case differs, downloadFailed for a
    // download and loadingFailed for a load.
    if (downloading) throw AsrModelsError::downloadFailed(message);
    throw AsrModelsError::loadingFailed(message);
}

}  // namespace

MLModelConfiguration ParakeetLanguageModelSet::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path ParakeetLanguageModelSet::defaultCacheDirectory(const ParakeetLanguageModelDescription& family) {
    return MLModelConfigurationUtils::defaultModelsDirectory(family.repo);
}

bool ParakeetLanguageModelSet::modelsExist(const ParakeetLanguageModelDescription& family,
                                           const fs::path& directory) {
    // The preprocessor and decoder are required in every family.
    std::vector<std::string> required = {family.preprocessorFileName, family.decoderFileName};
    // With two encoders, either file is enough, so a folder holding only the fp32 encoder still
    // counts as present. A family without an fp32 name requires `encoderFileName`.
    if (family.supportsInt8Encoder && family.fp32EncoderFileName) {
        if (!pathExists(directory / family.encoderFileName) &&
            !pathExists(directory / *family.fp32EncoderFileName))
            return false;
    } else {
        required.push_back(family.encoderFileName);
    }
    if (family.jointFileName) required.push_back(*family.jointFileName);
    for (const auto& name : required)
        if (!pathExists(directory / name)) return false;
    // The vocabulary is checked last; any one missing file makes the result false.
    return pathExists(directory / family.vocabularyFileName);
}

fs::path ParakeetLanguageModelSet::download(const ParakeetLanguageModelDescription& family,
                                            const std::optional<fs::path>& to, bool useInt8Encoder,
                                            bool downloadBothEncoders, bool force,
                                            const ProgressHandler& progressHandler,
                                            const DownloadContext& context) {
    const AppLogger logger(family.logCategory);
    const fs::path target = to ? *to : defaultCacheDirectory(family);
    // The name check comes before anything touches the disk, so `force` never removes a folder
    // that is not the repository's.
    requireRepositoryFolder(family, target, true);
    logger.info("Preparing " + family.displayName + " models at: " + target.string());
    std::vector<std::string> names = {family.preprocessorFileName, family.decoderFileName,
                                      chosenEncoder(family, useInt8Encoder).fileName};
    // The second encoder is the name not already chosen: the fp32 file when int8 was chosen, else
    // `encoderFileName`.
    if (downloadBothEncoders && family.fp32EncoderFileName)
        names.push_back(useInt8Encoder ? *family.fp32EncoderFileName : family.encoderFileName);
    if (family.jointFileName) names.push_back(*family.jointFileName);
    // Kept as one callable so the same hub call serves both the fresh fetch below and the refresh
    // of an existing set. The hub is always asked for CPU and neural engine here, whatever
    // configuration a later load uses.
    const auto fetch = [&] {
        ModelHub::loadModels(family.repo, names, RepositoryFolder::parentOf(target),
                             MLComputeUnits::cpuAndNeuralEngine, std::nullopt, DownloadConfig{}, progressHandler,
                             context);
    };
    if (force) {
        // A forced download wipes the whole folder and then falls through to the full fetch.
        if (pathExists(target)) fs::remove_all(target);
    } else if (modelsExist(family, target)) {
        // The files that make the set present (one encoder of two may be absent), fetched again when a
        // transfer to one was left unfinished.
        std::set<std::string> present = {family.preprocessorFileName, family.decoderFileName,
                                          family.encoderFileName, family.vocabularyFileName};
        if (family.fp32EncoderFileName) present.insert(*family.fp32EncoderFileName);
        if (family.jointFileName) present.insert(*family.jointFileName);
        // Only names actually on disk stay, so the presence record covers what this folder really
        // holds.
        std::erase_if(present, [&](const std::string& name) { return !pathExists(target / name); });
        ModelPresence::of(target, present).refresh(target, fetch);
        logger.info(family.displayName + " models already present at: " + target.string());
        return target;
    }
    // Reached with `force`, or when `modelsExist` found the set incomplete.
    fetch();
    logger.info("Successfully downloaded " + family.displayName + " models");
    return target;
}

ParakeetLanguageModelSet ParakeetLanguageModelSet::load(
    const ParakeetLanguageModelDescription& family, const fs::path& from, bool useInt8Encoder,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler,
    const DownloadContext& context) {
    const AppLogger logger(family.logCategory);
    requireRepositoryFolder(family, from, false);
    logger.info("Loading " + family.displayName + " models from: " + from.string());
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    const EncoderChoice encoder = chosenEncoder(family, useInt8Encoder);
    // Only the chosen encoder is loaded; the other encoder file, if downloaded, stays unused.
    std::vector<std::string> names = {family.preprocessorFileName, encoder.fileName, family.decoderFileName};
    if (family.jointFileName) names.push_back(*family.jointFileName);
    // Only the compute units of the configuration reach the hub; the full configuration is stored
    // in the set below.
    auto models =
        ModelHub::loadModels(family.repo, names, RepositoryFolder::parentOf(from), config.computeUnits,
                             std::nullopt, DownloadConfig{}, progressHandler, context);
    // A name the hub's map does not hold gives null, so a missing model is caught by the checks
    // below rather than by a throwing lookup.
    auto take = [&](const std::string& name) {
        auto found = models.find(name);
        return found == models.end() ? nullptr : found->second;
    };
    ParakeetLanguageModelSet set;
    set.preprocessor = take(family.preprocessorFileName);
    set.encoder = take(encoder.fileName);
    set.decoder = take(family.decoderFileName);
    // The three core models share one error, which does not say which one was missing.
    if (!set.preprocessor || !set.encoder || !set.decoder)
        throw AsrModelsError::loadingFailed("Failed to load " + family.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    // The joint is required only when the family names one; otherwise `joint` stays null.
    if (family.jointFileName) {
        set.joint = take(*family.jointFileName);
        if (!set.joint)
            throw AsrModelsError::loadingFailed("Failed to load " + family.displayName + " joint model");
    }
    logger.info("Loaded preprocessor, encoder (" + encoder.label + "), decoder" +
                (set.joint ? ", and joint" : ""));
    // The vocabulary is read from `from` directly, not through the hub, and only after every model
    // loaded.
    set.vocabulary = loadVocabulary(family, from);
    set.configuration = config;
    set.blankId = family.blankId;
    logger.info("Successfully loaded " + family.displayName + " models with " +
                std::to_string(set.vocabulary.size()) + " tokens");
    return set;
}

TokenVocabulary ParakeetLanguageModelSet::loadVocabulary(const ParakeetLanguageModelDescription& family,
                                                         const fs::path& directory) {
    const fs::path file = directory / family.vocabularyFileName;
    // A missing file is reported as modelNotFound before any read is attempted.
    if (!pathExists(file)) throw AsrModelsError::modelNotFound(family.vocabularyFileName, file);
    const std::string text = platform::sys::readFile(file);
    // The parse is called with exceptions off, so malformed JSON yields a discarded value instead
    // of throwing. Malformed JSON and a shape `vocabularyFromJSON` rejects end in the same
    // loadingFailed.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    std::optional<TokenVocabulary> vocabulary;
    if (!document.is_discarded()) vocabulary = vocabularyFromJSON(document);
    if (!vocabulary)
        throw AsrModelsError::loadingFailed(
            "Failed to parse vocab.json - expected array or dictionary format");
    AppLogger(family.logCategory)
        .info("Loaded " + family.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
              " tokens from " + file.string());
    return std::move(*vocabulary);
}

}  // namespace tessaphone
