#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {
class MLModel;
class MLFeatureProvider;
}  // namespace platform::ml

namespace tessaphone {

/// One phoneme chunk's token ids to 24 kHz samples through the two Tolvane models: the text model
/// predicts each token's duration, prosody ("d", 224 channels) and content ("asr_tok", 512 channels);
/// these are repeated to frame rate and the acoustic model renders 600 samples per frame from them
/// and seeded Gaussian noise. Stateless; every call is determined by its arguments and the models.
namespace TolvaneSynthesizer {

/// The samples (frames x 600). `voice`: the voice index for version 1.2 models, absent for 1.0 (then
/// no "voice" input is sent). Throws TolvaneError inputProcessingFailed (token count outside 3...512,
/// speed not above 0 or not finite), durationOverflow (more than 4000 frames), predictionFailed.
std::vector<float> synthesize(const std::vector<int32_t>& inputIds, std::optional<int32_t> voice, float speed,
                              uint64_t noiseSeed, const platform::ml::MLModel& text,
                              const platform::ml::MLModel& acoustic);

/// Each duration over the speed rounded half to even, at least 1. A non-finite quotient fails with
/// predictionFailed; a quotient beyond the integer range saturates.
std::vector<int64_t> frameCounts(const std::vector<float>& durations, float speed);
/// The sum of the counts, saturating instead of overflowing.
int64_t totalFrames(const std::vector<int64_t>& counts);
/// Channel-major token-rate values (channels x counts.size()) repeated to frame rate (channels x sum).
std::vector<float> expand(const std::vector<float>& values, int64_t channels, const std::vector<int64_t>& counts);
/// Output `name` of the provider as channels x time values, read through its strides.
std::vector<float> readChannelsByTime(const platform::ml::MLFeatureProvider& provider, const std::string& name,
                                      int64_t channels, int64_t time);
/// `count` noise values for the seed (pairs r cos θ, r sin θ).
std::vector<float> noise(uint64_t seed, int64_t count);
/// The shortest decimal text of a float that reads back the same ("0.0", "-1.5", "nan").
std::string floatText(float value);

}  // namespace TolvaneSynthesizer
}  // namespace tessaphone
