/*
 * Runs one VantryTTS pass: a prompt clip with its tokens and the text tokens go in, and 48 kHz
 * samples of the text come out. The prompt is checked, raised in loudness if quiet, and turned
 * into log-mel frames, against which the token sequence is sized. Then the text encoder, the
 * flow-matching decoder for a fixed number of steps, and the vocoder bucket chosen for the
 * generated frame count run in that order, each fetched from the shared model store. Every model
 * input is a fixed-size zeroed array, with masks marking the unused tail, and failures surface as
 * VantryTtsError values naming the stage.
 */
#include "toolkit/TTS/VantryTts/VantryTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsConstants.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsMelExtractor.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsSolver.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;
namespace C = VantryTtsConstants;

// Every array starts zeroed, and the padding regions that later code never writes rely on that.
// Any allocation or fill failure becomes an inferenceFailed error with stage "allocation".
std::shared_ptr<MLMultiArray> makeArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), dataType);
        resetData(*array, 0);
        return array;
    } catch (...) {
        throw VantryTtsError::inferenceFailed("allocation", describe(std::current_exception()));
    }
}

// Prediction failures are reported as inferenceFailed under the given stage name, such as
// "FmDecoder step 3".
std::shared_ptr<MLFeatureProvider> predict(const std::string& stage, const MLModel& model, const Arrays& inputs) {
    return predictReporting(model, inputs, [&](const std::string& description) {
        return VantryTtsError::inferenceFailed(stage, description);
    });
}

std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    // A missing feature, or one that is not a multi-array, gives null; each caller turns that into
    // its own inferenceFailed message.
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

std::string bracketed(const std::vector<int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// rowCount rows of rowLength floats of a float output of rank 2 or more (leading indices 0).
void copyRows(const MLMultiArray& array, float* into, int64_t rowCount, int64_t rowLength, const std::string& stage) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t rank = shape.size();
    // Only float32 with a contiguous last axis and at least the requested rows and columns is
    // accepted. Anything else throws with the shape, strides and type in the message instead of
    // reading out of range.
    if (array.dataType() != MLMultiArrayDataType::float32 || rank < 2 || strides[rank - 1] != 1 ||
        shape[rank - 1] < rowLength || shape[rank - 2] < rowCount) {
        throw VantryTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) + " dtype " +
                       std::to_string(rawValue(array.dataType())) + " for " + std::to_string(rowCount) + "\xC3\x97" +
                       std::to_string(rowLength) + " read");
    }
    const auto* data = static_cast<const float*>(array.dataPointer());
    for (int64_t r = 0; r < rowCount; ++r) {
        // Row r starts at r times the second-to-last stride, so padded row layouts from the model
        // are read correctly.
        std::copy_n(data + r * strides[rank - 2], rowLength, into + r * rowLength);
    }
}

}  // namespace

VantryTtsSynthesizer::VantryTtsSynthesizer(AppLogger logger, std::shared_ptr<VantryTtsModelStore> store)
    : logger_(std::move(logger)), store_(std::move(store)) {}

VantryTtsSynthesisResult VantryTtsSynthesizer::synthesize(const std::vector<int64_t>& promptTokenIds,
                                                          const std::vector<int64_t>& textTokenIds,
                                                          const std::vector<float>& promptAudio24k, float speed,
                                                          uint64_t seed) const {
    if (promptTokenIds.empty()) throw VantryTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw VantryTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw VantryTtsError::invalidPromptAudio("no samples");
    // Written negated so that a NaN speed also fails this test.
    if (!(speed > 0)) {
        throw VantryTtsError::invalidPromptAudio("speed must be > 0 (got " + platform::text::swiftDescription(speed) + ")");
    }
    // An infinite speed would estimate no generated frame and blame the text for it.
    if (!std::isfinite(speed)) {
        throw VantryTtsError::invalidPromptAudio("speed must be finite (got " + platform::text::swiftDescription(speed) +
                                                 ")");
    }
    // Only the first maxPromptSamples samples are used; longer clips are cut, not refused.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() + std::min<std::ptrdiff_t>(
                                                            static_cast<std::ptrdiff_t>(promptAudio24k.size()),
                                                            C::maxPromptSamples));
    // A non-finite sample would pass the silence test and turn every mel value into NaN.
    if (!std::all_of(prompt.begin(), prompt.end(), [](float s) { return std::isfinite(s); })) {
        throw VantryTtsError::invalidPromptAudio("prompt audio holds non-finite samples");
    }
    double sumOfSquares = 0;
    for (const float s : prompt) sumOfSquares += static_cast<double>(s) * s;
    const auto meanSquare = static_cast<float>(sumOfSquares / static_cast<double>(prompt.size()));
    // Negated so that a NaN mean also counts as silent.
    if (!(meanSquare > 0)) throw VantryTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    // A prompt quieter than targetRms is scaled up to it for conditioning. raised is remembered so
    // the output can be scaled back down by the same factor at the end, keeping the result at the
    // prompt's own level; louder prompts are left as they are.
    const bool raised = rms < C::targetRms;
    if (raised) {
        const float gain = C::targetRms / rms;
        for (auto& s : prompt) s *= gain;
    }

    const auto promptMel = VantryTtsMelExtractor().extract(prompt);
    const auto promptFrames = static_cast<int64_t>(promptMel.size());
    // Reached when the clip has fewer than 128 samples.
    if (promptFrames == 0) throw VantryTtsError::invalidPromptAudio("prompt too short for one mel frame");

    std::vector<int64_t> tokens(promptTokenIds);
    tokens.insert(tokens.end(), textTokenIds.begin(), textTokenIds.end());
    const auto T = static_cast<int64_t>(tokens.size());
    // One encoder slot must stay free for the pad token that frames past the last full token share
    // are aligned to, hence T may be at most maxTokens − 1.
    if (T > C::maxTokens - 1) {
        throw VantryTtsError::inputTooLong("prompt + text tokens " + std::to_string(T) + " + pad slot > 256");
    }
    const int64_t featuresLength = VantryTtsSolver::featuresLength(
        promptFrames, static_cast<int64_t>(promptTokenIds.size()), static_cast<int64_t>(textTokenIds.size()), speed);
    const int64_t generated = featuresLength - promptFrames;
    if (featuresLength > C::maxFrames) {
        throw VantryTtsError::inputTooLong("features length " + std::to_string(featuresLength) +
                                           " > 1024 frames (shorter text or shorter prompt required)");
    }
    // At most one generated frame would leave (generated − 1) × hop48k samples, that is none at
    // all, so such text is refused.
    if (generated <= 1) {
        throw VantryTtsError::tokenizerFailed("estimated only " + std::to_string(generated) +
                                              " generated frames \xE2\x80\x94 text too short");
    }
    int64_t bucket = 0;
    // The first entry of vocoderBuckets that can hold the generated frames is used, and the
    // vocoder input is padded up to it.
    for (const int64_t candidate : C::vocoderBuckets) {
        if (candidate >= generated) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) {
        throw VantryTtsError::inputTooLong("generated frames " + std::to_string(generated) +
                                           " exceed the largest vocoder bucket (555)");
    }

    // Text encoder.
    auto tokensArray = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    auto encoderMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    auto* tokenData = static_cast<int32_t*>(tokensArray->dataPointer());
    auto* encoderMaskData = static_cast<float*>(encoderMask->dataPointer());
    // Positions from T on keep token 0 and get mask 1, marking them as padding.
    for (int64_t i = 0; i < C::maxTokens; ++i) {
        if (i < T) {
            tokenData[i] = static_cast<int32_t>(tokens[static_cast<std::size_t>(i)]);
        } else {
            encoderMaskData[i] = 1.0f;
        }
    }
    const auto encoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokensArray}, {"padding_mask", encoderMask}});
    const auto embeds = output(*encoded, "token_embeds");
    if (!embeds) throw VantryTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    // There are T + 1 rows: the T tokens plus the pad slot, which tokensIndex uses for frames
    // after the last full share.
    std::vector<float> embeddings(static_cast<std::size_t>((T + 1) * C::featDim));
    copyRows(*embeds, embeddings.data(), T + 1, C::featDim, "TextEncoder");

    // Decoder conditions.
    const auto index = VantryTtsSolver::tokensIndex(T, featuresLength);
    auto textCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    auto speechCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    auto decoderMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    auto* textData = static_cast<float*>(textCondition->dataPointer());
    auto* speechData = static_cast<float*>(speechCondition->dataPointer());
    auto* decoderMaskData = static_cast<float*>(decoderMask->dataPointer());
    // Each frame takes the embedding of the token that tokensIndex aligns it to; frames from
    // featuresLength on stay zero and are masked.
    for (int64_t f = 0; f < featuresLength; ++f) {
        std::copy_n(embeddings.data() + index[static_cast<std::size_t>(f)] * C::featDim, C::featDim,
                    textData + f * C::featDim);
    }
    // Only prompt frames get speech conditioning, scaled by featScale; generated frames stay zero.
    for (int64_t f = 0; f < promptFrames; ++f) {
        const auto& frame = promptMel[static_cast<std::size_t>(f)];
        for (int64_t b = 0; b < C::featDim; ++b) speechData[f * C::featDim + b] = frame[static_cast<std::size_t>(b)] * C::featScale;
    }
    // A mask value of 1 marks frames past featuresLength as padding for the decoder.
    for (int64_t f = featuresLength; f < C::maxFrames; ++f) decoderMaskData[f] = 1.0f;

    // Flow matching.
    std::vector<float> x = VantryTtsSolver::noise(seed, featuresLength * C::featDim);
    std::vector<float> v(x.size());
    auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    static_cast<float*>(guidance->dataPointer())[0] = C::guidanceScale;
    auto tArray = makeArray({1}, MLMultiArrayDataType::float32);
    auto xArray = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    const auto steps = VantryTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_->fmDecoder();
    for (int64_t k = 0; k < C::numSteps; ++k) {
        const auto tCur = static_cast<float>(steps[static_cast<std::size_t>(k)]);
        const auto tNext = static_cast<float>(steps[static_cast<std::size_t>(k + 1)]);
        const std::string stage = "FmDecoder step " + std::to_string(k);
        static_cast<float*>(tArray->dataPointer())[0] = tCur;
        // Only featuresLength rows are copied; the rest of xArray stays zero from makeArray.
        std::copy(x.begin(), x.end(), static_cast<float*>(xArray->dataPointer()));
        const auto result = predict(stage, *decoder,
                                    {{"t", tArray},
                                     {"x", xArray},
                                     {"text_condition", textCondition},
                                     {"speech_condition", speechCondition},
                                     {"guidance_scale", guidance},
                                     {"padding_mask", decoderMask}});
        const auto velocity = output(*result, "v");
        if (!velocity) throw VantryTtsError::inferenceFailed(stage, "no v output");
        copyRows(*velocity, v.data(), featuresLength, C::featDim, stage);
        const bool isLast = k == C::numSteps - 1;
        // This is the same update as VantryTtsSolver::anchorEulerUpdate, done in float and in
        // place.
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float x1 = x[i] + (1.0f - tCur) * v[i];
            x[i] = isLast ? x1 : (1.0f - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
        }
    }

    // Vocoder.
    auto mel = makeArray({1, C::nMels, bucket}, MLMultiArrayDataType::float32);
    auto* melData = static_cast<float*>(mel->dataPointer());
    const float floorLog = std::log(C::logMelFloor);
    for (int64_t b = 0; b < C::nMels; ++b) {
        for (int64_t j = 0; j < bucket; ++j) {
            // The vocoder takes mels in band-major order. Generated frame j is read from x after
            // the prompt frames and multiplied by 10, and bucket frames past generated are filled
            // with log(logMelFloor), the extractor's silence level.
            melData[b * bucket + j] =
                j < generated ? 10.0f * x[static_cast<std::size_t>((promptFrames + j) * C::featDim + b)] : floorLog;
        }
    }
    const auto vocoder = store_->vocoder(bucket);
    const std::string stage = "Vocoder" + std::to_string(bucket);
    const auto rendered = predict(stage, *vocoder, {{"mel", mel}});
    const auto audio = output(*rendered, "audio");
    if (!audio) throw VantryTtsError::inferenceFailed(stage, "no audio output");
    // The sample axis is the last dimension, or the whole element count for a shapeless array.
    const int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // Output is cut to (generated − 1) × hop48k samples or to what the vocoder gave, whichever is
    // less.
    const int64_t sampleCount = std::min(available, (generated - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(std::max<int64_t>(sampleCount, 0)));
    if (audio->shape().size() >= 2) {
        // An output of rank 2 or more is read as one row through copyRows; otherwise it is read
        // element by element through value.
        copyRows(*audio, samples.data(), 1, sampleCount, stage);
    } else {
        for (int64_t i = 0; i < sampleCount; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(audio->value(i));
    }
    for (auto& s : samples) {
        // Non-finite output fails the pass. Finite samples are clamped to [−1, 1] before the gain
        // of a raised prompt is undone; that factor is below 1, so they stay in range.
        if (!std::isfinite(s)) throw VantryTtsError::inferenceFailed(stage, "non-finite samples");
        s = std::clamp(s, -1.0f, 1.0f);
        if (raised) s *= rms / C::targetRms;
    }
    logger_.info("VantryTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " +
                 std::to_string(generated) + " frames (bucket " + std::to_string(bucket) + "), " +
                 std::to_string(sampleCount) + " samples @48kHz");
    // promptFrames, generatedFrames and featuresLength are reported alongside the samples so
    // callers can see how the pass was sized.
    VantryTtsSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = promptFrames;
    result.generatedFrames = generated;
    result.featuresLength = featuresLength;
    return result;
}

}  // namespace tessaphone
