/*
 * Holds one NeuTTS model set for the manager's life and wraps each synthesis with loading and
 * timing. initialize loads through the held set only when it holds nothing. synthesize obtains the
 * models, initialising on demand, runs a NeuTtsSynthesizer over them, and logs length and
 * per-stage timings before returning samples at 24 kHz.
 */
#include "toolkit/TTS/NeuTts/NeuTtsManager.hpp"

#include <algorithm>
#include <cstdio>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("NeuTtsManager");
    return instance;
}

}  // namespace

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory) : directory_(std::move(directory)) {}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler) {
    // loadUnlessHeld reports whether this call loaded, so the ready message appears once per load.
    if (models_.loadUnlessHeld([&] { return NeuTtsModels::load(directory_, progressHandler); }))
        logger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, int64_t topK,
                                               uint64_t seed) {
    // require receives initialize as the way to obtain the models, plus a factory for the
    // missingSpecialToken("models unavailable") error.
    const NeuTtsSynthesizer synthesizer{
        models_.require([&] { initialize(); }, [] { return NeuTtsPrompt::PromptError::missingSpecialToken("models unavailable"); })};
    auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
    // The 256-byte buffer bounds the log line, since snprintf truncates anything longer. The
    // decode rate divides by at least one token.
    char line[256];
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    const auto ms = [](double s) { return static_cast<long long>(s * 1000.0); };
    std::snprintf(line, sizeof line, "Synthesized %.2fs (%lld codes): prefill %lldms, decode %.1fms/token, codec %lldms",
                  seconds, static_cast<long long>(result.codeCount), ms(result.prefillSeconds),
                  result.decodeSeconds * 1000.0 / static_cast<double>(std::max<int64_t>(result.generatedTokenCount, 1)),
                  ms(result.codecSeconds));
    logger().info(line);
    return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace tessaphone
