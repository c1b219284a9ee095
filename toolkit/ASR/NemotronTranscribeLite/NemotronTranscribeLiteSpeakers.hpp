#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"

namespace tessaphone {

/// How words get speakers from frame-major speaker probabilities (frame f's K values at f·K): the
/// diarizer's 10 ms frames are averaged into 80 ms encoder frames, fitted to the recording's encoder
/// frame count, speakers active in too few frames are dropped, and each word takes the most
/// probable active speaker at its frame or the nearest frame within 12 (the frame before first at
/// each distance), else the previous word's speaker. Pure functions.
namespace NemotronTranscribeLiteSpeakers {

/// ceil(frames / factor) frames, each the mean of its (up to) `factor` input frames.
std::vector<float> downsample(std::span<const float> probabilities, int64_t frames, int64_t speakers, int64_t factor);
/// Exactly `frames` frames: cut, padded with the last frame, or zeros when there is none.
std::vector<float> align(std::span<const float> probabilities, int64_t speakers, int64_t frames);
/// Speakers above `threshold` in fewer than `minFrames` frames are zeroed everywhere.
std::vector<float> dropShortSpeakers(std::span<const float> probabilities, int64_t speakers, float threshold,
                                     int64_t minFrames);
/// One speaker index per word.
std::vector<int64_t> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                              std::span<const float> probabilities, int64_t diarizerFrames, int64_t encoderFrames,
                              int64_t speakers);

}  // namespace NemotronTranscribeLiteSpeakers

}  // namespace tessaphone
