#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include <algorithm>
#include <cstdio>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)) {}

void ChatterboxNanoManager::initialize(const ProgressHandler& progressHandler) {
    if (models_.loadUnlessHeld(
            [&] { return ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler); }))
        logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) +
                      " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature,
                                                               int64_t topK, float topP, float repetitionPenalty,
                                                               uint64_t seed) {
    if (!models_.held()) initialize();
    auto models = models_.held();
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxNanoSynthesizer synthesizer{std::move(*models)};
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    char line[256];
    const double seconds = static_cast<double>(result.samples.size()) / ChatterboxNanoConstants::sampleRate;
    const auto ms = [](double s) { return static_cast<long long>(s * 1000.0); };
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  seconds, static_cast<long long>(result.tokenCount), ms(result.prefillSeconds),
                  result.decodeSeconds * 1000.0 / static_cast<double>(std::max<int64_t>(result.decodeSteps, 1)),
                  ms(result.flowSeconds), ms(result.vocoderSeconds));
    logger().info(line);
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace tessaphone
