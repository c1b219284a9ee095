#pragma once

#include <array>
#include <cstdint>

/// The fixed numbers of the StyleTTS2 engine.
namespace tessaphone::StyleTTS2Constants {

/// Sample rate of the synthesized audio, in Hz.
inline constexpr int64_t sampleRate = 24000;
/// Output samples per frame.
inline constexpr int64_t hopSamples = 300;
/// Samples dropped from the end of each synthesized waveform.
inline constexpr int64_t tailTrimSamples = 50;
/// Largest token count the default BERT and sampler models serve; longer inputs use a bucket.
inline constexpr int64_t defaultBertTokens = 57;
/// Token-axis buckets of the BERT and sampler models, ascending.
inline constexpr std::array<int64_t, 3> bucketTokenSizes = {64, 128, 256};
/// The largest bucket, or 0 without buckets.
inline constexpr int64_t maxBucketTokens = bucketTokenSizes.empty() ? 0 : bucketTokenSizes.back();
/// Longest phoneme chunk sent to one synthesis: the largest bucket minus the pad id put in front
/// (64 is taken as the largest bucket when there is none).
inline constexpr int64_t maxPhonemeChunkChars = (bucketTokenSizes.empty() ? 64 : bucketTokenSizes.back()) - 1;

/// The reference mel spectrogram.
inline constexpr int64_t melFilterSampleRate = 16000;
inline constexpr int64_t melNFFT = 2048;
inline constexpr int64_t melWinLength = 1200;
inline constexpr int64_t melHopLength = 300;
inline constexpr int64_t melNMels = 80;
inline constexpr float melLogEpsilon = 0.00001f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

/// The diffusion schedule.
inline constexpr int64_t diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

/// Weights of the predicted style against the reference style, first and second half.
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
/// Width of a style vector, and of each of its two halves (decoder half, prosody half).
inline constexpr int64_t styleDim = 256;
inline constexpr int64_t refSplit = 128;
/// Whether aligned features move one frame later before the decoder models.
inline constexpr bool applyHifiganAsrShift = true;

/// Longest reference recording the manager decodes by default, in seconds.
inline constexpr double defaultMaxReferenceSeconds = 60;

}  // namespace tessaphone::StyleTTS2Constants
