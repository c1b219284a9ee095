/*
 * Runs the StyleTTS2 pipeline from symbol ids and a reference mel to a waveform. synthesize calls
 * the stage runners in a fixed order: text encoder, BERT, reference encoder, fused diffusion
 * sampler, style blend, duration predictor, alignment and expansion to frames, F0/noise/harmonic
 * source, decoder pre-stage and upsampler. Each runner takes its model from the shared store,
 * packs named multi-array inputs and turns the outputs into flat float vectors. Channel counts are
 * derived from value counts and checked between stages, and every prediction failure is rethrown
 * as inferenceFailed tagged with the stage name.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
namespace MA = StyleTTS2MultiArray;

namespace {

using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

/// The channel count of `count` values laid out over `unit` positions; invalidTensorShape when the
/// values do not fill whole channels.
int64_t channelsOf(size_t count, int64_t unit, const std::string& stage, const std::string& layout) {
    // A count of 0, or one that leaves a remainder, throws. For example, 1536 values over 12
    // positions give 128 channels, while 1530 would fail.
    const auto values = static_cast<int64_t>(count);
    if (unit <= 0 || values == 0 || values % unit != 0)
        throw StyleTTS2Error::invalidTensorShape(stage, layout, std::to_string(values) + " values");
    return values / unit;
}

void requireCount(size_t count, int64_t expected, const std::string& stage, const std::string& layout) {
    // Unlike channelsOf, the count must match exactly, e.g. a style vector of styleDim values.
    if (static_cast<int64_t>(count) != expected)
        throw StyleTTS2Error::invalidTensorShape(stage, layout, std::to_string(count) + " values");
}

std::vector<float> zeros(int64_t count) { return std::vector<float>(static_cast<size_t>(count), 0.0f); }

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

std::shared_ptr<MLFeatureProvider> StyleTTS2Synthesizer::predict(const Model& model, const MLFeatureProvider& provider,
                                                                 const std::string& stage) const {
    try {
        // Any exception from the model, whatever its type, becomes inferenceFailed carrying the
        // stage name and the original description.
        return model->prediction(provider);
    } catch (...) {
        throw StyleTTS2Error::inferenceFailed(stage, describe(std::current_exception()));
    }
}

std::vector<std::string> StyleTTS2Synthesizer::orderedOutputs(const platform::ml::MLModel& model) {
    std::vector<std::string> names;
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
    // Sorting by name fixes the positional order that callers index into, so which output is
    // outputs[0] depends only on the output names. Renaming an output can swap how a stage reads
    // its results.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<float> StyleTTS2Synthesizer::singleOutput(const Model& model, const MLFeatureProvider& provider,
                                                      const std::string& stage) const {
    const auto result = predict(model, provider, stage);
    const auto& outputs = model->modelDescription().outputDescriptionsByName;
    if (outputs.empty()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    // Only the first entry of the model's output descriptions is read; any further outputs are
    // ignored.
    const auto value = result->featureValue(outputs.begin()->first);
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return MA::extractFloats(*value->multiArrayValue());
}

std::vector<StyleTTS2Synthesizer::Array> StyleTTS2Synthesizer::orderedOutputArrays(const Model& model,
                                                                                   const MLFeatureProvider& provider,
                                                                                   const std::string& stage,
                                                                                   size_t expected) const {
    const auto result = predict(model, provider, stage);
    const auto names = orderedOutputs(*model);
    // The output count is checked against the model description before any value is read, so a
    // model with an extra or missing output fails here rather than being misread.
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                         std::to_string(names.size()));
    std::vector<Array> arrays;
    for (const auto& name : names) {
        const auto value = result->featureValue(name);
        if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

std::vector<float> StyleTTS2Synthesizer::runTextEncoder(const std::vector<int32_t>& tokenIds, int64_t realN) const {
    const auto model = store_->textEncoder();
    // Token ids go in unpadded as [1, realN], so tokenIds must hold exactly realN ids or makeInt32
    // throws. The text mask is realN zeros.
    const MLDictionaryFeatureProvider input(Inputs{
        {"tokens", MA::makeInt32(tokenIds, {1, realN})},
        {"input_lengths", MA::makeInt32({static_cast<int32_t>(realN)}, {1})},
        {"text_mask", MA::makeFloat32(zeros(realN), {1, realN})},
    });
    return singleOutput(model, input, "text_encoder");
}

StyleTTS2Synthesizer::BertOutput StyleTTS2Synthesizer::runBert(const std::vector<int32_t>& tokenIds, int64_t realN,
                                                               int64_t paddedT) const {
    const auto model = store_->bertModel(realN);
    // Tokens are zero-padded to paddedT, and the attention mask is 1 over the first realN
    // positions and 0 after. So paddedT must be at least realN, and tokenIds must not exceed it.
    std::vector<int32_t> tokens(static_cast<size_t>(paddedT), 0);
    std::vector<int32_t> mask(static_cast<size_t>(paddedT), 0);
    std::copy(tokenIds.begin(), tokenIds.end(), tokens.begin());
    std::fill(mask.begin(), mask.begin() + realN, 1);
    const MLDictionaryFeatureProvider input(Inputs{
        {"tokens", MA::makeInt32(tokens, {1, paddedT})},
        {"attention_mask", MA::makeInt32(mask, {1, paddedT})},
    });
    const auto outputs = orderedOutputArrays(model, input, "bert", 2);
    const auto& dEnShape = outputs[1]->shape();
    // d_en must be rank 3 with paddedT as its last dimension, because the crop below indexes it as
    // channel-major rows of paddedT.
    if (dEnShape.size() != 3 || dEnShape[2] != paddedT)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 MA::shapeText(dEnShape));
    BertOutput result;
    result.bertDur = MA::extractFloats(*outputs[0]);
    const auto dEn = MA::extractFloats(*outputs[1]);
    const int64_t channels = channelsOf(dEn.size(), paddedT, "bert.d_en", "[1, C, " + std::to_string(paddedT) + "]");
    result.dEn.resize(static_cast<size_t>(channels * realN));
    // Keeps the first realN columns of each channel row and drops the padded positions. With
    // paddedT 64 and realN 40, element (c, j) moves from c*64+j to c*40+j.
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t j = 0; j < realN; ++j)
            result.dEn[static_cast<size_t>(c * realN + j)] = dEn[static_cast<size_t>(c * paddedT + j)];
    return result;
}

std::vector<float> StyleTTS2Synthesizer::runRefEncoder(const std::vector<float>& mel, int64_t frames) const {
    const auto model = store_->refEncoder();
    // mel must hold melNMels times frames values, else makeFloat32 throws std::invalid_argument
    // rather than a StyleTTS2Error.
    const MLDictionaryFeatureProvider input(Inputs{{"mel", MA::makeFloat32(mel, {1, 1, StyleTTS2Constants::melNMels, frames})}});
    return singleOutput(model, input, "ref_encoder");
}

std::vector<float> StyleTTS2Synthesizer::runFusedSampler(const std::vector<float>& bertDur, int64_t bertDurChannels,
                                                         int64_t paddedT, const std::vector<float>& refS,
                                                         uint64_t noiseSeed, int64_t tokenCount) const {
    const auto model = store_->samplerModel(tokenCount);
    constexpr int64_t style = StyleTTS2Constants::styleDim;
    // With diffusionSteps steps there are diffusionSteps - 1 auxiliary noise blocks of styleDim
    // values each.
    constexpr int64_t auxSteps = StyleTTS2Constants::diffusionSteps - 1;
    // Noise is drawn in a fixed order, first the initial vector and then each auxiliary step, so
    // the same seed always yields the same sampler inputs.
    StyleTTS2NoiseSource noise(noiseSeed);
    const auto noiseInit = noise.nextGaussianArray(style);
    std::vector<float> aux;
    aux.reserve(static_cast<size_t>(auxSteps * style));
    for (int64_t step = 0; step < auxSteps; ++step) {
        const auto block = noise.nextGaussianArray(style);
        aux.insert(aux.end(), block.begin(), block.end());
    }
    const MLDictionaryFeatureProvider input(Inputs{
        {"noise_init", MA::makeFloat32(noiseInit, {1, 1, style})},
        {"noises_aux", MA::makeFloat32(aux, {auxSteps, 1, 1, style})},
        {"embedding", MA::makeFloat32(bertDur, {1, paddedT, bertDurChannels})},
        {"features", MA::makeFloat32(refS, {1, static_cast<int64_t>(refS.size())})},
    });
    return singleOutput(model, input, "fused_diffusion_sampler");
}

StyleTTS2Synthesizer::DurationOutput StyleTTS2Synthesizer::runDurationPredictor(const std::vector<float>& dEn,
                                                                                int64_t dEnChannels, int64_t realN,
                                                                                const std::vector<float>& s) const {
    const auto model = store_->durationPredictor();
    const MLDictionaryFeatureProvider input(Inputs{
        {"d_en", MA::makeFloat32(dEn, {1, dEnChannels, realN})},
        {"s", MA::makeFloat32(s, {1, StyleTTS2Constants::refSplit})},
        {"text_mask", MA::makeFloat32(zeros(realN), {1, realN})},
    });
    const auto outputs = orderedOutputArrays(model, input, "duration_predictor", 2);
    // The logits stay an MLMultiArray, the type roundDurations takes, while d is flattened.
    return {MA::extractFloats(*outputs[0]), outputs[1]};
}

StyleTTS2Synthesizer::F0Output StyleTTS2Synthesizer::runFusedF0nHarSource(const std::vector<float>& en,
                                                                          int64_t enChannels, int64_t totalFrames,
                                                                          const std::vector<float>& s) const {
    const auto model = store_->fusedF0nHarSource();
    const MLDictionaryFeatureProvider input(Inputs{
        {"en", MA::makeFloat32(en, {1, enChannels, totalFrames})},
        {"s", MA::makeFloat32(s, {1, StyleTTS2Constants::refSplit})},
    });
    const auto outputs = orderedOutputArrays(model, input, "fused_f0n_har_source", 3);
    // The three sorted outputs fill the result's fields in order, and synthesize reads them as f0,
    // n and har.
    return {MA::extractFloats(*outputs[0]), MA::extractFloats(*outputs[1]), MA::extractFloats(*outputs[2])};
}

std::vector<float> StyleTTS2Synthesizer::runDecoderPre(const std::vector<float>& asr, int64_t asrChannels,
                                                       int64_t totalFrames, const std::vector<float>& f0Pred,
                                                       const std::vector<float>& nPred,
                                                       const std::vector<float>& ref) const {
    const auto model = store_->decoderPre();
    // f0_pred and n_pred are sent as [1, length] with whatever length the previous stage produced;
    // only asr is shaped from totalFrames.
    const MLDictionaryFeatureProvider input(Inputs{
        {"asr", MA::makeFloat32(asr, {1, asrChannels, totalFrames})},
        {"f0_pred", MA::makeFloat32(f0Pred, {1, static_cast<int64_t>(f0Pred.size())})},
        {"n_pred", MA::makeFloat32(nPred, {1, static_cast<int64_t>(nPred.size())})},
        {"ref", MA::makeFloat32(ref, {1, StyleTTS2Constants::refSplit})},
    });
    return singleOutput(model, input, "decoder_pre");
}

std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(const std::vector<float>& xPre, int64_t xPreChannels,
                                                            int64_t xPreFrames, const std::vector<float>& ref,
                                                            const std::vector<float>& harSource) const {
    const auto model = store_->decoderUpsample();
    const MLDictionaryFeatureProvider input(Inputs{
        {"x_pre", MA::makeFloat32(xPre, {1, xPreChannels, xPreFrames})},
        {"ref", MA::makeFloat32(ref, {1, StyleTTS2Constants::refSplit})},
        {"har_source", MA::makeFloat32(harSource, {1, 1, static_cast<int64_t>(harSource.size())})},
    });
    return singleOutput(model, input, "decoder_upsample");
}

void StyleTTS2Synthesizer::checkStyleWeights(float alpha, float beta) {
    // The negated range test also rejects NaN. For example, alpha 1.5 or beta NaN throws before
    // any model runs.
    for (const auto& [name, weight] : {std::pair{"alpha", alpha}, std::pair{"beta", beta}}) {
        if (!(weight >= 0.0f && weight <= 1.0f))
            throw StyleTTS2Error::inferenceFailed("style_blend", std::string(name) + " must be within 0...1, got " +
                                                                     platform::text::swiftDescription(weight));
    }
}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, int64_t referenceMelFrames,
                                                    float alpha, float beta, uint64_t noiseSeed) const {
    checkStyleWeights(alpha, beta);
    const auto n = static_cast<int64_t>(tokenIds.size());
    // An empty id list is rejected before any model runs.
    if (n == 0) throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, N] with N >= 1", "[1, 0]");
    // Short inputs use the default BERT length, and longer ones take the smallest bucket.
    // resolveBucket throws noBucketAvailable above the largest, so nothing runs for over-long
    // text.
    const int64_t paddedT =
        n <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens : store_->resolveBucket(n);
    const std::string perToken = "C x " + std::to_string(n);

    const auto tEn = runTextEncoder(tokenIds, n);
    // The text encoder output must split into whole channels of n values, giving ct channels laid
    // out channel by token.
    const int64_t ct = channelsOf(tEn.size(), n, "text_encoder", perToken);

    const auto bert = runBert(tokenIds, n, paddedT);
    const int64_t cd = channelsOf(bert.dEn.size(), n, "bert.d_en", perToken);

    const auto refS = runRefEncoder(referenceMel, referenceMelFrames);
    requireCount(refS.size(), StyleTTS2Constants::styleDim, "ref_encoder", "[1, 256]");

    // bert_dur covers the padded length, so its channels are counted over paddedT, not n.
    const int64_t cb = channelsOf(bert.bertDur.size(), paddedT, "bert.bert_dur", std::to_string(paddedT) + " x C");
    const auto sPred = runFusedSampler(bert.bertDur, cb, paddedT, refS, noiseSeed, n);
    requireCount(sPred.size(), StyleTTS2Constants::styleDim, "fused_diffusion_sampler", "[1, 256]");

    // The blended style supplies s128 to the duration and F0 stages and ref128 to both decoder
    // stages.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    const auto duration = runDurationPredictor(bert.dEn, cd, n, style.s128);
    const int64_t cp = channelsOf(duration.d.size(), n, "duration_predictor", std::to_string(n) + " x C");
    const auto& logitsShape = duration.logits->shape();
    // The logits shape is checked only when it is rank 3; other ranks pass on to roundDurations.
    if (logitsShape.size() == 3 && logitsShape[1] != n)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(n) + ", C]",
                                                 MA::shapeText(logitsShape));
    const auto durations = StyleTTS2GlueOps::roundDurations(*duration.logits);
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const int64_t frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(frames) + " frames");

    // d comes as n x cp and is transposed to cp x n. Multiplying by the n x frames alignment then
    // gives cp x frames, the layout asr also gets.
    const auto dT = StyleTTS2GlueOps::transposeLast2D(duration.d, n, cp);
    auto en = StyleTTS2GlueOps::matmulAligned(dT, cp, n, alignment.matrix, frames);
    auto asr = StyleTTS2GlueOps::matmulAligned(tEn, ct, n, alignment.matrix, frames);
    // The shift is applied to both en and asr or to neither, keeping the two frame-aligned inputs
    // consistent.
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, cp, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, ct, frames);
    }

    const auto f0 = runFusedF0nHarSource(en, cp, frames, style.s128);
    const auto xPre = runDecoderPre(asr, ct, frames, f0.f0, f0.n, style.ref128);
    constexpr int64_t xPreChannels = 512;
    // decoder_pre must double the frame count: with 100 frames it has to return 512 x 200 = 102400
    // values.
    requireCount(xPre.size(), xPreChannels * 2 * frames, "decoder_pre",
                 "[1, 512, " + std::to_string(2 * frames) + "]");
    auto waveform = runDecoderUpsample(xPre, xPreChannels, 2 * frames, style.ref128, f0.har);
    // Any NaN or infinity in the waveform fails the call instead of returning corrupt audio.
    for (const float sample : waveform)
        if (!std::isfinite(sample)) throw StyleTTS2Error::inferenceFailed("decoder_upsample", "non-finite samples");

    const auto trim = static_cast<size_t>(StyleTTS2Constants::tailTrimSamples);
    // A waveform no longer than the trim length yields empty audio; otherwise the last
    // tailTrimSamples samples are cut.
    if (waveform.size() <= trim) return {};
    waveform.resize(waveform.size() - trim);
    return waveform;
}

}  // namespace tessaphone
