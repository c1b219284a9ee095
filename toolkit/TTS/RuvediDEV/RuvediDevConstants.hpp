#pragma once

#include <cstdint>
#include <string_view>

/// The fixed numbers of the Pocket speech engine's models and pipeline.
namespace tessaphone::RuvediDevConstants {

/// Sample rate of all synthesized audio and of voice prompts, in Hz.
inline constexpr int64_t audioSampleRate = 24000;
/// Audio samples per generated frame (80 ms, so 12.5 frames a second).
inline constexpr int64_t samplesPerFrame = 1920;
/// Width of one audio latent (one frame).
inline constexpr int64_t latentDim = 32;
/// Width of the flow language model's output vector.
inline constexpr int64_t transformerDim = 1024;
/// Size of the SentencePiece vocabulary.
inline constexpr int64_t vocabSize = 4001;
/// Width of one text-token embedding row and of one conditioning row.
inline constexpr int64_t embeddingDim = 1024;
/// Flow-decoding steps inside the fused flow decoder (the engine never loops over them itself).
inline constexpr int64_t numLsdSteps = 8;
/// Token capacity of the conditioning-prefill model.
inline constexpr int64_t condPrefillMaxTokens = 256;
/// Default sampling temperature.
inline constexpr float temperature = 0.7F;
/// A step whose end-of-speech logit is above this has detected the end.
inline constexpr float eosThreshold = -4.0F;
/// Frames generated after the end was detected, for a short text.
inline constexpr int64_t shortTextPadFrames = 3;
/// Frames generated after the end was detected, for any other text.
inline constexpr int64_t longTextExtraFrames = 1;
/// Further frames added to either of the two values above.
inline constexpr int64_t extraFramesAfterDetection = 2;
/// A chunk of fewer words than this that does not continue a sentence counts as short text.
inline constexpr int64_t shortTextWordThreshold = 5;
/// Preferred size of a text chunk, in tokens.
inline constexpr int64_t preferredTokensPerChunk = 50;
/// Default and upper size of a text chunk, in tokens.
inline constexpr int64_t maxTokensPerChunk = 512;
/// Length of the flow language model's key-value cache, in positions.
inline constexpr int64_t kvCacheMaxLen = 512;
/// Voice used when a caller names none.
inline constexpr std::string_view defaultVoice = "alba";
/// Most frames of a voice prompt.
inline constexpr int64_t voicePromptLength = 125;
/// Folder for the models under the toolkit's cache root.
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace tessaphone::RuvediDevConstants
