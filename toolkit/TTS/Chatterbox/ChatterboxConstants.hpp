#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

/// Fixed sizes, token ids, language sets and sampling defaults of the Chatterbox multilingual model.
/// The numbers are properties of the converted model files and must match them.
namespace tessaphone::ChatterboxConstants {

inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t samplesPerMelFrame = 480;
inline constexpr int64_t prefillLength = 256;
inline constexpr int64_t maxContext = 1024;
inline constexpr int64_t hiddenSize = 1024;
inline constexpr int64_t layerCount = 30;
inline constexpr int64_t kvHeads = 16;
inline constexpr int64_t headDim = 64;
inline constexpr int64_t condLength = 34;
inline constexpr int64_t textVocabSize = 2454;
inline constexpr int64_t startTextToken = 255;
inline constexpr int64_t stopTextToken = 0;
inline constexpr int64_t startSpeechToken = 6561;
inline constexpr int64_t stopSpeechToken = 6562;
inline constexpr int64_t speechVocabSize = 6561;
inline constexpr int64_t outputVocabSize = 8194;
inline constexpr int64_t flowTokenBucket = 500;
inline constexpr int64_t melFrameBucket = 1000;
inline constexpr int64_t hiftHarmonics = 9;
inline constexpr int64_t melChannels = 80;
inline constexpr int64_t speakerEmbeddingSize = 192;
/// Values of one layer's key (or value) cache: 2 batch rows x heads x context x head width.
inline constexpr int64_t layerElements = 2 * kvHeads * maxContext * headDim;

inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;
inline constexpr int64_t maxNewTokens = 1000;

/// The 18 codes the text front end handles.
const std::set<std::string>& supportedLanguages();
/// Languages of the model this front end refuses ("zh", "ja", "he", "ko", "ru"); published for callers.
const std::set<std::string>& unsupportedLanguages();
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

}  // namespace tessaphone::ChatterboxConstants
