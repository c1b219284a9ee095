/*
 * Drives multilingual synthesis. initialize loads the model set into the held slot once.
 * synthesize fetches that set, initializing on demand, runs a fresh synthesizer over it and pairs
 * the samples with the 24 kHz rate.
 */
#include "toolkit/TTS/Chatterbox/ChatterboxManager.hpp"

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxSynthesisSummary.hpp"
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
    // The ready line is logged only when this call reports it performed a load; a call that finds
    // the set already held stays silent.
    if (models_.loadUnlessHeld([&] { return ChatterboxModels::load(directory_, progressHandler); }))
        logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, uint64_t seed) {
    // require is given the default-progress initialize to load on demand, and a processingFailed
    // factory for when no set is held afterwards.
    const ChatterboxSynthesizer synthesizer{
        models_.require([&] { initialize(); }, [] { return ChatterboxError::processingFailed("models unavailable"); })};
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    logger().info(chatterboxSynthesisSummary(result, ChatterboxConstants::sampleRate));
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace tessaphone
