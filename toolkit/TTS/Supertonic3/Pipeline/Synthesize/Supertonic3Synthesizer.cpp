/*
 * Turns one text, language and voice style into audio samples by chaining four models from the
 * store: the duration predictor, the text encoder, the vector estimator run totalSteps times, and
 * the vocoder. infer validates the settings, encodes the text into ids and a mask, scales the
 * predicted duration by the speed, and draws a noise latent sized to that duration. It pads the
 * latent to the frame count of the chosen estimator, denoises it step by step, crops the padding
 * away, vocodes it and cuts the audio to the predicted duration. Model failures and missing
 * outputs become Supertonic3Error inferenceFailed naming the stage, and rngMutex_ serializes draws
 * from the shared uniform source.
 */
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaphone {

namespace {

/// A float tensor for a model input; a builder failure becomes invalidTensorShape("tensor", ...).
std::shared_ptr<MLMultiArray> floatTensor(const std::vector<float>& values, const std::vector<int64_t>& shape) {
    // Any std::exception from the builder is rethrown with stage "tensor", the shape, the value
    // count and the original message.
    try {
        return Supertonic3MultiArray::makeFloat32(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

std::shared_ptr<MLMultiArray> intTensor(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
    try {
        return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

/// [1] followed by the dims without their first entry.
std::vector<int64_t> styleShape(const std::vector<int64_t>& dims) {
    // The first stored dimension is replaced by 1, so dims {3, 50, 256} give {1, 50, 256} and
    // empty dims give {1}. The value count must still match, or floatTensor throws.
    std::vector<int64_t> shape = {1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

std::shared_ptr<MLMultiArray> arrayOutput(const MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    // Null for an absent name, a non-array feature or a null array, so each caller can throw its
    // own missing-output error.
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

/// The estimator's output in the wanted shape: as it is when it already is float32 [1, C, Tp] and
/// contiguous, else rebuilt.
std::shared_ptr<MLMultiArray> reshaped(const std::shared_ptr<MLMultiArray>& array, const std::vector<int64_t>& shape) {
    int64_t wanted = 1;
    for (const int64_t dimension : shape) wanted *= dimension;
    if (array->count() != wanted)
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::listText(shape),
                                                   "count=" + std::to_string(array->count()));
    // When the array is already float32, contiguous and in the wanted shape, the model's own array
    // is reused without a copy.
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous())
        return array;
    // Any other type or layout is rewritten element by element into a fresh float32 array; only
    // the total count has to match.
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource rng)
    : logger_(std::move(logger)), store_(std::move(store)), processor_(std::move(processor)), rng_(std::move(rng)) {
    // An empty function falls back to the system source, so drawNoise always has a callable rng.
    if (!rng_) rng_ = Supertonic3LatentSampler::systemUniform;
}

std::shared_ptr<MLFeatureProvider> Supertonic3Synthesizer::predict(const std::string& stage, const MLModel& model,
                                                                   const Inputs& inputs) {
    std::unique_ptr<platform::ml::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(inputs);
    } catch (const std::exception& error) {
        // Building the inputs and running the model are caught separately, so the message tells
        // which of the two failed.
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    try {
        return model.prediction(*provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

Supertonic3LatentSampler::Result Supertonic3Synthesizer::drawNoise(const std::vector<float>& durations,
                                                                   const Supertonic3Config& config) const {
    // The lock covers the whole draw, so concurrent infer calls on one synthesizer take their
    // values from rng_ one call at a time, each as an unbroken run.
    std::lock_guard lock(*rngMutex_);
    return Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                       config.ttl.chunkCompressFactor, config.ttl.latentDim, rng_);
}

void Supertonic3Synthesizer::checkSettings(int64_t totalSteps, float speed) {
    // Bounds the number of estimator runs; speed is only checked for finiteness here, because
    // infer floors it later.
    if (totalSteps < 1 || totalSteps > maxTotalSteps)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "step count " + std::to_string(totalSteps) +
                                                                        " is outside 1..." +
                                                                        std::to_string(maxTotalSteps));
    if (!std::isfinite(speed))
        throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                "speed " + platform::text::swiftDescription(speed) + " is not finite");
}

Supertonic3Synthesizer::Output Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int64_t totalSteps,
                                                             float speed) const {
    checkSettings(totalSteps, speed);
    // 1-2. Token ids, mask and style tensors.
    const auto encoded = processor_.encode({text}, {language});
    const auto taggedLength = Supertonic3UnicodeProcessor::taggedLength(text, language);
    // encode silently truncates to textTFixed, so an over-long text is refused here instead of
    // being spoken cut short.
    if (taggedLength > Supertonic3Constants::textTFixed)
        throw Supertonic3Error::textTooLong(taggedLength, Supertonic3Constants::textTFixed);
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
    const auto& idRow = encoded.ids.front();
    // tokens is the full padded width, not the text length; the mask marks which positions hold
    // real tokens.
    const auto tokens = static_cast<int64_t>(idRow.size());
    std::vector<int32_t> ids;
    ids.reserve(idRow.size());
    for (const int64_t id : idRow)
        ids.push_back(static_cast<int32_t>(std::clamp<int64_t>(id, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max())));
    const MLFeatureValue textIds = intTensor(ids, {1, tokens});
    const MLFeatureValue textMask = floatTensor(encoded.mask.front().front(), {1, 1, tokens});
    const MLFeatureValue styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
    const MLFeatureValue styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

    // 3. Duration, scaled by the speed; refused when it cannot give a bounded latent.
    const auto config = store_->config();
    const auto durationOutput =
        predict("duration_predictor", *store_->durationPredictor(),
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto durationArray = arrayOutput(*durationOutput, "duration");
    if (!durationArray) throw Supertonic3Error::inferenceFailed("duration_predictor", "missing 'duration' output");
    std::vector<float> durations = Supertonic3MultiArray::extractFloats(*durationArray);
    // A zero or negative speed is treated as 0.05, which is twenty times slower.
    const float pace = std::max(speed, 0.05f);
    const int64_t chunk = config.ae.baseChunkSize * config.ttl.chunkCompressFactor;
    for (float& duration : durations) {
        if (!std::isfinite(duration))
            throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                    "predicted duration is not finite (" +
                                                        platform::text::swiftDescription(duration) + ")");
        // Example: a 1.2 s prediction at speed 1.5 gives 0.8 s; anything under 0.05 s is raised to
        // 0.05 s.
        duration = std::max(duration / pace, 0.05f);
        // Computed in double so a huge duration cannot overflow an integer before the bound is
        // checked: at 1000 Hz with chunk 64, 0.8 s is ceil(12.5) = 13 frames.
        const double frames = std::ceil(static_cast<double>(duration) * static_cast<double>(config.ae.sampleRate) /
                                        static_cast<double>(chunk));
        // Finiteness is checked again because dividing a large finite prediction by a small pace
        // can overflow to infinity.
        if (!std::isfinite(duration) || frames > static_cast<double>(maxLatentFrames))
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "predicted duration " + platform::text::swiftDescription(duration) +
                                          " s needs more than " + std::to_string(maxLatentFrames) + " latent frames");
    }

    // 4. Text embedding.
    const auto encoderOutput = predict("text_encoder", *store_->textEncoder(),
                                       {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmbedding = arrayOutput(*encoderOutput, "text_emb");
    if (!textEmbedding) throw Supertonic3Error::inferenceFailed("text_encoder", "missing 'text_emb' output");

    // 5-7. Noise, estimator and padding.
    auto noise = drawNoise(durations, config);
    const int64_t channels = noise.channels;
    const int64_t frames = noise.length;
    // The store picks the estimator for this frame count, and padded is never allowed below
    // frames, so padding can only widen the latent.
    const auto estimator = store_->vectorEstimator(frames);
    const int64_t padded = std::max(estimator.padded, frames);
    std::vector<float> latentValues;
    std::vector<float> latentMask;
    if (padded > frames) {
        latentValues.assign(static_cast<size_t>(channels * padded), 0.0f);
        for (int64_t c = 0; c < channels; ++c)
            std::copy_n(noise.noisyLatent.begin() + c * frames, frames, latentValues.begin() + c * padded);
        latentMask = noise.latentMask;
        // The added frames are masked with 0 so the estimator ignores them.
        latentMask.resize(static_cast<size_t>(padded), 0.0f);
    } else {
        latentValues = std::move(noise.noisyLatent);
        latentMask = std::move(noise.latentMask);
    }
    const std::vector<int64_t> latentShape = {1, channels, padded};
    auto latent = floatTensor(latentValues, latentShape);
    const MLFeatureValue maskValue = floatTensor(latentMask, {1, 1, padded});
    // Built once; current_step is rebuilt on every step because it changes.
    const MLFeatureValue totalStep = floatTensor({static_cast<float>(totalSteps)}, {1});

    // 8. Flow-matching steps: each output replaces the latent whole.
    for (int64_t step = 0; step < totalSteps; ++step) {
        const auto output = predict("vector_estimator", *estimator.model,
                                    {{"noisy_latent", MLFeatureValue(latent)},
                                     {"text_emb", MLFeatureValue(textEmbedding)},
                                     {"style_ttl", styleTtl},
                                     {"latent_mask", maskValue},
                                     {"text_mask", textMask},
                                     {"current_step", floatTensor({static_cast<float>(step)}, {1})},
                                     {"total_step", totalStep}});
        const auto denoised = arrayOutput(*output, "denoised_latent");
        if (!denoised) throw Supertonic3Error::inferenceFailed("vector_estimator", "missing 'denoised_latent' output");
        // The next step's input is the previous output, which must hold channels × padded values
        // or the run stops with invalidTensorShape.
        latent = reshaped(denoised, latentShape);
    }

    // 9. Padding cut off again.
    if (padded > frames) {
        const auto values = Supertonic3MultiArray::extractFloats(*latent);
        // The reverse of the padding: keeps the first `frames` values of each padded channel row,
        // so the vocoder sees only the real latent.
        std::vector<float> cropped(static_cast<size_t>(channels * frames));
        for (int64_t c = 0; c < channels; ++c)
            std::copy_n(values.begin() + c * padded, frames, cropped.begin() + c * frames);
        latent = floatTensor(cropped, {1, channels, frames});
    }

    // 10-11. Vocoder, cut to the predicted duration.
    const auto vocoderOutput = predict("vocoder", *store_->vocoder(), {{"latent", MLFeatureValue(latent)}});
    const auto wav = arrayOutput(*vocoderOutput, "wav");
    if (!wav) throw Supertonic3Error::inferenceFailed("vocoder", "missing 'wav' output");
    Output result;
    result.samples = Supertonic3MultiArray::extractFloats(*wav);
    // Only one text was encoded, so the first duration belongs to this output.
    result.duration = durations.empty() ? 0.0f : durations.front();
    // For example, 0.8 s at 1000 Hz keeps at most 800 samples, while shorter vocoder output is
    // kept whole.
    const auto wanted = static_cast<int64_t>(result.duration * static_cast<float>(config.ae.sampleRate));
    const int64_t kept = std::min(static_cast<int64_t>(result.samples.size()), wanted);
    // When wanted is below 1, the samples are left uncut.
    if (kept >= 1) result.samples.resize(static_cast<size_t>(kept));
    for (size_t i = 0; i < result.samples.size(); ++i) {
        // Checked after the cut, so only returned samples are tested, and the error names the
        // index of the first bad one.
        if (!std::isfinite(result.samples[i]))
            throw Supertonic3Error::inferenceFailed("vocoder", "sample " + std::to_string(i) + " is not finite");
    }
    logger_.debug("Synthesized " + std::to_string(result.samples.size()) + " samples from " + std::to_string(frames) +
                  " latent frames in " + std::to_string(totalSteps) + " steps");
    return result;
}

}  // namespace tessaphone
