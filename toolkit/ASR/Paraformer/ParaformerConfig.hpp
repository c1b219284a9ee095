#pragma once

#include <array>
#include <cstdint>

namespace tessaphone {

/// Constants of the Paraformer large Chinese model set.
namespace ParaformerConfig {

inline constexpr int64_t sampleRate = 16000;
/// Samples in [-1, 1] are multiplied by this before the preprocessor.
inline constexpr float waveformScale = 32768.0f;
/// Width of a feature frame (60 ms).
inline constexpr int64_t featureDim = 560;
/// Width of an encoder frame and of an acoustic embedding.
inline constexpr int64_t encoderDim = 512;
/// The frame counts the encoder input is padded to.
inline constexpr std::array<int64_t, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
/// Encoder frames the decoder takes; longer audio is cut to this many feature frames.
inline constexpr int64_t decoderEncFrames = 512;
/// Acoustic embeddings (tokens) the decoder takes.
inline constexpr int64_t decoderMaxTokens = 128;
inline constexpr int64_t blankId = 0;
inline constexpr int64_t sosId = 1;
inline constexpr int64_t eosId = 2;
inline constexpr float cifThreshold = 1.0f;
/// Weight of the zero frame appended after the last encoder frame.
inline constexpr float cifTailThreshold = 0.45f;

/// The first bucket holding `frames` (1800 for anything longer).
int64_t pickEncoderBucket(int64_t frames);

}  // namespace ParaformerConfig

}  // namespace tessaphone
