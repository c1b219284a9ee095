/*
 * Loads one Ondrel model in one of three ways (found or downloaded through ModelHub, loaded from a
 * folder, or adopted) and runs it through OndrelStream. Each whole-signal process overload builds
 * a fresh stream, feeds the entire signal through enhance, then flushes, so the result has exactly
 * the input's length. The file overload reads both files and matches the reference's length first,
 * and the mic-only overload supplies zeros. The model pointer is the only state the calls share.
 */
#include "toolkit/Enhancement/Ondrel/OndrelManager.hpp"

#include <chrono>
#include <cstdio>

#include "toolkit/Enhancement/Ondrel/OndrelError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

OndrelManager::OndrelManager(OndrelConfig config, const ProgressHandler& progressHandler,
                             const DownloadContext& context, const std::optional<std::filesystem::path>& modelsRoot)
    : config_(config) {
    // A steady clock, so the logged load time is unaffected by changes to the wall clock.
    const auto start = std::chrono::steady_clock::now();
    const auto bundle = ModelNames::Ondrel::modelFile(config_.variant, config_.chunk);
    const auto variantKey = ModelNames::Ondrel::variantKey(config_.variant, config_.chunk);
    // Without an explicit root, the default models directory is used.
    const auto root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const auto models = ModelHub::loadModels(Repo::ondrel, {bundle}, root, config_.computeUnits, variantKey,
                                             DownloadConfig::defaultConfig(), progressHandler, context);
    // The result is keyed by bundle name; a missing entry and a null model both count as a failed
    // load.
    const auto found = models.find(bundle);
    if (found == models.end() || !found->second)
        throw OndrelError::modelLoadingFailed(bundle + " missing after download");
    model_ = found->second;
    char seconds[64];
    // Two decimals: a load of 1.234 s logs "1.23s".
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info("Ondrel " + std::string(rawValue(config_.variant)) + "/" + std::string(rawValue(config_.chunk)) +
                 " loaded in " + seconds + "s");
}

OndrelManager::OndrelManager(OndrelConfig config, const std::filesystem::path& modelDirectory) : config_(config) {
    const auto bundle = modelDirectory / ModelNames::Ondrel::modelFile(config_.variant, config_.chunk);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    try {
        model_ = platform::ml::MLModel::load(bundle, configuration);
    } catch (const std::exception& error) {
        // Any std::exception from loading becomes modelLoadingFailed, with the loader's reason
        // after the bundle path.
        throw OndrelError::modelLoadingFailed(bundle.string() + ": " + error.what());
    }
}

// Nothing is checked here: a null model makes isAvailable false and process and makeStream throw
// notInitialized, and the model contract is checked only when an OndrelStream is built.
OndrelManager::OndrelManager(OndrelConfig config, std::shared_ptr<platform::ml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

std::vector<float> OndrelManager::process(std::span<const float> mic, std::span<const float> reference,
                                          const platform::concurrency::CancellationToken& token) const {
    if (!model_) throw OndrelError::notInitialized();
    // e.g. batch256ms: 4096 samples per model call.
    OndrelStream stream(model_, samplesPerCall(config_.chunk));
    auto output = stream.enhance(mic, reference, token);
    const auto tail = stream.flush(token);
    // The flushed tail brings the total output to mic's length, e.g. 5000 samples in, 5000 out.
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

std::vector<float> OndrelManager::process(std::span<const float> mic,
                                          const platform::concurrency::CancellationToken& token) const {
    // A zero reference of the same length cannot trip lengthMismatch.
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, token);
}

std::vector<float> OndrelManager::process(const std::filesystem::path& micURL,
                                          const std::optional<std::filesystem::path>& referenceURL,
                                          const platform::concurrency::CancellationToken& token) const {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    auto reference = referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>{};
    // A longer reference is cut and a shorter or absent one is padded with zeros, so enhance's
    // length check passes.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, token);
}

std::unique_ptr<OndrelStream> OndrelManager::makeStream() const {
    if (!model_) throw OndrelError::notInitialized();
    // Each stream gets its own buffers, states and gate; only the model is shared.
    return std::make_unique<OndrelStream>(model_, samplesPerCall(config_.chunk));
}

}  // namespace tessaphone
