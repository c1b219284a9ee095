#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/// Fixed values of the NeuTTS engine. The sizes are properties of the converted model files and must
/// match them.
namespace tessaphone::NeuTtsConstants {

inline constexpr int64_t sampleRate = 24000;
/// Audio samples per codec code (50 codes per second).
inline constexpr int64_t hopLength = 480;
/// Codec codes; the speech tokens "<|speech_0|>" onward cover this many consecutive ids.
inline constexpr int64_t codebookSize = 65536;
/// Input length of the prefill model, and the longest prompt.
inline constexpr int64_t prefillLength = 768;
/// Positions of the decoder's key-value cache.
inline constexpr int64_t maxContext = 2048;
/// Most codes the codec decoder takes in one call.
inline constexpr int64_t maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int64_t topK = 50;
/// Tokens generated before the end token may be sampled.
inline constexpr int64_t minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful",  "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int64_t layerCount = 28;
inline constexpr int64_t kvHeads = 4;
inline constexpr int64_t headDim = 128;
/// Values of one layer's key (or value) cache: heads x context x head width (1,048,576).
inline constexpr int64_t layerElements = kvHeads * maxContext * headDim;

}  // namespace tessaphone::NeuTtsConstants
