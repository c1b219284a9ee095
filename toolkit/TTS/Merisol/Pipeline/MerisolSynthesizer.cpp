/*
 * Turns one chunk of symbol ids into clamped audio samples using two model calls. synthesize pads
 * the tokens to the encoder's fixed width and reads the prior mean, log scale and log durations.
 * durations turns those into whole frames per token. The frame total selects a synthesizer and
 * bucket width from the store, and a seeded noise sample of the prior is laid out frame by frame.
 * The rendered audio is cut to total frames times the hop length and passed to finish.
 */
#include "toolkit/TTS/Merisol/Pipeline/MerisolSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"
#include "toolkit/TTS/Shared/PairedGaussianNoise.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"

namespace tessaphone {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

std::shared_ptr<MLFeatureProvider> predict(const platform::ml::MLModel& model, const Inputs& inputs) {
    return predictReporting(model, inputs, [](const std::string& description) {
        return MerisolError::predictionFailed(description);
    });
}

// Reads a named output as floats. An absent feature, a feature without a multi-array, or an
// element type other than float16, float32 or float64 fails as predictionFailed before any
// extraction.
std::vector<float> floats(const MLFeatureProvider& provider, const std::string& name) {
    const auto feature = provider.featureValue(name);
    if (!feature || !feature->multiArrayValue()) throw MerisolError::predictionFailed("missing output '" + name + "'");
    const auto& array = *feature->multiArrayValue();
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
        type != MLMultiArrayDataType::float64)
        throw MerisolError::predictionFailed("unsupported dtype for '" + name + "'");
    return StyleTTS2MultiArray::extractFloats(array);
}

void requireAtLeast(const std::vector<float>& values, size_t needed, const std::string& name) {
    if (values.size() < needed)
        throw MerisolError::predictionFailed("output '" + name + "' has " + std::to_string(values.size()) + " values");
}

}  // namespace

// Example: logw = [0, ln 2.5] at speed 1 gives ceil(1) = 1 and ceil(2.5) = 3 frames. At speed 2
// the factor 0.5 gives ceil(0.5) = 1 and ceil(1.25) = 2 frames. Speed 0 makes inv infinite, so the
// first token already fails the finite check.
std::vector<int64_t> MerisolSynthesizer::durations(const std::vector<float>& logw, int64_t count, float speed) {
    const float inv = 1.0f / speed;
    // Converting a float to int64 is only defined below the int64 range, so values at or above
    // this bound map to the int64 maximum instead of being cast.
    constexpr float limit = 9.2233715e18f;
    std::vector<int64_t> frames;
    frames.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const float d = std::ceil(inv * std::exp(logw[static_cast<size_t>(i)]));
        if (!std::isfinite(d)) throw MerisolError::inputProcessingFailed("predicted duration is not finite");
        frames.push_back(d >= limit ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(0, static_cast<int64_t>(d)));
    }
    return frames;
}

void MerisolSynthesizer::finish(std::vector<float>& samples) {
    const auto length = static_cast<int64_t>(samples.size());
    // Example: 100 samples give a 50-sample fade, so samples 0 and 99 are scaled by 0 and samples
    // 49 and 50 by 0.98. From 240 samples on, the fade stays at 120. Halving the length keeps the
    // two ramps from overlapping.
    const int64_t fade = std::min<int64_t>(length / 2, 120);
    if (length >= 2)
        for (int64_t j = 0; j < fade; ++j) {
            const float gain = static_cast<float>(j) / static_cast<float>(fade);
            samples[static_cast<size_t>(j)] *= gain;
            samples[static_cast<size_t>(length - 1 - j)] *= gain;
        }
    for (auto& sample : samples) {
        if (!std::isfinite(sample)) throw MerisolError::predictionFailed("output 'audio' holds a non-finite value");
        sample = std::clamp(sample, -1.0f, 1.0f);
    }
}

std::vector<float> MerisolSynthesizer::synthesize(const std::vector<int32_t>& tokens, float noiseScale, float speed,
                                                  uint64_t noiseSeed) const {
    const auto n = static_cast<int64_t>(tokens.size());
    constexpr int64_t capacity = MerisolConstants::encoderTokens;
    if (n < 1 || n > capacity)
        throw MerisolError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1...512)");
    std::vector<int32_t> padded(capacity, 0);
    std::vector<float> mask(capacity, 0.0f);
    std::copy(tokens.begin(), tokens.end(), padded.begin());
    std::fill(mask.begin(), mask.begin() + n, 1.0f);

    const auto encoder = store_->encoder();
    const auto encoded = predict(*encoder, {{"tokens", StyleTTS2MultiArray::makeInt32(padded, {1, capacity})},
                                            {"x_mask", StyleTTS2MultiArray::makeFloat32(mask, {1, 1, capacity})}});
    const int64_t channels = MerisolConstants::interChannels(variant_);
    const auto mean = floats(*encoded, "m_p");
    const auto logScale = floats(*encoded, "logs_p");
    const auto logw = floats(*encoded, "logw");
    // The prior arrays are channel-major over the full encoder width, indexed c * capacity + i.
    // Both must therefore hold channels * capacity values, even though only the first n tokens are
    // read.
    requireAtLeast(mean, static_cast<size_t>(channels * capacity), "m_p");
    requireAtLeast(logScale, static_cast<size_t>(channels * capacity), "logs_p");
    requireAtLeast(logw, static_cast<size_t>(n), "logw");

    const auto frames = durations(logw, n, speed);
    int64_t total = 0;
    for (const int64_t d : frames)
        if (__builtin_add_overflow(total, d, &total)) total = std::numeric_limits<int64_t>::max();
    if (total < 1) throw MerisolError::inputProcessingFailed("predicted zero total duration");
    if (total > MerisolConstants::maxFrames) throw MerisolError::durationOverflow(total, MerisolConstants::maxFrames);

    // z and the mask are sized by the bucket the store returns. Frames past total stay zero and
    // are masked out.
    const auto [synthesizer, bucket] = store_->synthesizer(total);
    std::vector<float> z(static_cast<size_t>(channels * bucket), 0.0f);
    std::vector<float> frameMask(static_cast<size_t>(bucket), 0.0f);
    std::fill(frameMask.begin(), frameMask.begin() + total, 1.0f);
    // Noise is drawn in token, frame, channel order, so the same seed, tokens and durations
    // reproduce the same z.
    PairedGaussianNoise noise(noiseSeed);
    int64_t t = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t f = 0; f < frames[static_cast<size_t>(i)]; ++f, ++t)
            for (int64_t c = 0; c < channels; ++c) {
                const float e = noise.next();
                // Every frame of token i samples the same prior column. A noiseScale of 0 gives
                // the mean itself.
                const size_t at = static_cast<size_t>(c * capacity + i);
                z[static_cast<size_t>(c * bucket + t)] = mean[at] + noiseScale * (e * std::exp(logScale[at]));
            }
    const auto rendered = predict(*synthesizer, {{"z_p", StyleTTS2MultiArray::makeFloat32(z, {1, channels, bucket})},
                                                 {"y_mask", StyleTTS2MultiArray::makeFloat32(frameMask, {1, 1, bucket})}});
    auto audio = floats(*rendered, "audio");
    const int64_t length = total * MerisolConstants::hopLength;
    // Audio longer than the real frames is cut to total * hopLength, dropping the bucket's padded
    // tail. Shorter audio is kept whole.
    if (static_cast<int64_t>(audio.size()) > length) audio.resize(static_cast<size_t>(length));
    finish(audio);
    return audio;
}

}  // namespace tessaphone
