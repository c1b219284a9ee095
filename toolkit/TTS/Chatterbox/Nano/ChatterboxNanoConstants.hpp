#pragma once

#include <cstdint>
#include <string_view>

/// Fixed sizes, token ids and sampling defaults of the Chatterbox Nano model. The numbers are
/// properties of the converted model files and must match them. The flow and vocoder are the
/// family's stages: their sizes are ChatterboxConstants', their buckets the output capacity's.
namespace tessaphone::ChatterboxNanoConstants {

inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t prefillLength = 512;
inline constexpr int64_t maxContext = 1536;
inline constexpr int64_t hiddenSize = 768;
inline constexpr int64_t layerCount = 12;
inline constexpr int64_t kvHeads = 12;
inline constexpr int64_t headDim = 64;
inline constexpr int64_t textVocabSize = 50276;
inline constexpr int64_t startSpeechToken = 6561;
inline constexpr int64_t stopSpeechToken = 6562;
inline constexpr int64_t speechVocabSize = 6561;
inline constexpr int64_t outputVocabSize = 6563;
inline constexpr int64_t silenceToken = 4299;
inline constexpr int64_t silenceTokenCount = 3;
inline constexpr float temperature = 0.8f;
inline constexpr int64_t topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

/// Values of one layer's key (or value) cache: heads x context x head width.
inline constexpr int64_t layerElements = kvHeads * maxContext * headDim;

}  // namespace tessaphone::ChatterboxNanoConstants
