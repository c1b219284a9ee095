/*
 * Turns token ids into audio with two models run one after the other. The text model predicts a
 * duration, prosody features ("d") and text features ("asr_tok") for each token. The durations,
 * divided by the speed, become whole frame counts, and each token's features are repeated over its
 * frames. The acoustic model then takes these expanded features plus one Gaussian noise value per
 * output sample and returns the waveform. Every model output is checked for type and shape before
 * use, and every failure surfaces as a TolvaneError.
 */
#include "toolkit/TTS/Tolvane/Pipeline/TolvaneSynthesizer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/Shared/PairedGaussianNoise.hpp"
#include "toolkit/TTS/Tolvane/TolvaneTypes.hpp"

namespace tessaphone::TolvaneSynthesizer {

using platform::ml::formatShape;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

template <typename T>
std::shared_ptr<MLMultiArray> multiArray(const std::vector<T>& values, std::vector<int64_t> shape,
                                         MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    // Copies values.size() elements byte for byte. The caller must therefore give a shape holding
    // that many elements and a type whose element size matches T.
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

std::shared_ptr<MLFeatureProvider> predict(const platform::ml::MLModel& model, const Inputs& inputs) {
    // Any prediction failure is reported as predictionFailed, using the description
    // predictReporting supplies.
    return predictReporting(model, inputs, [](const std::string& description) {
        return TolvaneError::predictionFailed(description);
    });
}

}  // namespace

std::string floatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Uses the shortest round-trip text from to_chars and adds ".0" to bare integers: 2 gives
    // "2.0", 0.25 stays "0.25", and 1e+20 keeps its exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::vector<int64_t> frameCounts(const std::vector<float>& durations, float speed) {
    std::vector<int64_t> counts;
    counts.reserve(durations.size());
    constexpr float limit = 9.2233715e18f;  // below 2^63, the largest float an int64 holds
    for (const float duration : durations) {
        // Rounds to nearest under the current rounding mode, which is ties-to-even by default.
        // Duration 5 at speed 2 gives 2.5 and so 2 frames; duration 3.6 at speed 1 gives 4.
        const float q = std::nearbyint(duration / speed);
        if (!std::isfinite(q)) throw TolvaneError::predictionFailed("output 'duration' holds a non-finite value");
        const int64_t count = q >= limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(q);
        // Every token gets at least one frame, so zero or negative durations still take one.
        // Values past the int64 range saturate at its maximum.
        counts.push_back(count < 1 ? 1 : count);
    }
    return counts;
}

int64_t totalFrames(const std::vector<int64_t>& counts) {
    int64_t total = 0;
    for (const int64_t count : counts)
        if (__builtin_add_overflow(total, count, &total)) return std::numeric_limits<int64_t>::max();
    return total;
}

std::vector<float> expand(const std::vector<float>& values, int64_t channels, const std::vector<int64_t>& counts) {
    const auto n = static_cast<int64_t>(counts.size());
    const int64_t frames = totalFrames(counts);
    // values is channel-major with channels × counts.size() entries, and the output is
    // channel-major too, each value repeated by its token's count. For example, counts [2, 1] and
    // one channel [a, b] give [a, a, b].
    std::vector<float> output(static_cast<size_t>(channels * frames), 0.0f);
    for (int64_t c = 0; c < channels; ++c) {
        float* out = output.data() + c * frames;
        for (int64_t j = 0; j < n; ++j) {
            const float value = values[static_cast<size_t>(c * n + j)];
            for (int64_t k = 0; k < counts[static_cast<size_t>(j)]; ++k) *out++ = value;
        }
    }
    return output;
}

std::vector<float> readChannelsByTime(const MLFeatureProvider& provider, const std::string& name, int64_t channels,
                                      int64_t time) {
    const auto feature = provider.featureValue(name);
    if (!feature || !feature->multiArrayValue()) throw TolvaneError::predictionFailed("missing output '" + name + "'");
    const MLMultiArray& array = *feature->multiArrayValue();
    if (array.dataType() != MLMultiArrayDataType::float32)
        throw TolvaneError::predictionFailed("output '" + name + "' is not float32");
    const auto& shape = array.shape();
    int64_t product = 1;
    for (const int64_t d : shape) product *= d;
    // The last dimension must be the time axis, and the element count must equal channels × time.
    // Leading dimensions are otherwise free.
    if (shape.empty() || shape.back() != time || product != channels * time)
        throw TolvaneError::predictionFailed("output '" + name + "' has shape " + formatShape(shape) + ", expected " +
                                             std::to_string(channels) + "\u00D7" + std::to_string(time));
    const auto& strides = array.strides();
    const int64_t timeStride = strides.back();
    // Reading through the strides accepts outputs that are not contiguous. A 1-D output has no
    // channel axis, so its stride is taken as zero, and the count check then allows only one
    // channel.
    const int64_t channelStride = strides.size() >= 2 ? strides[strides.size() - 2] : 0;
    const auto* data = static_cast<const float*>(array.dataPointer());
    std::vector<float> values(static_cast<size_t>(channels * time));
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t t = 0; t < time; ++t)
            values[static_cast<size_t>(c * time + t)] = data[t * timeStride + c * channelStride];
    return values;
}

std::vector<float> noise(uint64_t seed, int64_t count) {
    // Draws count values in sequence from a generator built on seed.
    PairedGaussianNoise generator(seed);
    std::vector<float> values(static_cast<size_t>(count));
    for (auto& value : values) value = generator.next();
    return values;
}

std::vector<float> synthesize(const std::vector<int32_t>& inputIds, std::optional<int32_t> voice, float speed,
                              uint64_t noiseSeed, const platform::ml::MLModel& text,
                              const platform::ml::MLModel& acoustic) {
    const auto n = static_cast<int64_t>(inputIds.size());
    // The token count must lie in 3 to 512 inclusive.
    if (n < 3 || n > 512)
        throw TolvaneError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3...512)");
    // Written as !(speed > 0) so that NaN is refused along with zero and negative speeds.
    if (!(speed > 0)) throw TolvaneError::inputProcessingFailed("speed must be > 0, got " + floatText(speed));
    // An infinite speed would give every token the one-frame floor.
    if (!std::isfinite(speed)) throw TolvaneError::inputProcessingFailed("speed must be finite, got " + floatText(speed));
    std::shared_ptr<MLMultiArray> voiceEntry;
    // The optional voice id is a one-element int32 array, passed to both models only when it is
    // given.
    if (voice) voiceEntry = multiArray(std::vector<int32_t>{*voice}, {1}, MLMultiArrayDataType::int32);

    Inputs textInputs{{"input_ids", multiArray(inputIds, {1, n}, MLMultiArrayDataType::int32)}};
    if (voiceEntry) textInputs["voice"] = voiceEntry;
    const auto textOutput = predict(text, textInputs);
    const auto durations = readChannelsByTime(*textOutput, "duration", 1, n);
    const auto d = readChannelsByTime(*textOutput, "d", TolvaneConstants::prosodyChannels, n);
    const auto asrTok = readChannelsByTime(*textOutput, "asr_tok", TolvaneConstants::textChannels, n);

    const auto counts = frameCounts(durations, speed);
    const int64_t frames = totalFrames(counts);
    // Checked before expanding, so an oversized duration fails before the frame buffers are
    // allocated. For example, counts [1, 3, 2] give 6 frames and 6 × samplesPerFrame samples.
    if (frames > TolvaneConstants::maxFrames)
        throw TolvaneError::durationOverflow(frames, TolvaneConstants::maxFrames);
    const auto en = expand(d, TolvaneConstants::prosodyChannels, counts);
    const auto asr = expand(asrTok, TolvaneConstants::textChannels, counts);
    const int64_t samples = frames * TolvaneConstants::samplesPerFrame;

    // The noise length equals the expected audio length, one value per output sample.
    Inputs acousticInputs{
        {"en", multiArray(en, {1, TolvaneConstants::prosodyChannels, frames}, MLMultiArrayDataType::float32)},
        {"asr", multiArray(asr, {1, TolvaneConstants::textChannels, frames}, MLMultiArrayDataType::float32)},
        {"noise", multiArray(noise(noiseSeed, samples), {1, 1, samples}, MLMultiArrayDataType::float32)},
    };
    if (voiceEntry) acousticInputs["voice"] = voiceEntry;
    const auto acousticOutput = predict(acoustic, acousticInputs);
    auto audio = readChannelsByTime(*acousticOutput, "audio", 1, samples);
    // A single non-finite sample fails the whole request.
    for (const float sample : audio)
        if (!std::isfinite(sample)) throw TolvaneError::predictionFailed("output 'audio' holds a non-finite value");
    return audio;
}

}  // namespace tessaphone::TolvaneSynthesizer
