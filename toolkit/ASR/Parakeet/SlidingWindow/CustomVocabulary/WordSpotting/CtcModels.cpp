/*
 * Locates, downloads and loads the CTC model set. download makes the files present through the
 * model hub and returns the folder that holds them. load asks the hub for both bundles and reads
 * the vocabulary from the folder, while loadDirect skips the hub and uses loadOrCompile. Both
 * loaders share defaultConfiguration and loadVocabulary. Because load reads the vocabulary from
 * the folder it is given, it needs the folder that download returns; downloadAndLoad chains the
 * two in that order.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include "platform/ml/MLModelError.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// A function-local static, built on first use; its initialisation is thread-safe by language rule.
const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

const std::string melBundle(ModelNames::CTC::melSpectrogramPath);
const std::string encoderBundle(ModelNames::CTC::audioEncoderPath);

/// Loads a bundle in place; when the runtime refuses it, compiles it into a fresh temporary folder and
/// loads the compiled copy. The folder is removed afterwards either way: a loaded model keeps what it
/// needs (its weights are mapped or expanded at load).
std::shared_ptr<MLModel> loadOrCompile(const fs::path& folder, const std::string& bundle,
                                       const std::string& errorName,
                                       const platform::ml::MLModelConfiguration& configuration) {
    const fs::path path = folder / bundle;
    std::error_code error;
    // The error_code overload of exists returns false instead of throwing, so an unreadable path
    // is reported as modelNotFound too.
    if (!fs::exists(path, error)) throw AsrModelsError::modelNotFound(errorName, path);
    try {
        auto model = MLModel::load(path, configuration);
        logger().info("Loaded " + errorName + " directly from: " + path.string());
        return model;
    } catch (const platform::ml::MLModelError&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    return loadCompilingPackage(path, configuration, "tessaphone-ctc-");
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

platform::ml::MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Returns false at the first missing required model; the vocabulary is checked last. A filesystem
// error counts as absent.
bool CtcModels::modelsExist(const fs::path& folder) {
    std::error_code error;
    for (const std::string& name : ModelNames::CTC::requiredModels())
        if (!fs::exists(folder / name, error)) return false;
    return fs::exists(folder / ModelNames::CTC::vocabularyPath, error);
}

fs::path CtcModels::download(const std::optional<fs::path>& folder, CtcModelVariant variant, bool force) {
    // The hub places repository folders under modelsRoot, the parent of the target.
    const fs::path target = folder.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    const fs::path modelsRoot = target.parent_path();
    // Each bundle is requested in its own loadModels call, mel first and then the encoder.
    const auto fetch = [&] {
        for (const std::string& bundle : {melBundle, encoderBundle})
            ModelHub::loadModels(repo(variant), {bundle}, modelsRoot, MLComputeUnits::cpuAndNeuralEngine);
    };
    // The names ModelPresence checks are the required models plus the vocabulary file.
    std::set<std::string> names = ModelNames::CTC::requiredModels();
    names.insert(std::string(ModelNames::CTC::vocabularyPath));
    if (force) {
        std::error_code error;
        // Using symlink_status makes a symlink at the target count as present, even a dangling
        // one, so remove_all deletes it.
        if (fs::exists(fs::symlink_status(target, error))) fs::remove_all(target);
    } else if (modelsExist(target)) {
        // When the set is already present, it is refreshed through fetch and the caller's target
        // is returned, not the repository folder.
        ModelPresence::of(target, names).refresh(target, fetch);
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    // Reached when force is set or some file is missing.
    fetch();
    logger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    // The hub fills the repository's own folder under the models root; when the caller named another
    // folder, that one is empty, and the following load would miss the vocabulary.
    return modelsRoot / folderName(repo(variant));
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + folder.string());
    const auto configuration = defaultConfiguration();
    // The bundles are looked up under the parent of folder, while the vocabulary is read from
    // folder itself, so folder must be the repository folder.
    auto models = ModelHub::loadModels(repo(variant), {melBundle, encoderBundle}, folder.parent_path(),
                                       configuration.computeUnits);
    const auto mel = models.find(melBundle);
    const auto encoder = models.find(encoderBundle);
    // A missing map entry or a null model gives loadingFailed.
    if (mel == models.end() || encoder == models.end() || !mel->second || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    // The vocabulary is read after both models; a missing vocab.json throws modelNotFound even
    // though both models have already loaded.
    CtcModels set{mel->second, encoder->second, configuration, loadVocabulary(folder), variant};
    logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) +
                  ") and vocabulary");
    return set;
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + folder.string());
    const auto configuration = defaultConfiguration();
    // The mel model is loaded first; if the encoder then fails, its error propagates and the
    // loaded mel model is dropped.
    auto mel = loadOrCompile(folder, melBundle, std::string(ModelNames::CTC::melSpectrogram), configuration);
    auto encoder =
        loadOrCompile(folder, encoderBundle, std::string(ModelNames::CTC::audioEncoder), configuration);
    logger().info("CTC models loaded with computeUnits: " +
                  std::string(platform::ml::caseName(configuration.computeUnits)));
    CtcModels set{std::move(mel), std::move(encoder), configuration, loadVocabulary(folder), variant};
    logger().info("Successfully loaded CTC models directly (" + std::to_string(set.vocabulary.size()) +
                  " vocab tokens)");
    return set;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& folder, CtcModelVariant variant) {
    return load(download(folder, variant, false), variant);
}

std::map<int64_t, std::string> CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    std::error_code error;
    if (!fs::exists(file, error))
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    std::string bytes;
    try {
        // readFile is capped at maxVocabularyBytes. file_too_large becomes loadingFailed, and
        // other system errors are rethrown unchanged.
        bytes = platform::sys::readFile(file, maxVocabularyBytes);
    } catch (const std::system_error& readError) {
        if (readError.code() == std::errc::file_too_large)
            throw AsrModelsError::loadingFailed(file.string() + " is larger than " +
                                                std::to_string(maxVocabularyBytes) + " bytes");
        throw;
    }
    // Malformed JSON propagates as nlohmann's parse error.
    const nlohmann::json document = nlohmann::json::parse(bytes);
    // A scalar top level throws type_error 302. An array passes this check but yields an empty
    // map, since only objects are converted.
    if (!document.is_object() && !document.is_array())
        throw nlohmann::json::type_error::create(302, "vocab.json must hold an object or an array",
                                                 &document);
    std::map<int64_t, std::string> vocabulary;
    if (document.is_object()) {
        // When vocabularyFromJSON yields nothing, the map stays empty and the load still succeeds.
        if (const auto parsed = vocabularyFromJSON(document))
            vocabulary.insert(parsed->begin(), parsed->end());
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  file.string());
    return vocabulary;
}

}  // namespace tessaphone
