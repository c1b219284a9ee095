/*
 * Holds the RuvediDEV models of one language, loaded on demand and read through locked accessors.
 * loadIfNeeded first makes sure the files are present. Depending on placement, it then loads
 * either the combined state pipeline or separate conditioner, step, flow-decoder and Mimi models,
 * discovers their tensor names, reads the constants and publishes everything as one Loaded value.
 * Each accessor takes the same mutex and throws modelNotFound for anything not loaded. Voice data
 * is cached per name, and the Mimi encoder and speaker projection used for voice cloning are
 * loaded separately on first need.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevResourceDownloader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
namespace Names = ModelNames::RuvediDEV;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

// Element count each speaker-projection file must hold exactly; with 4-byte floats that is 131072
// bytes.
constexpr std::size_t projectionFloats = 32768;

using Clock = std::chrono::steady_clock;

// Elapsed time since start, in seconds with two decimals, for log lines.
std::string seconds(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// A function name picks one function of a multi-function compiled model; without one, the model's
// default is loaded.
MLModelConfiguration configuration(MLComputeUnits units, std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration result;
    result.computeUnits = units;
    result.functionName = std::move(function);
    return result;
}

// Returns a reference into the argument. Callers passing a temporary such as loaded_ ? ... :
// std::nullopt copy the result out in the same return statement, before the temporary ends;
// keeping the reference longer is only sound for a member.
template <class T>
const T& require(const std::optional<T>& value, const char* message) {
    if (!value) throw RuvediDEVError::modelNotFound(message);
    return *value;
}

// Models are nullable handles: an empty one throws, and a set one is returned by value.
RuvediDevModelStore::Model require(const RuvediDevModelStore::Model& model, const char* message) {
    if (!model) throw RuvediDEVError::modelNotFound(message);
    return model;
}

}  // namespace

RuvediDevModelStore::RuvediDevModelStore(RuvediDevLanguage language, std::optional<fs::path> directory,
                                         RuvediDevPrecision precision, RuvediDevModelPlacement placement,
                                         RuvediDevComputeUnits computeUnits)
    : logger_("com.tessaphone.tts", "RuvediDevModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

// The whole load runs under the mutex, so concurrent callers wait and later calls return at once.
// The language root is stored before any model loads, so repoDir and voiceData work even if a
// later step throws. In that case loaded_ stays empty and the next call retries.
void RuvediDevModelStore::loadIfNeeded(const DownloadContext& context) {
    std::lock_guard guard(mutex_);
    if (loaded_) return;
    const fs::path languageRoot =
        RuvediDevResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, context);
    languageRootDirectory_ = languageRoot;
    logger_.info("Loading RuvediDEV CoreML models (language=" + std::string(rawValue(language_)) +
                 ", precision=" + std::string(caseName(precision_)) + ")...");
    // Only aneState placement uses the combined state model; every other placement loads separate
    // models.
    Loaded loaded = placement_ == RuvediDevModelPlacement::aneState ? loadStatePipeline(languageRoot)
                                                                     : loadSeparateModels(languageRoot);
    loaded.constants = std::make_shared<const RuvediDevConstantsBundle>(RuvediDevConstantsLoader::load(languageRoot));
    logger_.info("RuvediDEV constants loaded");
    // Published only after every model, key set and the constants have loaded.
    loaded_ = std::move(loaded);
}

RuvediDevModelStore::Loaded RuvediDevModelStore::loadSeparateModels(const fs::path& languageRoot) const {
    // Compute units are resolved per component from the placement. Neural Engine placement picks
    // the ANE file variants and their fixed tensor names, and precision then has no effect; other
    // placements discover names by shape.
    const auto units = computeUnits_.resolved(placement_);
    const bool ane = placement_ == RuvediDevModelPlacement::ane;
    const auto start = Clock::now();
    auto load = [&](std::string_view file, MLComputeUnits modelUnits) {
        auto model = MLModel::load(languageRoot / file, configuration(modelUnits));
        logger_.info("Loaded " + std::string(file) + " (computeUnits=" + ruvediDevLabel(modelUnits) + ")");
        return model;
    };
    Loaded loaded;
    loaded.condStep = load(ane ? Names::condPrefillAneFile : Names::condPrefillFile, units.conditioner);
    loaded.flowlmStep = load(ane ? Names::flowlmStepAneFile : Names::flowlmStepFile(precision_), units.flowLM);
    loaded.flowDecoder = load(Names::flowDecoderFusedFile, units.flowDecoder);
    loaded.mimiDecoder = load(Names::mimiDecoderFile, units.mimiDecoder);

    const int64_t layers = transformerLayers(language_);
    using Kind = RuvediDevLayerKeys::ModelKind;
    if (ane) {
        loaded.condLayerKeys = RuvediDevLayerKeys::aneKeys(layers, Kind::conditioner);
        loaded.flowlmLayerKeys = RuvediDevLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        // The names given here appear in discovery error messages.
        loaded.condLayerKeys = RuvediDevLayerKeys::discover(*loaded.condStep, Kind::conditioner, layers, "cond_prefill");
        loaded.flowlmLayerKeys = RuvediDevLayerKeys::discover(*loaded.flowlmStep, Kind::flowLM, layers, "flowlm_step");
    }
    loaded.mimiKeys = RuvediDevMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("All RuvediDEV models loaded in " + seconds(start) + "s");
    return loaded;
}

RuvediDevModelStore::Loaded RuvediDevModelStore::loadStatePipeline(const fs::path& languageRoot) const {
    const auto start = Clock::now();
    // The state model takes the flowLM compute units, defaulting to CPU and Neural Engine, while
    // the Mimi decoder defaults to CPU only. Prefill and generate are two loads of the same
    // compiled file, each bound to one function.
    const auto stateUnits = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path stateFile = languageRoot / Names::pocketStateFile;
    // No conditioner, step or flow-decoder model and no layer keys are set on this path, so their
    // accessors throw after such a load.
    Loaded loaded;
    loaded.stateModels = RuvediDevStateModels{
        MLModel::load(stateFile, configuration(stateUnits, std::string(Names::StateFunction::prefill))),
        MLModel::load(stateFile, configuration(stateUnits, std::string(Names::StateFunction::generate)))};
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
                 ruvediDevLabel(stateUnits) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    loaded.mimiDecoder = MLModel::load(languageRoot / Names::mimiDecoderFile, configuration(mimiUnits));
    loaded.mimiKeys = RuvediDevMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + ruvediDevLabel(mimiUnits) + ")");
    logger_.info("RuvediDEV state-pipeline models loaded in " + seconds(start) + "s");
    return loaded;
}

bool RuvediDevModelStore::isLoaded() const {
    std::lock_guard guard(mutex_);
    return loaded_.has_value();
}

RuvediDevModelStore::Model RuvediDevModelStore::condStep() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->condStep : nullptr, "RuvediDEV cond_step model not loaded");
}

// Returns the same model as condStep; only the error text differs. hasCondPrefill is true only
// after a separate-models load.
RuvediDevModelStore::Model RuvediDevModelStore::condPrefill() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->condStep : nullptr, "RuvediDEV cond_prefill model not loaded");
}

bool RuvediDevModelStore::hasCondPrefill() const {
    std::lock_guard guard(mutex_);
    return loaded_ && loaded_->condStep;
}

RuvediDevModelStore::Model RuvediDevModelStore::flowlmStep() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->flowlmStep : nullptr, "RuvediDEV flowlm_step model not loaded");
}

RuvediDevModelStore::Model RuvediDevModelStore::flowDecoder() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->flowDecoder : nullptr, "RuvediDEV flow_decoder model not loaded");
}

RuvediDevModelStore::Model RuvediDevModelStore::mimiDecoder() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->mimiDecoder : nullptr, "RuvediDEV mimi_decoder model not loaded");
}

RuvediDevStateModels RuvediDevModelStore::stateModels() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->stateModels : std::nullopt, "RuvediDEV state models not loaded");
}

RuvediDevLayerKeys RuvediDevModelStore::condStepLayerKeys() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->condLayerKeys : std::nullopt, "RuvediDEV cond_step layer keys not discovered");
}

// Unlike condStepLayerKeys, returns nothing instead of throwing when the keys are absent.
std::optional<RuvediDevLayerKeys> RuvediDevModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard guard(mutex_);
    return loaded_ ? loaded_->condLayerKeys : std::nullopt;
}

RuvediDevLayerKeys RuvediDevModelStore::flowLMStepLayerKeys() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->flowlmLayerKeys : std::nullopt,
                   "RuvediDEV flowlm_step layer keys not discovered");
}

RuvediDevMimiKeys RuvediDevModelStore::mimiDecoderKeys() const {
    std::lock_guard guard(mutex_);
    return require(loaded_ ? loaded_->mimiKeys : std::nullopt, "RuvediDEV mimi_decoder keys not discovered");
}

std::shared_ptr<const RuvediDevConstantsBundle> RuvediDevModelStore::constants() const {
    std::lock_guard guard(mutex_);
    if (!loaded_ || !loaded_->constants) throw RuvediDEVError::modelNotFound("RuvediDEV constants not loaded");
    return loaded_->constants;
}

fs::path RuvediDevModelStore::repoDir() const {
    std::lock_guard guard(mutex_);
    return require(languageRootDirectory_, "RuvediDEV repository not loaded");
}

// Returns the cached data for a voice name when present. Otherwise it needs the language root from
// loadIfNeeded and fetches the voice while holding the mutex, so other accessors wait. Only
// success is cached, so a failed fetch is retried on the next call.
std::shared_ptr<const RuvediDevVoiceData> RuvediDevModelStore::voiceData(const std::string& voice,
                                                                         const DownloadContext& context) {
    std::lock_guard guard(mutex_);
    if (const auto found = voiceCache_.find(voice); found != voiceCache_.end()) return found->second;
    const auto& root = require(languageRootDirectory_, "RuvediDEV repository not loaded");
    auto data = std::make_shared<const RuvediDevVoiceData>(
        RuvediDevResourceDownloader::ensureVoice(voice, language_, root, context));
    voiceCache_.emplace(voice, data);
    return data;
}

// Non-English languages try the pack-local encoder first and fall back to the shared one when none
// is provided; English always uses the shared one. The recorded flag decides whether cloning
// applies the speaker projection. Default units are CPU and GPU.
void RuvediDevModelStore::loadMimiEncoderIfNeeded(const DownloadContext& context) {
    std::lock_guard guard(mutex_);
    if (mimiEncoderModel_) return;
    const auto units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    if (language_ != RuvediDevLanguage::english) {
        if (const auto packLocal = RuvediDevResourceDownloader::ensurePackMimiEncoder(language_, directory_, context)) {
            logger_.info("Loading pack-local Mimi encoder (" + std::string(rawValue(language_)) + ")...");
            const auto start = Clock::now();
            mimiEncoderModel_ = MLModel::load(*packLocal, configuration(units));
            mimiEncoderIsPackLocal_ = true;
            logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
            return;
        }
    }
    const fs::path shared = RuvediDevResourceDownloader::ensureMimiEncoder(directory_, context);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    mimiEncoderModel_ = MLModel::load(shared, configuration(units));
    mimiEncoderIsPackLocal_ = false;
    logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

RuvediDevModelStore::Model RuvediDevModelStore::mimiEncoder() const {
    std::lock_guard guard(mutex_);
    return require(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool RuvediDevModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard guard(mutex_);
    return mimiEncoderIsPackLocal_;
}

// Checks only files already on disk, without downloading: the pack-local v3 encoder in the
// language root, otherwise the shared encoder two levels above it. Filesystem errors count as
// absent.
bool RuvediDevModelStore::isMimiEncoderAvailable() const {
    std::lock_guard guard(mutex_);
    if (!languageRootDirectory_) return false;
    std::error_code error;
    if (fs::exists(*languageRootDirectory_ / Names::mimiEncoderV3File, error)) return true;
    return fs::exists(languageRootDirectory_->parent_path().parent_path() / Names::mimiEncoderFile, error);
}

RuvediDevVoiceData RuvediDevModelStore::cloneVoice(const fs::path& file) {
    mimiEncoder();  // refuses before the audio is read
    return cloneVoice(RuvediDevVoiceCloner::loadAudio(file));
}

RuvediDevVoiceData RuvediDevModelStore::cloneVoice(const std::vector<float>& samples) {
    const auto encoder = mimiEncoder();
    // Only the shared encoder's output gets the speaker projection; a pack-local encoder gets
    // none.
    const auto projection = mimiEncoderIsPackLocal() ? std::nullopt : loadSpeakerProjection();
    return RuvediDevVoiceCloner::cloneVoice(samples, *encoder, projection);
}

// Reads encoder_recover_pinv from the repository root, two levels above the language root, and the
// target weights from the pack's constants; both must load. Only a success is cached, so missing
// files are retried, with warnings, on each call. English returns nothing silently, and six-layer
// packs get a warning naming the pack-local encoder they need.
std::optional<RuvediDevVoiceCloner::SpeakerProjection> RuvediDevModelStore::loadSpeakerProjection() {
    std::lock_guard guard(mutex_);
    if (speakerProjectionCache_) return speakerProjectionCache_;
    if (!languageRootDirectory_) return std::nullopt;
    const fs::path repoRoot = languageRootDirectory_->parent_path().parent_path();
    auto pinv = loadFloatBin(repoRoot / Names::encoderRecoverPinvFile, projectionFloats);
    auto target = loadFloatBin(*languageRootDirectory_ / Names::constantsBinDir / Names::speakerProjWeightFile,
                               projectionFloats);
    if (pinv && target) {
        speakerProjectionCache_ = RuvediDevVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string name(rawValue(language_));
    if (language_ == RuvediDevLanguage::english) return std::nullopt;
    if (transformerLayers(language_) == 6) {
        logger_.warning("RuvediDEV live voice cloning for the " + name +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable "
                        "\u2014 the shared-encoder fallback produces garbled/truncated output for this pack. Retry "
                        "once the encoder can be downloaded, or use the 24-layer variant (" +
                        name + "_24l).");
    } else {
        logger_.warning("RuvediDEV speaker projection assets missing for " + name +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in "
                        "constants_bin). Live voice cloning will not place the voice correctly until they are "
                        "available.");
    }
    return std::nullopt;
}

// Reads the whole file and copies its bytes as floats in native byte order. A missing or
// unreadable file returns nothing silently; a size other than expectedCount floats returns nothing
// with a warning.
std::optional<std::vector<float>> RuvediDevModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    if (bytes.size() != expectedCount * sizeof(float)) {
        logger_.warning("RuvediDEV projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(expectedCount * sizeof(float)) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

}  // namespace tessaphone
