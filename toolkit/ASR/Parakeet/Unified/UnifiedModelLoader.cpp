/*
 * Works out which files a unified recognizer needs from its configuration, encoder precision and
 * encoder kind, fetches them through the hub, and loads them. load passes the hub the models root,
 * the required files and a variant name, and has the caller's loadFolder run on
 * root/folderName(repo). loadFrom takes that folder and loads the encoder, the decoder and joint
 * on CPU only, the tokenizer and any prompt array. It then builds the greedy decoder and the mel
 * extractor from those parts.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"

#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedModelLoader::UnifiedModelLoader(UnifiedConfig config, UnifiedEncoderPrecision precision,
                                       Encoder encoder)
    : config_(std::move(config)), precision_(precision), encoder_(encoder) {}

// Only the streaming name carries the context suffix, so every streaming configuration needs its
// own encoder bundle, while the offline bundle serves any frame counts.
std::string UnifiedModelLoader::encoderFile() const {
    const auto& family = config_.family();
    return encoder_ == Encoder::offline ? family.offlineEncoderFile(precision_)
                                        : family.streamingEncoderFile(precision_, config_.contextSuffix());
}

std::set<std::string> UnifiedModelLoader::requiredFiles() const {
    const auto& family = config_.family();
    // Lists four files: encoder, decoder, joint and vocabulary. The family's metadata file is not
    // among them.
    return {encoderFile(), family.decoderFile(), family.jointDecisionFile(), std::string(family.vocab())};
}

std::string UnifiedModelLoader::variant() const {
    // The hub receives this name alongside requiredFiles. It carries the precision, plus the
    // context suffix for the streaming encoder.
    return encoder_ == Encoder::offline
               ? ModelNames::ParakeetUnified::offlineVariant(precision_)
               : ModelNames::ParakeetUnified::streamingVariant(precision_, config_.contextSuffix());
}

void UnifiedModelLoader::load(const std::optional<std::filesystem::path>& root,
                              const ProgressHandler& progressHandler,
                              const std::function<void(const std::filesystem::path&)>& loadFolder) const {
    // The hub is handed the models root; the files live in root/folderName(repo).
    const auto modelsRoot = root.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = config_.family().repo();
    const auto modelFolder = modelsRoot / folderName(repo);
    // The callback ignores the hub's arguments and always loads from the repository's folder under
    // modelsRoot.
    ModelHub::loadWithRecovery(repo, modelsRoot, requiredFiles(), variant(), DownloadConfig{},
                               progressHandler, [&] { loadFolder(modelFolder); });
}

UnifiedModelLoader::Models UnifiedModelLoader::loadFrom(const std::filesystem::path& folder,
                                                        const MLModelConfiguration& encoderConfiguration,
                                                        const AppLogger& logger) const {
    const auto& family = config_.family();
    // A default configuration with only the compute units changed, used for the two small
    // networks.
    MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;

    Models loaded;
    // Only the encoder uses the caller's configuration, still subject to the int8 override in
    // loadEncoder. The decoder and joint always run on CPU only.
    loaded.encoder = loadEncoder(folder / encoderFile(), precision_, encoderConfiguration, logger);
    loaded.decoder = MLModel::load(folder / family.decoderFile(), cpuOnly);
    loaded.jointDecision = MLModel::load(folder / family.jointDecisionFile(), cpuOnly);
    loaded.tokenizer = std::make_shared<const Tokenizer>(folder / std::string(family.vocab()));
    // Only the multilingual family has a prompt id. For the English family promptIdArray stays
    // unset.
    if (const auto prompt = family.promptId()) {
        loaded.promptIdArray =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
        // Narrows the prompt id to the encoder's int32 input.
        static_cast<int32_t*>(loaded.promptIdArray->dataPointer())[0] = static_cast<int32_t>(*prompt);
    }
    // The greedy decoder shares the two models loaded above and the whole configuration, including
    // the blank id and maxSymbolsPerFrame.
    loaded.rnntDecoder = std::make_shared<UnifiedRnntDecoder>(loaded.decoder, loaded.jointDecision, config_);
    const int64_t windowSamples =
        encoder_ == Encoder::offline ? offlineWindowSeconds * config_.sampleRate() : config_.windowSamples();
    loaded.swiftMel = UnifiedMelExtractor::make(config_.melFeatures(), windowSamples);
    return loaded;
}

// Applies the same compute-unit override and failure logging as loadUnifiedEncoder.
std::shared_ptr<MLModel> UnifiedModelLoader::loadEncoder(const std::filesystem::path& bundle,
                                                         UnifiedEncoderPrecision precision,
                                                         MLModelConfiguration configuration,
                                                         const AppLogger& logger) {
    // Resets the whole configuration, so any other fields the caller set are dropped for the 8-bit
    // encoder.
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        configuration = MLModelConfiguration{};
        configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    try {
        return MLModel::load(bundle, configuration);
    } catch (...) {
        const auto error = std::current_exception();
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build "
                "an "
                "execution plan on any compute unit even from an intact download — retry with "
                "encoderPrecision: "
                ".fp16. Underlying error: " +
                describe(error));
        } else if (ModelHub::isUnsupportedOperation(error)) {
            logger.error("Unified encoder needs an operation this runtime does not support: " +
                         describe(error));
        }
        // Rethrows the original exception. A 16-bit failure that is not an unsupported operation
        // passes through unlogged.
        throw;
    }
}

}  // namespace tessaphone
