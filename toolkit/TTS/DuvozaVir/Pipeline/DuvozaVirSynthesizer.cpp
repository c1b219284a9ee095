/*
 * Runs the seven Core ML stages in a fixed order, each feeding the next. Albert gives bert_dur,
 * postAlbert combines it with the style and speed into per-token durations plus d and t_en, and
 * alignment expands these to en and asr. Prosody then predicts F0 and N, noise builds two source
 * signals from F0 and the timbre style, and vocoder and tail turn everything into audio samples.
 * predict wraps each call with timing and error mapping, the rebuild helpers copy outputs into
 * fresh float16 or float32 arrays, and the cancellation token is checked between stages.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <map>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirArrays.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"

namespace tessaphone::DuvozaVirSynthesizer {

namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using Array = DuvozaVirArrays::Array;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// Runs one stage and stores its wall-clock milliseconds in timing only when the prediction
// succeeds. A cancellation passes through as a fresh CancellationError; any other failure is
// rethrown as predictionFailed naming the stage, with the original exception attached.
std::shared_ptr<MLFeatureProvider> predict(DuvozaVirStage stage, const platform::ml::MLModel& model,
                                           const Inputs& inputs, double& timing) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto start = std::chrono::steady_clock::now();
    try {
        auto output = model.prediction(provider);
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return output;
    } catch (const platform::concurrency::CancellationError&) {
        throw platform::concurrency::CancellationError();
    } catch (...) {
        throw DuvozaVirError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
    }
}

// Looks up an output by name and throws unexpectedOutputShape when it is absent or not a
// multi-array, so every caller gets a non-null array back.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& provider, const std::string& key, DuvozaVirStage stage) {
    const auto value = provider.featureValue(key);
    if (!value || !value->multiArrayValue())
        throw DuvozaVirError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'", "nil");
    return value->multiArrayValue();
}

// Copies an output into a new float16 array of the same shape, the form the next stage takes as
// input; rebuild32 below does the same in float32.
Array rebuild16(const MLFeatureProvider& provider, const std::string& key, DuvozaVirStage stage) {
    const auto array = outputArray(provider, key, stage);
    return DuvozaVirArrays::float16Array(array->shape(), *array);
}

Array rebuild32(const MLFeatureProvider& provider, const std::string& key, DuvozaVirStage stage) {
    const auto array = outputArray(provider, key, stage);
    return DuvozaVirArrays::float32Array(array->shape(), *array);
}

// Both style halves must hold exactly 128 values to fit the {1, 128} arrays built in synthesize.
void checkStyle(const std::vector<float>& style, const char* name) {
    if (style.size() != 128)
        throw DuvozaVirError::invalidVoicePack(std::string(name) + " must be length 128, got " + std::to_string(style.size()));
}

}  // namespace

// 2^-24 is the smallest positive float16 and 65504 the largest finite one, so the speed survives
// the float16 array postAlbert reads; NaN fails isfinite, and zero or negative values fail the
// lower bound.
bool isValidSpeed(float speed) {
    return std::isfinite(speed) && speed >= std::ldexp(1.0f, -24) && speed <= 65504.0f;
}

// Every value is checked before any is converted, so one NaN or infinity rejects the whole vector
// rather than producing a partial result.
std::vector<int32_t> predictedDurations(const std::vector<float>& values) {
    for (const float value : values)
        if (!std::isfinite(value)) throw DuvozaVirError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<int32_t> durations;
    durations.reserve(values.size());
    for (const float value : values) {
        // std::round goes half away from zero: 2.5 gives 3, 0.4 gives 0 and is raised to 1, and
        // anything above maxAcousticFrames is cut to it, so every token keeps at least one frame
        // and the int32 cast cannot overflow.
        const double rounded = std::round(static_cast<double>(value));
        durations.push_back(rounded <= 1 ? 1 : rounded > DuvozaVirConstants::maxAcousticFrames
                                                   ? static_cast<int32_t>(DuvozaVirConstants::maxAcousticFrames)
                                                   : static_cast<int32_t>(rounded));
    }
    return durations;
}

DuvozaVirSynthesisResult synthesize(const std::vector<int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, DuvozaVirModelStore& store,
                                    const platform::concurrency::CancellationToken& token) {
    checkStyle(styleS, "style_s");
    checkStyle(styleTimbre, "style_timbre");
    // A negative, zero or huge speed would only clamp every duration: refuse it before any stage runs.
    if (!isValidSpeed(speed))
        throw DuvozaVirError::inputProcessingFailed("speed must be finite and within 2^-24...65504, got " +
                                                    platform::text::swiftDescription(speed));
    // Cancellation is checked once before any array is built or any model runs.
    token.throwIfCancelled();

    DuvozaVirStageTimings timings;
    // Both token arrays have shape {1, count}, and the attention mask is all ones, so every token
    // is attended.
    const auto count = static_cast<int64_t>(inputIds.size());
    const std::vector<int32_t> ones(inputIds.size(), 1);
    const float speedValue[] = {speed};
    const auto inputIdsArray = DuvozaVirArrays::int32Array({1, count}, inputIds);
    const auto attentionMask = DuvozaVirArrays::int32Array({1, count}, ones);
    const auto styleS16 = DuvozaVirArrays::float16Array({1, 128}, styleS);
    // The timbre half is kept in both precisions: float32 for the noise stage and float16 for the
    // vocoder.
    const auto styleTimbre32 = DuvozaVirArrays::float32Array({1, 128}, styleTimbre);
    const auto styleTimbre16 = DuvozaVirArrays::float16Array({1, 128}, styleTimbre);
    const auto speedArray = DuvozaVirArrays::float16Array({1}, speedValue);

    // Albert
    auto output = predict(DuvozaVirStage::albert, *store.model(DuvozaVirStage::albert),
                          {{"input_ids", inputIdsArray}, {"attention_mask", attentionMask}}, timings.albert);
    const auto bertDur = rebuild16(*output, "bert_dur", DuvozaVirStage::albert);
    token.throwIfCancelled();

    // PostAlbert
    output = predict(DuvozaVirStage::postAlbert, *store.model(DuvozaVirStage::postAlbert),
                     {{"bert_dur", bertDur},
                      {"input_ids", inputIdsArray},
                      {"style_s", styleS16},
                      {"speed", speedArray},
                      {"attention_mask", attentionMask}},
                     timings.postAlbert);
    // Durations are clamped one by one, so their sum can still pass the cap. The sum is taken in
    // int64 and checked before alignment runs; for example, durations {1, 3, 2} make 6 frames.
    const auto durations =
        predictedDurations(DuvozaVirArrays::readFloats(*outputArray(*output, "duration", DuvozaVirStage::postAlbert)));
    int64_t frames = 0;
    for (const auto duration : durations) frames += duration;
    if (frames > DuvozaVirConstants::maxAcousticFrames)
        throw DuvozaVirError::acousticFramesExceedCap(frames, DuvozaVirConstants::maxAcousticFrames);
    // Alignment receives the clamped integer durations as pred_dur, not the raw floats.
    const auto predDur = DuvozaVirArrays::int32Array({1, static_cast<int64_t>(durations.size())}, durations);
    const auto d = rebuild16(*output, "d", DuvozaVirStage::postAlbert);
    const auto tEn = rebuild16(*output, "t_en", DuvozaVirStage::postAlbert);
    token.throwIfCancelled();

    // Alignment
    output = predict(DuvozaVirStage::alignment, *store.model(DuvozaVirStage::alignment),
                     {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = rebuild16(*output, "en", DuvozaVirStage::alignment);
    const auto asr = rebuild16(*output, "asr", DuvozaVirStage::alignment);
    token.throwIfCancelled();

    // Prosody
    output = predict(DuvozaVirStage::prosody, *store.model(DuvozaVirStage::prosody), {{"en", en}, {"style_s", styleS16}},
                     timings.prosody);
    // F0 and N are held as the prosody output arrays themselves. Their shared pointers keep them
    // alive after output is reassigned, and they are converted once to float32 for noise and again
    // to float16 for the vocoder.
    const auto f0 = outputArray(*output, "F0", DuvozaVirStage::prosody);
    const auto n = outputArray(*output, "N", DuvozaVirStage::prosody);
    token.throwIfCancelled();
    const auto f0Single = DuvozaVirArrays::float32Array(f0->shape(), *f0);

    // Noise
    output = predict(DuvozaVirStage::noise, *store.model(DuvozaVirStage::noise),
                     {{"F0_curve", f0Single}, {"style_timbre", styleTimbre32}}, timings.noise);
    token.throwIfCancelled();
    const auto f0Half = DuvozaVirArrays::float16Array(f0->shape(), *f0);
    const auto nHalf = DuvozaVirArrays::float16Array(n->shape(), *n);
    const auto source0 = rebuild16(*output, "x_source_0", DuvozaVirStage::noise);
    const auto source1 = rebuild16(*output, "x_source_1", DuvozaVirStage::noise);

    // Vocoder
    output = predict(DuvozaVirStage::vocoder, *store.model(DuvozaVirStage::vocoder),
                     {{"asr", asr},
                      {"F0_curve", f0Half},
                      {"N_pred", nHalf},
                      {"x_source_0", source0},
                      {"x_source_1", source1},
                      {"style_timbre", styleTimbre16}},
                     timings.vocoder);
    token.throwIfCancelled();
    // The tail stage takes x_pre in float32, unlike the float16 inputs of the earlier stages.
    const auto xPre = rebuild32(*output, "x_pre", DuvozaVirStage::vocoder);

    // Tail
    output = predict(DuvozaVirStage::tail, *store.model(DuvozaVirStage::tail), {{"x_pre", xPre}}, timings.tail);
    auto samples = DuvozaVirArrays::readFloats(*outputArray(*output, "audio", DuvozaVirStage::tail));
    // The WAV writer would turn NaN into silence: a broken run must not pass for speech.
    for (const float sample : samples)
        if (!std::isfinite(sample)) throw DuvozaVirError::nonFiniteModelOutput("tail", "audio");

    // Only the samples, rate, counts, ids, durations and timings are filled in; normalizedText,
    // phonemes and usedFastVocoder keep their defaults.
    DuvozaVirSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = DuvozaVirConstants::sampleRate;
    result.encoderTokens = count;
    result.acousticFrames = frames;
    result.inputIds = inputIds;
    result.predictedDurations = durations;
    result.timings = timings;
    return result;
}

}  // namespace tessaphone::DuvozaVirSynthesizer
