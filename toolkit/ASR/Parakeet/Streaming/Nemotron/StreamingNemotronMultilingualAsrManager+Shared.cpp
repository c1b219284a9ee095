// Shared model sets and per-language downloads of the multilingual recognizer.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/sys/StandardPaths.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using namespace nemotron_multilingual;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {


/// A decimal integer key ("+"/"-" and ASCII digits, within 64 bits), else none.
std::optional<int64_t> integerKey(const std::string& key) {
    // Accepts an optional leading sign followed only by ASCII digits. For example, "+12" gives 12,
    // while "", "-" and "1a" give none. A value outside long long sets ERANGE and also gives none.
    size_t at = !key.empty() && (key[0] == '+' || key[0] == '-') ? 1 : 0;
    if (at == key.size()) return std::nullopt;
    for (size_t i = at; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return std::nullopt;
    errno = 0;
    const long long value = std::strtoll(key.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

/// The required files of a cached variant: the metadata, the tokenizer, the encoder and every compiled
/// bundle present (a bundle cut short by an interrupted download shows there).
std::set<std::string> variantFiles(const fs::path& folder) {
    // Each .mlmodelc present in the folder is added, so a partly downloaded bundle makes the
    // variant count as incomplete.
    std::set<std::string> files = {"metadata.json", "tokenizer.json", "encoder.mlmodelc"};
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().extension() == ".mlmodelc") files.insert(entry.path().filename().string());
    return files;
}

}  // namespace

// Shared sets -----------------------------------------------------------------------------------------------

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& directory, const std::optional<MLModelConfiguration>& configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    MLModelConfiguration base;
    if (configuration) {
        base = *configuration;
    } else {
        // Without a caller configuration, the CPU and Neural Engine are used and low-precision GPU
        // accumulation is allowed.
        base = MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
        base.allowLowPrecisionAccumulationOnGPU = true;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
    const auto metadata = directory / "metadata.json";
    if (!pathExists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    SharedNemotronMultilingualModels set;
    // The metadata is parsed and validated before any model is loaded, so a bad config fails fast.
    set.config = NemotronMultilingualStreamingConfig(metadata);
    // The same checks as a single load: a set that would hang or wrap is refused here.
    validateConfig(set.config);
    const auto& config = set.config;
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs()) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize()) + ", " + std::to_string(config.numPrompts()) + " prompts");
    // Compiled bundles load in place; packages compile into $TMPDIR, removed after loading.
    const auto load = [&](const std::string& name, const MLModelConfiguration& modelConfiguration,
                          bool logged) -> std::shared_ptr<MLModel> {
        // A compiled bundle is preferred. Otherwise the package is compiled and loaded. If neither
        // exists the result is null, and each caller decides whether that is fatal.
        const auto compiled = directory / (name + ".mlmodelc");
        if (pathExists(compiled)) {
            auto model = MLModel::load(compiled, modelConfiguration);
            if (logged) logger.info("Loaded shared " + name + ".mlmodelc");
            return model;
        }
        const auto package = directory / (name + ".mlpackage");
        if (!pathExists(package)) return nullptr;
        auto model = loadCompilingPackage(package, modelConfiguration, "nemotron-multilingual-" + name + "-");
        if (logged) logger.info("Compiled + loaded shared " + name + ".mlpackage");
        return model;
    };
    set.encoder = load("encoder", base, false);
    if (!set.encoder)
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + directory.string());
    // Any declared model state marks the encoder as stateful. Pipeline then gives each consumer
    // its own state and turns off the look-ahead encode.
    if (!set.encoder->modelDescription().stateDescriptionsByName.empty()) {
        logger.info("Encoder has MLState \xE2\x80\x94 per-stream state will be allocated on consumer init");
        set.encoderIsStateful = true;
    }
    set.decoder = load("decoder", base, true);
    set.joint = load("joint", base, true);
    // At most one fused decode model is loaded, in this order of preference: argmax, then the
    // variant without encoder projection, then the plain decoder_joint.
    set.decoderJointArgmax = load("decoder_joint_argmax", base, true);
    if (!set.decoderJointArgmax) set.decoderJointNoEncProj = load("decoder_joint_noencproj", base, true);
    if (!set.decoderJointArgmax && !set.decoderJointNoEncProj) set.decoderJoint = load("decoder_joint", base, true);
    // The batched joint may run on compute units overridden by TESSAPHONE_JOINT_BATCHED_CU.
    const auto batchedConfiguration = computeUnitOverride("TESSAPHONE_JOINT_BATCHED_CU", base, logger);
    set.jointNoEncProjBatched = load("joint_noencproj_batched", batchedConfiguration, true);
    const bool fused = set.decoderJoint || set.decoderJointArgmax || set.decoderJointNoEncProj;
    const bool bare = set.decoder && set.joint;
    if (!fused && !bare)
        throw ASRError::processingFailed("No decode path in " + directory.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    // The batched joint needs the bare decoder and joint as well; otherwise the set is refused.
    if (set.jointNoEncProjBatched && !bare)
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    if (!set.jointNoEncProjBatched && fused && !set.decoder && !set.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    // The metadata sizes are checked against the loaded models before the tokenizer is built and
    // the set is returned.
    requireModelsTakeConfig(config, *set.encoder, set.decoder.get(), set.joint.get(), set.decoderJoint.get(),
                            set.decoderJointArgmax.get());
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                         config.langTagTokenIds());
    logger.info("Shared models preload complete \xE2\x80\x94 ready for N consumers");
    set.mlConfiguration = base;
    return set;
}

// operationMutex_ is held for the whole install. models_ is cleared under stateMutex_ first, so an
// exception from the extractors or the options leaves nothing half installed. Models and tokenizer
// are shared by pointer, while each consumer gets its own two mel extractors.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& set) {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        models_ = Installed{};
        mlConfiguration_ = set.mlConfiguration;
    }
    Installed installed;
    installed.config = set.config;
    installed.melExtractor = NemotronMelExtractor::make(set.config.melFeatures());
    installed.prefetchMelExtractor = NemotronMelExtractor::make(set.config.melFeatures());
    installed.encoder = set.encoder;
    installed.decoder = set.decoder;
    installed.joint = set.joint;
    installed.decoderJoint = set.decoderJoint;
    installed.decoderJointArgmax = set.decoderJointArgmax;
    installed.decoderJointNoEncProj = set.decoderJointNoEncProj;
    installed.jointNoEncProjBatched = set.jointNoEncProjBatched;
    installed.tokenizer = set.tokenizer;
    installed.encoderIsStateful = set.encoderIsStateful;
    // The default K of 8 is replaced by dimension 1 of the batched joint's encoder_proj input when
    // that is declared and at least 1. For example, a shape of [1, 4, 640] gives k = 4.
    installed.k = 8;
    if (set.jointNoEncProjBatched) {
        const auto& inputs = set.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
        const auto input = inputs.find("encoder_proj");
        if (input != inputs.end() && input->second.multiArrayConstraint &&
            input->second.multiArrayConstraint->shape.size() >= 2 && input->second.multiArrayConstraint->shape[1] >= 1)
            installed.k = input->second.multiArrayConstraint->shape[1];
    }
    const auto chunkMs = set.config.chunkMs();
    auto options = makeAllPredictionOptions(installed);
    installLocked(std::move(installed), std::move(options));
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(chunkMs) +
                 "ms chunks).");
}

// Downloads -------------------------------------------------------------------------------------------------

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    // The match is a lowercase prefix match: "EN-us" gives "latin" and "ja" gives "multilingual".
    // Any code that merely starts with one of these prefixes also gives "latin".
    const auto code = platform::text::lowercased(languageCode);
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (code.starts_with(prefix)) return "latin";
    return "multilingual";
}

// Returns true only when some "<blank>" value sits under an integer key other than the metadata's
// blankIdx. For example, with blankIdx 1024, the keys "1024" and "7" both mapping to "<blank>"
// give true. An unreadable file, a non-object, any non-string value or any parse error gives
// false.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                           const fs::path& metadataPath) {
    try {
        const NemotronMultilingualStreamingConfig config(metadataPath);
        std::ifstream in(tokenizerPath, std::ios::binary);
        if (!in) return false;
        std::stringstream content;
        content << in.rdbuf();
        const auto json = nlohmann::json::parse(content.str());
        if (!json.is_object()) return false;
        bool corrupt = false;
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) return false;
            if (value.get<std::string>() != "<blank>") continue;
            const auto id = integerKey(key);
            if (id && *id != config.blankIdx()) corrupt = true;
        }
        return corrupt;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                                                 const std::optional<fs::path>& to,
                                                                 const ProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // For example, "es" with 160 gives the path "latin/160ms".
    const std::string variantPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to ? *to : platform::sys::applicationSupportDirectory() / "Tessaphone" / "Models";
    const fs::path repositoryFolder = root / "nemotron-multilingual";
    const fs::path variantFolder = repositoryFolder / variantPath;
    const auto tokenizer = variantFolder / "tokenizer.json";
    const auto setAside = fs::path(tokenizer.string() + ".corrupt");
    // Downloads only the variant's subfolder, skipping every path that contains ".mlpackage".
    const auto fetch = [&] {
        ModelHub::download(Repo::nemotronMultilingual, variantPath, repositoryFolder, DownloadConfig{}, progressHandler,
                           [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
    };
    // The defective file is moved aside before the download. If the download fails, the set-aside
    // copy is moved back when no tokenizer arrived, and the folder is returned anyway. On success
    // the set-aside copy is deleted.
    const auto repair = [&](bool moveAside) {
        if (moveAside) {
            logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                           " has a corrupt duplicate '<blank>' entry \xE2\x80\x94 re-downloading the fixed file");
            std::error_code ignored;
            fs::remove(setAside, ignored);
            // This overload throws on failure, so a failed move aborts before anything is
            // downloaded.
            fs::rename(tokenizer, setAside);
        }
        try {
            fetch();
        } catch (const std::exception& error) {
            std::error_code ignored;
            if (!pathExists(tokenizer)) fs::rename(setAside, tokenizer, ignored);
            logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                           "); keeping the cached copy");
            return variantFolder;
        }
        std::error_code ignored;
        fs::remove(setAside, ignored);
        logger.info("Repaired tokenizer.json for " + variantPath);
        return variantFolder;
    };
    if (pathExists(variantFolder / "metadata.json")) {
        // A repair cut short left the defective copy aside and no tokenizer: finish that repair.
        if (!pathExists(tokenizer) && pathExists(setAside)) return repair(false);
        // The cache is used only when no required file is incomplete. Otherwise the whole variant
        // is downloaded again below.
        if (ModelCache::incompleteFiles(variantFolder, variantFiles(variantFolder)).empty()) {
            if (!tokenizerHasCorruptBlankEntry(tokenizer, variantFolder / "metadata.json")) {
                logger.info("Using cached multilingual variant at " + variantFolder.string());
                return variantFolder;
            }
            return repair(true);
        }
    }
    // No completeness check follows the fresh download; preloadShared reports any missing file
    // when it loads the set.
    logger.info("Downloading multilingual variant " + variantPath + " (.mlmodelc only)...");
    fetch();
    return variantFolder;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler) {
    // Downloads or reuses the variant folder, then loads it as a shared set, with the same
    // failures as preloadShared.
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), configuration);
}

}  // namespace tessaphone
