#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"

namespace tessaphone {

/// Makes a Pocket voice from a short recording through the Mimi encoder, and stores voices in files:
/// raw little-endian float32 conditioning rows of 1024 values, 1 to 125 rows, no header. Stateless;
/// logs to "RuvediDevVoiceCloner". Errors it raises are RuvediDEVError::processingFailed.
///
/// Decisions:
///   - An encoder output that is not of rank 3, or, under a projection, an embedding width other than
///     1024 or matrices other than 32768 values, is refused rather than read out of range.
///   - `saveVoice` refuses what `loadVoice` would refuse (no rows, part of a row, more than 125 rows)
///     and writes atomically, so a saved voice always loads and a failed save leaves the old file.
namespace RuvediDevVoiceCloner {

inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t frameSize = 1920;
inline constexpr int64_t encoderInputSamples = 240000;
inline constexpr int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

/// Maps shared-encoder conditioning into a pack's space: two 1024 x 32 row-major matrices.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

/// The recording as 24 kHz mono samples; "Failed to load audio file: ..." when it cannot be read or
/// holds no samples.
std::vector<float> loadAudio(const std::filesystem::path& file);
RuvediDevVoiceData cloneVoice(const std::filesystem::path& file, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
/// At least one second of 24 kHz mono samples; the first ten seconds are heard.
RuvediDevVoiceData cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
void saveVoice(const RuvediDevVoiceData& voice, const std::filesystem::path& file);
RuvediDevVoiceData loadVoice(const std::filesystem::path& file);

/// The first `frames` rows of a [1, T, D] encoder output, dense row-major.
std::vector<float> extractConditioning(const platform::ml::MLMultiArray& output, int64_t frames, int64_t embDim);
/// (conditioning x encoderRecoverPinv) x transpose(targetProj).
std::vector<float> reproject(const std::vector<float>& conditioning, int64_t frames,
                             const SpeakerProjection& projection);

}  // namespace RuvediDevVoiceCloner

}  // namespace tessaphone
