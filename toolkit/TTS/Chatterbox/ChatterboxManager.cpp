#include "toolkit/TTS/Chatterbox/ChatterboxManager.hpp"

#include <algorithm>
#include <cstdio>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory)
    : directory_(std::move(directory)) {}

void ChatterboxManager::initialize(const ProgressHandler& progressHandler) {
    if (models_.loadUnlessHeld([&] { return ChatterboxModels::load(directory_, progressHandler); }))
        logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, uint64_t seed) {
    if (!models_.held()) initialize();
    auto models = models_.held();
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxSynthesizer synthesizer{std::move(*models)};
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    char line[256];
    const double seconds = static_cast<double>(result.samples.size()) / ChatterboxConstants::sampleRate;
    const auto ms = [](double s) { return static_cast<long long>(s * 1000.0); };
    std::snprintf(line, sizeof line, "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  seconds, static_cast<long long>(result.tokenCount), ms(result.prefillSeconds),
                  result.decodeSeconds * 1000.0 / static_cast<double>(std::max<int64_t>(result.decodeSteps, 1)),
                  ms(result.flowSeconds), ms(result.vocoderSeconds));
    logger().info(line);
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace tessaphone
