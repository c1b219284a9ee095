#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaphone {

/// Fixed numbers of the 16 kHz transducer recognizers and the vocabulary
/// marks they share.
namespace ASRConstants {

inline constexpr int64_t sampleRate = 16000;
/// Longest audio one model call takes, and the same in samples.
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int64_t maxModelSamples = 240000;
/// Shortest audio accepted.
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int64_t melHopSize = 160;
/// Mel frames per encoder frame.
inline constexpr int64_t encoderSubsampling = 8;
inline constexpr int64_t encoderHiddenSize = 1024;
inline constexpr int64_t decoderHiddenSize = 640;
inline constexpr int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
/// A word error rate above this counts as high.
inline constexpr double highWERThreshold = 0.15;
/// Word-start mark of vocabulary pieces (U+2581).
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
inline constexpr std::string_view sentencePieceUnknownToken = "<unk>";
/// Encoder frames of overlap between windows.
inline constexpr int64_t standardOverlapFrames = 25;
/// Frames within which a repeated token counts as a duplicate.
inline constexpr int64_t duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
/// Fixed punctuation token ids of the standard vocabulary.
inline constexpr std::array<int64_t, 3> punctuationTokens = {7883, 7956, 8020};

/// Marks that end a sentence: ".", "?", "!", and their full-width forms.
const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

/// Encoder frames needed for a sample count: ceil(samples / 1280).
int64_t calculateEncoderFrames(int64_t samples);

/// Samples in the shortest accepted audio at a sample rate (4800 at 16 kHz).
int64_t minimumRequiredSamples(int64_t sampleRate);

/// The ids of the vocabulary pieces that are a sentence-final mark, after
/// dropping one leading word mark or, failing that, one leading space.
std::set<int64_t> punctuationTokenIds(const std::unordered_map<int64_t, std::string>& vocabulary);

}  // namespace ASRConstants

}  // namespace tessaphone
