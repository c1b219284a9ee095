/*
 * Follows the same flow for the Nano engine. The output capacity chosen at construction goes to
 * every load and is named in the ready log line. Each synthesis builds its own synthesizer over
 * the held set and returns samples at the Nano rate.
 */
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxSynthesisSummary.hpp"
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
    // outputCapacity_ is only set in the constructor, so every load in a manager uses the same
    // capacity.
    if (models_.loadUnlessHeld(
            [&] { return ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler); }))
        logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) +
                      " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature,
                                                               int64_t topK, float topP, float repetitionPenalty,
                                                               uint64_t seed) {
    // As in the multilingual manager, a missing set is loaded with default progress, and a
    // processingFailed error covers the case where loading leaves none held.
    const ChatterboxNanoSynthesizer synthesizer{
        models_.require([&] { initialize(); }, [] { return ChatterboxError::processingFailed("models unavailable"); })};
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    // Stage timings and token counts go only to the log; the caller receives just the samples and
    // the rate.
    logger().info(chatterboxSynthesisSummary(result, ChatterboxNanoConstants::sampleRate));
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace tessaphone
