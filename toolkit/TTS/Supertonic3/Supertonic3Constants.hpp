#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

/// The Supertonic3 engine's fixed numbers: audio and latent geometry, style tensor shapes, the
/// defaults a caller uses when it has no preference, chunk limits and the accepted language codes.
namespace tessaphone::Supertonic3Constants {

inline constexpr int64_t sampleRate = 44100;
inline constexpr int64_t baseChunkSize = 512;
inline constexpr int64_t chunkCompressFactor = 6;
inline constexpr int64_t latentDim = 24;
inline constexpr int64_t ttlStyleTokens = 50;
inline constexpr int64_t ttlStyleDim = 256;
inline constexpr int64_t dpStyleTokens = 8;
inline constexpr int64_t dpStyleDim = 16;
/// Width of the text encoder's "text_emb" (published for callers).
inline constexpr int64_t textEmbDim = 256;
/// The fixed token row length of the encoded text.
inline constexpr int64_t textTFixed = 128;
inline constexpr int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr int64_t maxChunkLengthLatin = 70;
inline constexpr int64_t maxChunkLengthCJK = 57;

/// The 32 accepted codes, in the order of the unsupported-language message ("na" last).
const std::vector<std::string>& availableLanguages();
/// "ko" and "ja": chunked at `maxChunkLengthCJK`.
const std::set<std::string>& cjkLanguages();

}  // namespace tessaphone::Supertonic3Constants
