// One-shot synthesis: the frame stream read to its end and written as WAV.

#include <chrono>
#include <cstdio>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"
#include "toolkit/TTS/Shared/AudioPostProcessor.hpp"

namespace tessaphone {

namespace {

// A function-local static is constructed on first use and shared by every call in this file.
const AppLogger& logger() {
    static const AppLogger instance("RuvediDevSynthesizer");
    return instance;
}

// Formats with two decimals for the timing and duration logs, for example 1.5 becomes "1.50".
std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

RuvediDevSynthesizer::SynthesisResult RuvediDevSynthesizer::synthesize(const std::string& text,
                                                                       const std::string& voice, float temperature,
                                                                       std::optional<uint64_t> seed, bool deEss,
                                                                       int64_t maxTokensPerChunk,
                                                                       RuvediDevLanguage language) {
    // Needs a model store bound to the current context. The voice is looked up there by name.
    auto* store = Context::modelStore();
    if (store == nullptr) throw RuvediDEVError::processingFailed("RuvediDevSynthesizer requires a model store context.");
    const auto voiceData = store->voiceData(voice);
    return synthesize(text, *voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

RuvediDevSynthesizer::SynthesisResult RuvediDevSynthesizer::synthesize(const std::string& text,
                                                                       const RuvediDevVoiceData& voiceData,
                                                                       float temperature, std::optional<uint64_t> seed,
                                                                       bool deEss, int64_t maxTokensPerChunk,
                                                                       RuvediDevLanguage language) {
    logger().info("RuvediDEV synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    // Runs the streaming path and drains it on this thread, so this call returns only after every
    // frame has been produced.
    auto frames = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    // next() yields frames until the stream ends. Each frame's samples are appended in order, and
    // each frame counts once.
    while (auto frame = frames.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                  twoDecimals(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) + "s");
    // De-essing is optional and runs on the joined samples, before the WAV is encoded.
    if (deEss) {
        AudioPostProcessor::applyTtsPostProcessing(result.samples,
                                                   static_cast<float>(RuvediDevConstants::audioSampleRate), -3.0F,
                                                   false);
    }
    // The WAV is encoded from the final, post-processed samples at the model's sample rate.
    result.audio = AudioWAV::data(result.samples, static_cast<double>(RuvediDevConstants::audioSampleRate), true);
    logger().info("Audio duration: " +
                  twoDecimals(static_cast<double>(result.samples.size()) /
                              static_cast<double>(RuvediDevConstants::audioSampleRate)) +
                  "s");
    return result;
}

}  // namespace tessaphone
