#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// The fixed shapes and queries of the SenseVoice Small recognizer.
namespace SenseVoiceConfig {

/// Values per feature frame (preprocessor output, encoder input).
inline constexpr int64_t featureDim = 560;
/// Frames the encoder puts before the audio frames (its query outputs).
inline constexpr int64_t numQueryTokens = 4;
inline constexpr int64_t blankId = 0;
inline constexpr int32_t defaultLanguage = 0;
inline constexpr int32_t defaultTextNorm = 15;
inline constexpr int64_t sampleRate = 16000;
/// Applied to samples in −1 … 1 before the preprocessor.
inline constexpr float waveformScale = 32768;
/// The most feature frames the encoder is given.
inline constexpr int64_t maxFrames = 1800;

/// The encoder's input lengths in frames, rising.
const std::vector<int64_t>& buckets();

/// The first bucket of at least `frames` frames; 1800 when none is.
int64_t pickBucket(int64_t frames);

}  // namespace SenseVoiceConfig

}  // namespace tessaphone
