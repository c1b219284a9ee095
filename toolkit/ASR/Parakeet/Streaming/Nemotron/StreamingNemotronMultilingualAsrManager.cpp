// The multilingual recognizer's settings, loading, warm-up, feeding, finishing and resetting.

#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ml/ModelCompilation.hpp"
#include "platform/sys/Environment.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataBounds.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using namespace nemotron_multilingual;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Lowers each byte through unsigned char, because std::tolower is undefined for negative char
// values. Used only for comparing environment values such as "FALSE" or "No".
std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string asciiUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Every id in the metadata is narrowed to int32_t before it reaches a model input or
// stream_.lastToken, so values outside this range are refused rather than silently truncated.
bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

/// A whole float ("0.01", "1e-3"), or none.
std::optional<float> parseWholeFloat(const std::optional<std::string>& value) {
    // Accepts only text that strtof consumes to its last character. For example, "0.01" gives
    // 0.01f, while "0.01x", "" and an unset value give none.
    if (!value || value->empty()) return std::nullopt;
    char* end = nullptr;
    const float number = std::strtof(value->c_str(), &end);
    // strtof skips leading whitespace on its own, so a leading space is refused by hand. Trailing
    // text fails the end-pointer check, so " 0.5" and "0.5 " are both rejected.
    if (end != value->c_str() + value->size() || std::isspace(static_cast<unsigned char>(value->front())))
        return std::nullopt;
    return number;
}

// Always throws, so callers can use it as the last step of a failed check. Example message:
// "Invalid multilingual metadata.json: mel_features must be at least 1 (got 0)".
[[noreturn]] void refuseMetadata(const std::string& key, const std::string& requirement, int64_t value) {
    throw ASRError::processingFailed("Invalid multilingual metadata.json: " + key + " must be " + requirement +
                                     " (got " + std::to_string(value) + ")");
}

}  // namespace

// Checks the metadata before any model is loaded against it, so a bad value fails here with the
// key named. Sizes must be positive, shapes non-empty with positive dimensions, and every token or
// prompt id must fit in 32 bits.
void nemotron_multilingual::validateConfig(const NemotronMultilingualStreamingConfig& config) {
    const auto positive = [](const char* key, int64_t value) {
        if (value < 1) refuseMetadata(key, "at least 1", value);
    };
    positive("chunk_mel_frames", config.chunkMelFrames());
    // Caps the chunk length at 2^40 mel frames so that sizes derived from it stay well inside
    // int64_t.
    if (config.chunkMelFrames() > (int64_t{1} << 40)) refuseMetadata("chunk_mel_frames", "at most 2^40", config.chunkMelFrames());
    positive("mel_features", config.melFeatures());
    positive("total_mel_frames", config.totalMelFrames());
    positive("encoder_dim", config.encoderDim());
    positive("decoder_hidden", config.decoderHidden());
    positive("decoder_layers", config.decoderLayers());
    // Zero is allowed here, unlike the sizes above. The cache can never be longer than the whole
    // mel window it is cut from.
    if (config.preEncodeCache() < 0 || config.preEncodeCache() > config.totalMelFrames())
        refuseMetadata("pre_encode_cache", "between 0 and total_mel_frames", config.preEncodeCache());
    // Both cache shapes get the same checks. An empty shape is reported with the value 0, because
    // there is no dimension to show.
    for (const auto& [key, shape] : {std::pair{"cache_channel_shape", &config.cacheChannelShape()},
                                     std::pair{"cache_time_shape", &config.cacheTimeShape()}}) {
        if (shape->empty()) refuseMetadata(key, "a shape", 0);
        for (const auto size : *shape) positive(key, size);
    }
    // blank_idx seeds stream_.lastToken, and default_prompt_id seeds currentPromptId_. Both fields
    // are int32_t.
    if (!fitsInt32(config.blankIdx())) refuseMetadata("blank_idx", "within 32 bits", config.blankIdx());
    if (!fitsInt32(config.defaultPromptId())) refuseMetadata("default_prompt_id", "within 32 bits", config.defaultPromptId());
    for (const auto id : config.langTagTokenIds())
        if (!fitsInt32(id)) refuseMetadata("lang_tag_token_ids", "within 32 bits", id);
    for (const auto& [code, id] : config.promptDictionary())
        if (!fitsInt32(id)) refuseMetadata("prompt_dictionary." + code, "within 32 bits", id);
}

// The decoder-side list and the joint-side list both hold decoderJoint and decoderJointArgmax,
// because the fused models play both roles. Null entries stand for models that were not loaded.
void nemotron_multilingual::requireModelsTakeConfig(const NemotronMultilingualStreamingConfig& config,
                                                    const MLModel& encoder, const MLModel* decoder,
                                                    const MLModel* joint, const MLModel* decoderJoint,
                                                    const MLModel* decoderJointArgmax) {
    NemotronMetadataBounds{config.melFeatures(),       config.totalMelFrames(), config.chunkMelFrames(),
                           config.cacheChannelShape(), config.cacheTimeShape(), config.decoderLayers(),
                           config.decoderHidden(),     config.encoderDim()}
        .require(encoder, {decoder, decoderJoint, decoderJointArgmax}, {joint, decoderJoint, decoderJointArgmax});
}

namespace {

// Function-local statics are built on first use. The override is read and written only under this
// mutex, which processSettings and overrideProcessSettings both take.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<StreamingNemotronMultilingualAsrManager::ProcessSettings>& settingsOverride() {
    static std::optional<StreamingNemotronMultilingualAsrManager::ProcessSettings> value;
    return value;
}

// Used when the constructor is given no configuration. It runs on CPU and Neural Engine and allows
// low-precision accumulation if the GPU is used.
MLModelConfiguration defaultMultilingualConfiguration() {
    auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}


}  // namespace

namespace nemotron_multilingual {

// Sums the squares in double so that long buffers do not lose precision in float. An empty span
// gives 0. Example: {3, 4} gives sqrt((9 + 16) / 2) ≈ 3.536.
float rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// On by default. Only "0", "false" or "no" (in any case) turn it off, so an empty value still
// counts as enabled.
bool smartSpeculativeEligible() {
    const auto value = platform::sys::environmentValue("TESSAPHONE_ENABLE_SMART_SPECULATIVE");
    if (!value) return true;
    const auto lower = asciiLower(*value);
    return lower != "0" && lower != "false" && lower != "no";
}

}  // namespace nemotron_multilingual

// Process-wide switches -------------------------------------------------------------------------------

float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const std::optional<std::string>& value) {
    // A threshold must lie strictly between 0 and 1. Anything else, including an unparsable value,
    // gives 0.0f. NaN fails both comparisons, so it also falls back to 0.
    const auto number = parseWholeFloat(value);
    return number && *number > 0 && *number < 1 ? *number : 0.0f;
}

int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const std::optional<std::string>& value) {
    // Unset, empty, sign-only or non-digit text all fall back to 2 chunks. Example: "+5" gives 5,
    // "-3" gives 2 (below 1), and "3a" gives 2.
    if (!value || value->empty()) return 2;
    size_t at = (value->front() == '+' || value->front() == '-') ? 1 : 0;
    if (at == value->size()) return 2;
    for (size_t i = at; i < value->size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>((*value)[i]))) return 2;
    // errno is cleared so that ERANGE can only come from this strtoll call. A digit string that
    // overflows long long therefore falls back to 2.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value->c_str(), &end, 10);
    if (errno == ERANGE || number < 1) return 2;
    return number;
}

float StreamingNemotronMultilingualAsrManager::parseRescueRmsThreshold(const std::optional<std::string>& value) {
    // Any value that is not a whole float keeps the default of 0.0025. No range check is made
    // here.
    return parseWholeFloat(value).value_or(0.0025f);
}

// The environment variable asks to disable the rescue, so the result is inverted. Unset, "0",
// "false" or "no" keep the rescue enabled. Any other value, including "1" or an empty string,
// turns it off.
bool StreamingNemotronMultilingualAsrManager::parseBlankRescueEnabled(const std::optional<std::string>& value) {
    if (!value) return true;
    const auto lower = asciiLower(*value);
    return lower == "0" || lower == "false" || lower == "no";
}

bool StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(const std::optional<std::string>& value) {
    // Any non-empty value other than "0" or a case-insensitive "false" turns bias logging on.
    return value && !value->empty() && *value != "0" && asciiLower(*value) != "false";
}

StreamingNemotronMultilingualAsrManager::ProcessSettings StreamingNemotronMultilingualAsrManager::processSettings() {
    // The environment is read once, on the first call. The static-local initialisation runs once
    // even when threads race. Later changes to the environment are not seen.
    static const ProcessSettings fromEnvironment = [] {
        using platform::sys::environmentValue;
        ProcessSettings settings;
        settings.vadRmsThreshold = parseVadRmsThreshold(environmentValue("TESSAPHONE_VAD_RMS_THRESHOLD"));
        settings.vadHangoverChunks = parseVadHangoverChunks(environmentValue("TESSAPHONE_VAD_HANGOVER_CHUNKS"));
        settings.rescueRmsThreshold = parseRescueRmsThreshold(environmentValue("TESSAPHONE_RESCUE_RMS_THRESHOLD"));
        settings.blankRescueEnabled = parseBlankRescueEnabled(environmentValue("TESSAPHONE_DISABLE_BLANK_RESCUE"));
        settings.biasLogEnabled = parseBiasLogEnabled(environmentValue("TESSAPHONE_BIAS_LOG"));
        return settings;
    }();
    // An override set by overrideProcessSettings wins over the environment values. Passing nullopt
    // there brings the environment values back.
    std::lock_guard lock(settingsMutex());
    return settingsOverride().value_or(fromEnvironment);
}

// Takes effect on the next processSettings call, for every manager in the process.
void StreamingNemotronMultilingualAsrManager::overrideProcessSettings(std::optional<ProcessSettings> settings) {
    std::lock_guard lock(settingsMutex());
    settingsOverride() = settings;
}

// Creation, getters and settings ------------------------------------------------------------------------

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : mlConfiguration_(configuration ? *configuration : defaultMultilingualConfiguration()) {
    // Both values come from the config held at construction, before any load. installLocked
    // replaces them with the loaded metadata's blank id and default prompt.
    stream_.lastToken = static_cast<int32_t>(models_.config.blankIdx());
    currentPromptId_ = static_cast<int32_t>(models_.config.defaultPromptId());
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(stateMutex_);
    return models_.config;
}
MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(stateMutex_);
    return mlConfiguration_;
}
bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(stateMutex_);
    return appendTerminalPunctuation_;
}
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool enabled) {
    std::lock_guard lock(stateMutex_);
    appendTerminalPunctuation_ = enabled;
}
int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(stateMutex_);
    return models_.k;
}
bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
    std::lock_guard lock(stateMutex_);
    return vocabularyBias_ != nullptr;
}
bool StreamingNemotronMultilingualAsrManager::hasDecoderJoint() const {
    std::lock_guard lock(stateMutex_);
    return models_.decoderJoint != nullptr;
}
std::shared_ptr<MLModel> StreamingNemotronMultilingualAsrManager::encoderModel() const {
    std::lock_guard lock(stateMutex_);
    return models_.encoder;
}
bool StreamingNemotronMultilingualAsrManager::usesEncoderState() const {
    // Every install of a stateful encoder gives the stream a state of its own.
    std::lock_guard lock(stateMutex_);
    return models_.encoder && models_.encoderIsStateful;
}
void StreamingNemotronMultilingualAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}
bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(stateMutex_);
    return useForcedPrefix_;
}
int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(stateMutex_);
    return currentPromptId_;
}
std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(stateMutex_);
    return firstDetectedLanguage_;
}
std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenTimings_;
}
// These values are recorded by finish(). They stay zero or empty until the first finish, and they
// survive reset().
StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(stateMutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

void StreamingNemotronMultilingualAsrManager::setPromptId(int64_t id) {
    // promptId() takes stateMutex_ itself, so it must be called here before this method takes the
    // same non-recursive mutex.
    if (!fitsInt32(id)) {
        logger_.warning("Prompt id " + std::to_string(id) + " is outside 32 bits; keeping prompt id " +
                        std::to_string(promptId()));
        return;
    }
    std::lock_guard lock(stateMutex_);
    currentPromptId_ = static_cast<int32_t>(id);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) {
    // operationMutex_ is held for the whole call, so the decoder seeding below never interleaves
    // with chunk decoding on stream_.
    std::lock_guard operation(operationMutex_);
    bool forced = false;
    int64_t id = 0;
    {
        std::lock_guard lock(stateMutex_);
        // The id is looked up and stored together with the code under one lock, so promptId() and
        // the language code never disagree.
        id = models_.config.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt);
        currentPromptId_ = static_cast<int32_t>(id);
        currentLanguageCode_ = code;
        forced = useForcedPrefix_;
    }
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
    if (!forced) return;
    // A failed seed is logged, not thrown: the language and prompt id set above stay in force.
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        useForcedPrefix_ = enabled;
    }
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    // Turning the prefix off leaves an already-seeded decoder state as it is. Only later resets
    // and loads start without the tag.
    if (!enabled) return;
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::lock_guard operation(operationMutex_);
    applyForcedPrefixLocked();
}

// The caller must hold operationMutex_, because stream_ is read and replaced here without
// stateMutex_. It runs the decoder one step on the language's tag token, so that decoding
// continues as if that tag had been emitted.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLocked() {
    std::optional<std::string> code;
    {
        std::lock_guard lock(stateMutex_);
        if (!useForcedPrefix_) return;
        code = currentLanguageCode_;
    }
    // Returns quietly when no language is set, before a load, after cleanup(), or when only fused
    // decoder models were loaded, since this path needs the standalone decoder.
    if (!code || !models_.tokenizer || !models_.decoder || !stream_.hState || !stream_.cState) return;
    const auto tag = models_.tokenizer->langTagTokenId(*code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + *code + "; skipping seed");
        return;
    }
    const auto output = predict(*models_.decoder, {{"token", filledInt32Array({1, 1}, static_cast<int32_t>(*tag))},
                                                   {"token_length", filledInt32Array({1}, 1)},
                                                   {"h_in", stream_.hState},
                                                   {"c_in", stream_.cState}});
    auto h = multiArrayOutput(*output, "h_out");
    auto c = multiArrayOutput(*output, "c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    // The new recurrent states and the tag as lastToken are installed together, so the next decode
    // step starts from the seeded state.
    stream_.hState = std::move(h);
    stream_.cState = std::move(c);
    stream_.lastToken = static_cast<int32_t>(*tag);
    {
        std::lock_guard lock(stateMutex_);
        // A forced language counts as detected only if nothing was detected yet in this stream. An
        // earlier detection is kept.
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    }
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + *code);
}

// Model bundles, compute units and prediction options ------------------------------------------------------

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                   const std::string& uncompiled,
                                                                   const AppLogger& logger) {
    // Search order: the compiled bundle, then the package, then a cached compile beside the
    // package, and only then a fresh compile. A missing package with no compiled bundle throws.
    const auto compiledURL = folder / compiled;
    if (pathExists(compiledURL)) return compiledURL;
    const auto packageURL = folder / uncompiled;
    if (!pathExists(packageURL))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + folder.string());
    // The cache name comes from the compiled name's stem. For "encoder.mlmodelc" that is
    // "encoder.mlmodelc" again, so this second check only matters if another load placed the
    // bundle meanwhile.
    const auto cacheURL = folder / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (pathExists(cacheURL)) return cacheURL;
    logger.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    // Compiled into a private folder beside the package, then renamed into place: a bundle that
    // another load placed meanwhile is kept and used, never removed under it.
    const auto staging = folder / (".compile-" + fs::path(compiled).stem().string() + "-" + platform::sys::makeUuidString());
    std::error_code error;
    fs::create_directories(staging, error);
    // When no staging folder can be made beside the package, the model is compiled into the temp
    // directory instead. Nothing is cached, so the next load compiles again.
    if (error) {
        logger.warning("Could not cache compiled model next to .mlpackage (" + error.message() + "); using temp path.");
        const auto temporary = fs::temp_directory_path() / staging.filename();
        fs::create_directories(temporary);
        return platform::ml::compileModel(packageURL, temporary);
    }
    fs::path bundle;
    // A failed compile removes its own staging folder before the error goes up, so no half-built
    // folder is left beside the package.
    try {
        bundle = platform::ml::compileModel(packageURL, staging);
    } catch (...) {
        fs::remove_all(staging, error);
        throw;
    }
    // Another load finished first: its bundle is used and this compile is thrown away.
    if (pathExists(cacheURL)) {
        fs::remove_all(staging, error);
        return cacheURL;
    }
    fs::rename(bundle, cacheURL, error);
    // The rename can lose a race to another load. If the cache now exists, that bundle is used;
    // otherwise the bundle stays in staging and is returned from there.
    if (error) {
        if (pathExists(cacheURL)) {
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            return cacheURL;
        }
        logger.warning("Could not cache compiled model next to .mlpackage (" + error.message() + "); using temp path.");
        return bundle;
    }
    // After the rename the staging folder holds no bundle, so removing it only clears the empty
    // folder.
    fs::remove_all(staging, error);
    return cacheURL;
}

// Reads a per-model environment variable in any case; for example, "cpu_and_gpu" selects
// cpuAndGPU. Unknown values are logged and the base configuration is kept.
MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                 const MLModelConfiguration& base,
                                                                                 const AppLogger& logger) {
    const auto value = platform::sys::environmentValue(name);
    if (!value) return base;
    const auto upper = asciiUpper(*value);
    std::optional<MLComputeUnits> units;
    if (upper == "CPU" || upper == "CPU_ONLY") units = MLComputeUnits::cpuOnly;
    else if (upper == "CPU_AND_GPU") units = MLComputeUnits::cpuAndGPU;
    else if (upper == "ALL") units = MLComputeUnits::all;
    else if (upper == "CPU_AND_NE") units = MLComputeUnits::cpuAndNeuralEngine;
    if (!units) {
        logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
        return base;
    }
    // A recognised value yields a fresh configuration with only computeUnits set. The other fields
    // of base, such as the low-precision GPU flag, are not carried over.
    MLModelConfiguration configuration;
    configuration.computeUnits = *units;
    logger.info(name + "=" + upper + " \xE2\x86\x92 MLComputeUnits." + std::to_string(static_cast<int64_t>(*units)));
    return configuration;
}

// Preallocates output arrays for one model so that each prediction can write into them. Returns
// nullopt for a missing model, or when no output could be backed.
std::optional<platform::ml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const MLModel* model) {
    if (!model) return std::nullopt;
    // These outputs are kept and fed back as inputs of the next call (for example h_out becomes
    // h_in), so they get fresh arrays instead of a shared backing.
    static const std::set<std::string> loopbackOutputNames = {"h_out",         "c_out",          "cache_channel_out",
                                                              "cache_time_out", "cache_len_out", "mel_cache_out"};
    platform::ml::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames.contains(name) || !description.multiArrayConstraint) continue;
        const auto& shape = description.multiArrayConstraint->shape;
        // Only fixed shapes with every dimension at least 1 can be allocated ahead of time. A
        // flexible or empty shape leaves that output to the model.
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](int64_t size) { return size < 1; })) continue;
        try {
            options.outputBackings[name] =
                std::make_shared<MLMultiArray>(shape, description.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
        }
    }
    // A failed allocation above only leaves that one output unbacked. If none was backed, callers
    // pass no options at all.
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// Loading ------------------------------------------------------------------------------------------------

bool StreamingNemotronMultilingualAsrManager::readyLocked() const {
    // The caller must hold stateMutex_. Ready means the mel extractor, the encoder and one
    // decoding route are present. A standalone decoder without a joint is not enough.
    const auto& m = models_;
    return m.melExtractor && m.encoder &&
           (m.decoderJoint || m.decoderJointNoEncProj || m.decoderJointArgmax || (m.decoder && m.joint));
}

// Holds operationMutex_ for the whole load, so no chunk is decoded while models are swapped.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& directory) {
    std::lock_guard operation(operationMutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
    MLModelConfiguration base;
    {
        // A load that fails leaves nothing of an earlier one to decode with.
        std::lock_guard lock(stateMutex_);
        models_ = Installed{};
        modelDirectory_.reset();
        base = mlConfiguration_;
    }
    // metadata.json is required; a missing one throws before any model is loaded.
    const auto metadata = directory / "metadata.json";
    if (!pathExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    Installed loaded;
    loaded.config = NemotronMultilingualStreamingConfig(metadata);
    validateConfig(loaded.config);
    const auto& config = loaded.config;
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs()) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize()) + ", " + std::to_string(config.numPrompts()) +
                 " prompts, default=" + std::to_string(config.defaultPromptId()));
    // Each model is found or compiled through locateModelBundle and loaded with the given
    // configuration. A throw here leaves models_ empty, as cleared above.
    const auto load = [&](const std::string& name, const MLModelConfiguration& configuration) {
        return MLModel::load(locateModelBundle(directory, name + ".mlmodelc", name + ".mlpackage", logger_),
                             configuration);
    };
    const auto present = [&](const std::string& name) {
        return pathExists(directory / (name + ".mlmodelc")) || pathExists(directory / (name + ".mlpackage"));
    };
    loaded.encoder = load("encoder", computeUnitOverride("TESSAPHONE_ENCODER_CU", base, logger_));
    // Any declared state description marks the encoder as stateful. makeStreamState then gives
    // each stream its own encoder state.
    if (!loaded.encoder->modelDescription().stateDescriptionsByName.empty()) {
        loaded.encoderIsStateful = true;
        logger_.info("Loaded stateful encoder (MLState cache) \xE2\x80\x94 using ANE-resident cache path");
    }
    // Decoder and joint are loaded whenever present, whatever fused models also exist.
    if (present("decoder")) loaded.decoder = load("decoder", computeUnitOverride("TESSAPHONE_DECODER_CU", base, logger_));
    if (present("joint")) loaded.joint = load("joint", computeUnitOverride("TESSAPHONE_JOINT_CU", base, logger_));
    if (present("decoder_joint_argmax")) {
        loaded.decoderJointArgmax =
            load("decoder_joint_argmax", computeUnitOverride("TESSAPHONE_DECODERJOINT_CU", base, logger_));
        logger_.info("Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path");
    }
    // The fused models are taken in order of preference: argmax first, then noencproj, then
    // decoder_joint. At most one of the three is loaded, and the latter two ignore the
    // compute-unit variables.
    if (!loaded.decoderJointArgmax && present("decoder_joint_noencproj")) {
        loaded.decoderJointNoEncProj = load("decoder_joint_noencproj", base);
        logger_.info("Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path");
    }
    if (!loaded.decoderJointArgmax && !loaded.decoderJointNoEncProj && present("decoder_joint")) {
        loaded.decoderJoint = load("decoder_joint", base);
        logger_.info("Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path");
    }
    if (present("joint_noencproj_batched")) {
        loaded.jointNoEncProjBatched =
            load("joint_noencproj_batched", computeUnitOverride("TESSAPHONE_JOINT_BATCHED_CU", base, logger_));
        logger_.info("Loaded joint_noencproj_batched \xE2\x80\x94 smart speculative-blank path available");
    }
    // Shape checks run after every model is loaded but before anything is installed, so a mismatch
    // throws with models_ still empty.
    requireModelsTakeConfig(config, *loaded.encoder, loaded.decoder.get(), loaded.joint.get(),
                            loaded.decoderJoint.get(), loaded.decoderJointArgmax.get());
    loaded.melExtractor = NemotronMelExtractor::make(config.melFeatures());
    loaded.prefetchMelExtractor = NemotronMelExtractor::make(config.melFeatures());
    {
        std::lock_guard lock(stateMutex_);
        // models_ was reset at the top of this load, so this copies the K of a fresh Installed. It
        // is replaced below only when the batched joint declares its width.
        loaded.k = models_.k;
    }
    // K is the second dimension of the encoder_proj input. For example, a shape of [1, 4, N] gives
    // K = 4; a missing input or a width below 1 keeps the default.
    if (loaded.jointNoEncProjBatched) {
        const auto& inputs = loaded.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
        const auto input = inputs.find("encoder_proj");
        if (input != inputs.end() && input->second.multiArrayConstraint &&
            input->second.multiArrayConstraint->shape.size() >= 2 && input->second.multiArrayConstraint->shape[1] >= 1) {
            loaded.k = input->second.multiArrayConstraint->shape[1];
            logger_.info("Smart-spec K = " + std::to_string(loaded.k) +
                         " (from joint_noencproj_batched encoder_proj input shape)");
        }
    }
    // An explicit opt-out wins. An explicit opt-in without the batched model is logged as a
    // warning, while the default case logs the same line as info.
    const auto smartSpec = platform::sys::environmentValue("TESSAPHONE_ENABLE_SMART_SPECULATIVE");
    if (smartSpec && !smartSpeculativeEligible()) {
        logger_.info("Smart-spec: explicitly disabled via TESSAPHONE_ENABLE_SMART_SPECULATIVE=" + *smartSpec);
    } else if (!loaded.jointNoEncProjBatched) {
        const std::string line =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (smartSpec) logger_.warning(line);
        else logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(loaded.k) + ")");
    }
    loaded.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                            config.langTagTokenIds());

    // Prediction options are built before installLocked, so an allocation that throws here leaves
    // the empty models_ untouched.
    auto options = makeAllPredictionOptions(loaded);
    const auto chunkMs = config.chunkMs();
    installLocked(std::move(loaded), std::move(options));
    {
        std::lock_guard lock(stateMutex_);
        modelDirectory_ = directory;
    }
    // The bias is rebuilt and the models warmed only after install, because both read models_ and
    // stream_.
    rebuildVocabularyBias();
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(chunkMs) + "ms chunks).");
}

// The order of this vector is a contract with installLocked. Index 0 is the encoder, then decoder,
// joint, decoderJoint, argmax and noencproj, and index 6 is the batched joint.
std::vector<StreamingNemotronMultilingualAsrManager::Options> StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions(
    const Installed& m) const {
    return {makePredictionOptions(m.encoder.get()),        makePredictionOptions(m.decoder.get()),
            makePredictionOptions(m.joint.get()),          makePredictionOptions(m.decoderJoint.get()),
            makePredictionOptions(m.decoderJointArgmax.get()), makePredictionOptions(m.decoderJointNoEncProj.get()),
            makePredictionOptions(m.jointNoEncProjBatched.get())};
}

StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::makeStreamState(
    const Installed& models) const {
    const auto& config = models.config;
    StreamState state;
    // Fresh encoder caches come from the metadata shapes, with cache_len shaped {1}.
    const auto caches =
        EncoderCacheManager::createInitialCaches({config.cacheChannelShape(), config.cacheTimeShape(), {1}});
    state.cacheChannel = caches.channel;
    state.cacheTime = caches.time;
    state.cacheLen = caches.len;
    // Each call makes a new encoder state, so a reset or a load never shares one between streams.
    if (models.encoder && models.encoderIsStateful) state.encoderState = models.encoder->makeState();
    state.cacheLen->setValue(0, 1);
    // Recurrent states are zeros shaped layers × 1 × hidden; for example, 2 layers and 640 hidden
    // give [2, 1, 640]. The stream starts as if blank was the last token.
    const std::vector<int64_t> decoderShape = {config.decoderLayers(), 1, config.decoderHidden()};
    state.hState = EncoderCacheManager::createZeroArray(decoderShape, MLMultiArrayDataType::float32);
    state.cState = EncoderCacheManager::createZeroArray(decoderShape, MLMultiArrayDataType::float32);
    state.lastToken = static_cast<int32_t>(config.blankIdx());
    return state;
}

// The caller must hold operationMutex_. The stream is built before any member changes, so a throw
// in makeStreamState leaves the previous install in place.
void StreamingNemotronMultilingualAsrManager::installLocked(Installed installed, std::vector<Options> options) {
    // Everything that can fail is built first.
    auto stream = makeStreamState(installed);
    const auto encoderDim = installed.config.encoderDim();
    {
        std::lock_guard lock(stateMutex_);
        // Every install restarts at the metadata's default prompt, so a prompt or language chosen
        // before the load must be set again.
        currentPromptId_ = static_cast<int32_t>(installed.config.defaultPromptId());
        models_ = std::move(installed);
        lastDeliveredPartialText_.reset();
    }
    stream_ = std::move(stream);
    resetRescueState();
    {
        // A load does not restart the token times; the span tracker counts on the same time line.
        std::lock_guard lock(stateMutex_);
        rescueFrameCursor_ = absoluteFrameBase_;
    }
    // Options are matched by index to the order built in makeAllPredictionOptions.
    encoderOptions_ = std::move(options[0]);
    decoderOptions_ = std::move(options[1]);
    jointOptions_ = std::move(options[2]);
    decoderJointOptions_ = std::move(options[3]);
    decoderJointArgmaxOptions_ = std::move(options[4]);
    decoderJointNoEncProjOptions_ = std::move(options[5]);
    jointBatchedOptions_ = std::move(options[6]);
    makeStepBuffers(encoderDim);
}

// Step buffers hold one encoder frame ([1, encoderDim, 1]) and one projected frame ([1, 1,
// projectionWidth]). The two encoder buffers are nulled on failure, while the token buffers keep
// what they held.
void StreamingNemotronMultilingualAsrManager::makeStepBuffers(int64_t encoderDim) {
    try {
        encoderStepBuf_ = zeroedFloat32Array({1, encoderDim, 1});
    } catch (const std::exception&) {
        encoderStepBuf_.reset();
    }
    try {
        encoderProjStepBuf_ = zeroedFloat32Array({1, 1, projectionWidth});
    } catch (const std::exception&) {
        encoderProjStepBuf_.reset();
    }
    try {
        tokenInputBuf_ = filledInt32Array({1, 1}, 0);
    } catch (const std::exception&) {
    }
    try {
        tokenLenBuf_ = filledInt32Array({1}, 1);
    } catch (const std::exception&) {
    }
}

void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    {
        std::lock_guard lock(stateMutex_);
        lastDeliveredPartialText_.reset();
    }
    // Rebuilds from the installed config, so it resets caches, recurrent states and lastToken
    // without reloading any model.
    stream_ = makeStreamState(models_);
    resetRescueState();
}

// Runs one throwaway prediction per model with zeros and the blank token. Outputs are discarded,
// so stream_ is unchanged, and any prediction error is swallowed.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    const auto& m = models_;
    const auto& config = m.config;
    if (!m.encoder || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen || !stream_.hState ||
        !stream_.cState)
        return;
    // Failures are swallowed one prediction at a time, so one failing model still lets the others
    // warm up.
    const auto attempt = [](const auto& body) {
        try {
            body();
        } catch (const std::exception&) {
        }
    };
    attempt([&] {
        predict(*m.encoder, {{"mel", zeroedFloat32Array({1, config.melFeatures(), config.totalMelFrames()})},
                             {"mel_length", filledInt32Array({1}, static_cast<int32_t>(config.totalMelFrames()))},
                             {"cache_channel", stream_.cacheChannel},
                             {"cache_time", stream_.cacheTime},
                             {"cache_len", stream_.cacheLen},
                             {"prompt_id", filledInt32Array({1}, currentPromptId_)}});
    });
    ArrayPtr token, length, step;
    try {
        token = filledInt32Array({1, 1}, static_cast<int32_t>(config.blankIdx()));
        length = filledInt32Array({1}, 1);
        step = zeroedFloat32Array({1, config.encoderDim(), 1});
    } catch (const std::exception&) {
        return;
    }
    // The argmax model is preferred over decoder_joint for warm-up. Only when neither exists are
    // the separate decoder and joint warmed, and only if both exist.
    if (const auto fused = m.decoderJointArgmax ? m.decoderJointArgmax : m.decoderJoint) {
        attempt([&] {
            predict(*fused, {{"token", token}, {"token_length", length}, {"h_in", stream_.hState}, {"c_in", stream_.cState},
                             {"encoder", step}});
        });
    } else if (m.decoder && m.joint) {
        attempt([&] {
            predict(*m.decoder, {{"token", token}, {"token_length", length}, {"h_in", stream_.hState}, {"c_in", stream_.cState}});
        });
        attempt([&] { predict(*m.joint, {{"encoder", step}, {"decoder", zeroedFloat32Array({1, projectionWidth, 1})}}); });
    }
    if (m.jointNoEncProjBatched) {
        attempt([&] {
            predict(*m.jointNoEncProjBatched,
                    {{"encoder_proj", zeroedFloat32Array({1, m.k, projectionWidth})},
                     {"decoder", zeroedFloat32Array({1, projectionWidth, 1})}},
                    jointBatchedOptions_);
        });
    }
    logger_.info("Model warm-up complete");
}

// Feeding, finishing, resetting ----------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Converted under the state lock: the converter's stream and the pending audio stay in one order.
    std::lock_guard lock(stateMutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Conversion runs before operationMutex_ or stateMutex_ is taken; the converted samples then go
// through the span overload.
std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    return process(converted);
}

// Text is never returned here: the result is always empty, and finish() or getPartialTranscript()
// give the transcript. Throws notInitialized before buffering when no full model set is installed.
std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (!readyLocked()) throw ASRError::notInitialized();
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    }
    runChunkLoop();
    return {};
}

// Decodes every whole chunk pending in audioBuffer_. Copies are taken under stateMutex_ and
// decoding runs outside it, so appendAudio can keep adding samples meanwhile.
void StreamingNemotronMultilingualAsrManager::runChunkLoop() {
    while (true) {
        std::vector<float> chunk;
        std::optional<std::vector<float>> next;
        {
            std::lock_guard lock(stateMutex_);
            const auto size = static_cast<size_t>(models_.config.chunkSamples());
            // Example with a chunk of 100 samples: 250 pending gives chunks [0,100) and [100,200),
            // then 50 remain. The consumed 200 are dropped at once, and the loop returns.
            if (audioBuffer_.size() - audioBufferOffset_ < size) {
                // The chunks taken leave the buffer together, so a long buffer is copied once.
                StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
                return;
            }
            const auto begin = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_);
            chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
            // A second whole chunk, when present, is passed along as look-ahead. It is not
            // consumed here; the next loop turn takes it as its own chunk.
            if (audioBuffer_.size() - audioBufferOffset_ >= 2 * size)
                next.emplace(begin + static_cast<std::ptrdiff_t>(size), begin + static_cast<std::ptrdiff_t>(2 * size));
        }
        // The offset moves only after a chunk is decoded, so a chunk whose decode throws before
        // commit is tried again by the next call.
        bool committed = false;
        const auto advance = [&] {
            std::lock_guard lock(stateMutex_);
            audioBufferOffset_ += static_cast<size_t>(models_.config.chunkSamples());
        };
        try {
            processChunkTracked(chunk, next, committed);
        } catch (...) {
            // A chunk decoded and committed is not decoded again when only its rescue failed.
            if (committed) advance();
            throw;
        }
        advance();
    }
}

// Flushes the converter, decodes all pending audio, then returns the whole utterance's text and
// clears the tokens. Encoder caches, decoder states, processedChunks_ and the frame base are kept;
// only reset() starts them over.
std::string StreamingNemotronMultilingualAsrManager::finish() {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // Both the tokenizer and a full model set are needed, since the token ids are decoded at
        // the end.
        if (!models_.tokenizer || !readyLocked()) throw ASRError::notInitialized();
        StreamingAsrUtils::finishAudio(audioConverter_, audioBuffer_);
    }
    // Every whole pending chunk first (with its look-ahead), then the padded remainder. Audio appended
    // after the chunk loop let go of the state lock may complete another chunk: the check for a whole
    // chunk and the copy of the remainder happen under one lock, so no appended sample is cut off.
    std::vector<float> last;
    for (bool whole = true; whole;) {
        runChunkLoop();
        if (drainedHook_) drainedHook_();
        std::lock_guard lock(stateMutex_);
        const auto pending = audioBuffer_.size() - audioBufferOffset_;
        whole = pending >= static_cast<size_t>(models_.config.chunkSamples());
        if (!whole)
            last.assign(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
    }
    // The remainder is padded with zeros to one full chunk. For example, 30 samples left in a
    // 100-sample chunk gets 70 zeros.
    const size_t remainder = last.size();
    if (remainder > 0) {
        last.resize(static_cast<size_t>(models_.config.chunkSamples()), 0.0f);
        bool committed = false;
        const auto consume = [&] {
            std::lock_guard lock(stateMutex_);
            // Audio appended while the chunk ran stays for what follows.
            audioBufferOffset_ += remainder;
            StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
        };
        try {
            processChunkTracked(last, std::nullopt, committed);
        } catch (...) {
            if (committed) consume();
            throw;
        }
        consume();
    }
    // The open rescue span is closed and a final partial published only when the rescue is enabled
    // in the process settings.
    const auto settings = processSettings();
    if (settings.rescueOn()) {
        if (rescueSpanOpen_) closeSpanAndMaybeRescue();
        publishPartialTranscript(true);
    }
    std::string text;
    std::optional<std::string> language;
    {
        std::lock_guard lock(stateMutex_);
        // Decodes every token of the utterance at once, so the final text does not depend on how
        // partials were split.
        const auto decoded = models_.tokenizer->decode(accumulatedTokenIds_);
        text = decoded.text;
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
        lastFinishTokenCount_ = static_cast<int64_t>(accumulatedTokenIds_.size());
        lastFinishDetectedLanguage_ = firstDetectedLanguage_;
        lastFinishProcessedChunks_ = processedChunks_;
        // The vector is cleared after the move so that it is known to be empty, since a moved-from
        // vector is only guaranteed valid.
        lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
        accumulatedTokenTimings_.clear();
        accumulatedTokenIds_.clear();
        lastDeliveredPartialText_.reset();
        language = lastFinishDetectedLanguage_;
        if (appendTerminalPunctuation_) text = tidyTerminalPunctuation(text, language);
    }
    // The bias match state restarts with each utterance. vocabularyBias_ is read here under
    // operationMutex_ only.
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    return text;
}

// finish() and this read take stateMutex_ separately. The timings returned are the ones finish()
// stored in lastFinishTokenTimings_.
std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    auto text = finish();
    std::lock_guard lock(stateMutex_);
    return {std::move(text), lastFinishTokenTimings_};
}

// Takes only stateMutex_, so it can run while a chunk is decoding and sees the tokens committed so
// far. It may also record the first detected language.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(stateMutex_);
    if (!models_.tokenizer) return {};
    const auto decoded = models_.tokenizer->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

// The caller must hold operationMutex_. Audio, tokens, timings, counters and the detected language
// are cleared, but the prompt id, language code and forced-prefix flag stay, so the prefix is
// seeded again below.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    bool forced = false;
    {
        std::lock_guard lock(stateMutex_);
        lastDeliveredPartialText_.reset();
        audioBuffer_.clear();
        audioConverter_.reset();
        audioBufferOffset_ = 0;
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
        processedChunks_ = 0;
        absoluteFrameBase_ = 0;
        firstDetectedLanguage_.reset();
        forced = useForcedPrefix_;
    }
    // Rebuilding the stream state can fail. That failure is logged, not thrown, so the counters
    // cleared above stay cleared either way.
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    if (!forced) return;
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::setDrainedHookForTesting(std::function<void()> hook) {
    std::lock_guard operation(operationMutex_);
    drainedHook_ = std::move(hook);
}

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
}

// After cleanup readyLocked fails, because the mel extractor and encoder are gone. process() and
// finish() then throw notInitialized until loadModels runs again.
void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
    {
        std::lock_guard lock(stateMutex_);
        models_.melExtractor.reset();
        models_.prefetchMelExtractor.reset();
        models_.encoder.reset();
        models_.decoder.reset();
        models_.joint.reset();
        models_.tokenizer.reset();
    }
    stream_.cacheChannel.reset();
    stream_.cacheTime.reset();
    stream_.cacheLen.reset();
    stream_.melCache.reset();
    stream_.hState.reset();
    stream_.cState.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Trims surrounding whitespace and uppercases the first character. If the text does not already
// end in a sentence mark, a full stop is added. For example, "  hello world " gives "Hello
// world.", and "hello!" gives "Hello!".
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                             const std::optional<std::string>& language) {
    const auto trimmed = platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
    // Text that is empty after trimming is returned untouched, whitespace and all.
    if (trimmed.empty()) return std::string(text);
    auto scalars = platform::text::scalars(trimmed);
    // Works on Unicode scalars, so a first letter of several bytes such as "é" is uppercased
    // whole.
    std::string result = platform::text::uppercased(platform::text::fromScalar(scalars.front())) +
                         platform::text::fromScalars(std::u32string_view(scalars).substr(1));
    static const std::u32string marks = U".!?\u3002\uFF01\uFF1F\u2026";
    if (marks.find(scalars.back()) == std::u32string::npos) {
        // Languages whose code starts with "zh" or "ja" get the ideographic full stop; every other
        // language, and an unknown one, gets an ASCII period.
        const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
        result += ideographic ? "\xE3\x80\x82" : ".";
    }
    return result;
}

}  // namespace tessaphone
