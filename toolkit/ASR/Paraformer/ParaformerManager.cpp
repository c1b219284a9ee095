/*
 * Turns 16 kHz samples into Mandarin text by running four models in a fixed order: preprocessor,
 * encoder, weight model, then decoder. `recognize` drives that chain and returns the decoder
 * logits, the token count and the per-frame weights, which `decode` or `decodeWithTimestamps` then
 * turn into output. The public span overloads hold `mutex_` for the whole chain, so predictions on
 * the shared `models_` never overlap. Every model output goes through `requiredOutput` and a shape
 * check before any of it is read, so a bad output throws instead of being read out of bounds.
 */
#include "toolkit/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Paraformer/ParaformerCif.hpp"
#include "toolkit/ASR/Paraformer/ParaformerConfig.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Shared/LogitsArgmax.hpp"
#include "toolkit/ASR/Shared/StridedFloats.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using namespace ParaformerConfig;

namespace {

// Prefix that `decode` strips from a piece only when the previous piece ended in `continuation`,
// so the two pieces glue into one word.
constexpr std::string_view wordMarker = "\xE2\x96\x81";
// Suffix meaning the next piece continues this word; `decode` removes it before appending the
// piece.
constexpr std::string_view continuation = "@@";

/// A new float32 array of the shape, zero-filled (owned storage starts zeroed).
std::shared_ptr<MLMultiArray> zeroArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// One-element int32 input used for the length inputs. The narrowing cast holds because lengths
// here are capped at `decoderEncFrames` or `decoderMaxTokens`.
std::shared_ptr<MLMultiArray> int32Scalar(int64_t value) {
    return filledInt32Array({1}, static_cast<int32_t>(value));
}

// A null provider and a missing feature both throw, so callers always get a non-null array.
std::shared_ptr<MLMultiArray> requiredOutput(const std::shared_ptr<MLFeatureProvider>& outputs,
                                             const std::string& model, const std::string& name) {
    auto array = outputs ? multiArrayOutput(*outputs, name) : nullptr;
    if (!array) throw ASRError::processingFailed("Paraformer " + model + " produced no `" + name + "`");
    return array;
}

/// The output's shape must hold what is read of it.
void requireShape(const MLMultiArray& array, const std::string& model, const std::string& name, bool fits,
                  const std::string& expected) {
    // The caller computes `fits` from the shape; `expected` is used only to word the error.
    if (fits) return;
    throw ASRError::processingFailed("Paraformer " + model + " output `" + name + "` has shape " +
                                     platform::ml::formatShape(array.shape()) + " (" + std::to_string(array.count()) +
                                     " values); expected " + expected);
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const ProgressHandler& progressHandler,
                                                           const DownloadContext& context) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler, context));
}

// The file is converted before the span overload takes the lock, so file reading and resampling
// run outside the mutex.
std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribeWithTimestamps(std::span<const float>(samples));
}

// The lock covers both `recognize` and `decode`, so model calls and vocabulary reads happen under
// it.
std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto recognition = recognize(audio);
    // With zero tokens `logits` was never set, so it must not be dereferenced; return empty text
    // instead.
    if (recognition.tokenCount == 0) return {};
    return decode(*recognition.logits, recognition.tokenCount);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto recognition = recognize(audio);
    if (recognition.tokenCount == 0) return {};
    return decodeWithTimestamps(*recognition.logits, recognition.tokenCount, recognition.alphas, audio);
}

// Returns early with tokenCount 0 and null logits either when there are no frames or when nothing
// fires. The encoder, weight model and decoder all see the same valid length `frames`.
ParaformerManager::Recognition ParaformerManager::recognize(std::span<const float> audio) const {
    const auto features = runPreprocessor(audio);
    const auto& shape = features->shape();
    requireShape(*features, "preprocessor", "features", shape.size() == 3 && shape[0] >= 1 && shape[2] == featureDim,
                 "[1, T, " + std::to_string(featureDim) + "]");
    // T, the count of valid feature frames; later steps read only this many rows of each output.
    int64_t frames = shape[1];
    Recognition recognition;
    // Input shorter than one frame gives no frames (and features that may have no storage at all):
    // nothing can fire, so the result is the empty one without running the other models.
    if (frames == 0) return recognition;
    // For example, 600 frames become `decoderEncFrames`. Only the first rows of features and
    // encoder output are then copied, and the rest of the audio is dropped.
    if (frames > decoderEncFrames) {
        logger_.warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                        std::to_string(decoderEncFrames));
        frames = decoderEncFrames;
    }
    // The encoder input is padded with zero rows to the bucket length, and `speech_lengths` tells
    // the encoder how many rows are real.
    const int64_t bucket = pickEncoderBucket(frames);
    const auto encOut = runEncoder(*features, frames, bucket);
    recognition.alphas = runCifAlphas(encOut, frames);
    // Copies only the first `frames` rows, each `encoderDim` wide, so encoder output past the
    // valid length is ignored.
    const auto encRows = rows(*encOut, frames, encoderDim);
    const auto cif = ParaformerCif::integrateAndFireWithFireFrames(encRows, recognition.alphas);
    // The decoder's `ac` input has `decoderMaxTokens` rows, so any embeddings fired past that
    // count are dropped.
    recognition.tokenCount = std::min<int64_t>(static_cast<int64_t>(cif.embeds.size()), decoderMaxTokens);
    if (recognition.tokenCount == 0) return recognition;
    recognition.logits = runDecoder(encRows, frames, cif.embeds, recognition.tokenCount);
    return recognition;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    // Input shape is [1, N] with N the sample count; each sample is multiplied by `waveformScale`
    // before prediction.
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                                   MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    for (size_t i = 0; i < audio.size(); ++i)
        samples[i] = audio[i] * waveformScale;
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"waveform", waveform}});
    return requiredOutput(models_.preprocessor->prediction(input), "preprocessor", "features");
}

std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, int64_t validLen,
                                                            int64_t bucket) const {
    // The zero fill leaves the rows from validLen up to bucket as padding. The copy of validLen ×
    // featureDim values relies on the checked last dimension being `featureDim`.
    auto speech = zeroArray({1, bucket, featureDim});
    auto* destination = static_cast<float*>(speech->dataPointer());
    const int64_t values = validLen * featureDim;
    // The fast path copies raw floats only when the features are float32 and contiguous; otherwise
    // `value(i)` reads each element by its flat index and converts it.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(destination, features.dataPointer(), static_cast<size_t>(values) * sizeof(float));
    } else {
        for (int64_t i = 0; i < values; ++i)
            destination[i] = static_cast<float>(features.value(i));
    }
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"speech", speech}, {"speech_lengths", int32Scalar(validLen)}});
    auto encOut = requiredOutput(models_.encoder->prediction(input), "encoder", "enc_out");
    const auto& shape = encOut->shape();
    // This check guarantees `rows` can later read validLen rows of `encoderDim` values from batch
    // 0.
    requireShape(*encOut, "encoder", "enc_out", shape.size() == 3 && shape[0] >= 1 && shape[1] >= validLen && shape[2] >= encoderDim,
                 "[1, at least " + std::to_string(validLen) + ", " + std::to_string(encoderDim) + "]");
    return encOut;
}

std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut, int64_t validLen) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"enc_out", encOut}});
    const auto alphas = requiredOutput(models_.cifAlphas->prediction(input), "CifAlphas", "alphas");
    const auto& shape = alphas->shape();
    requireShape(*alphas, "CifAlphas", "alphas", shape.size() == 2 && shape[0] >= 1 && shape[1] >= validLen,
                 "[1, at least " + std::to_string(validLen) + "]");
    // Keeps one weight per valid frame; any positions the model emits past validLen are not read.
    std::vector<float> weights(static_cast<size_t>(validLen));
    if (alphas->dataType() == MLMultiArrayDataType::float32 && alphas->isContiguous()) {
        std::memcpy(weights.data(), alphas->dataPointer(), weights.size() * sizeof(float));
    } else {
        for (int64_t i = 0; i < validLen; ++i)
            weights[static_cast<size_t>(i)] = static_cast<float>(alphas->value(std::vector<int64_t>{0, i}));
    }
    return weights;
}

std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, int64_t count, int64_t dim) {
    // Reads batch 0 of a rank-3 array using its own strides. For example, with strides {…, 512,
    // 1}, row 3 starts at flat offset 1536.
    const auto& strides = array.strides();
    std::vector<std::vector<float>> result(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(dim)));
    for (int64_t i = 0; i < count; ++i)
        readStridedFloats(array, i * strides[1], strides[2], dim, result[static_cast<size_t>(i)].data());
    return result;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows,
                                                            int64_t validLen,
                                                            const std::vector<std::vector<float>>& embeds,
                                                            int64_t tokenCount) const {
    // Fixed-size decoder inputs, zero outside the valid part. `elen` and `tn` give the counts of
    // real rows, which fit because of the earlier frame clamp and token cap.
    auto enc = zeroArray({1, decoderEncFrames, encoderDim});
    auto ac = zeroArray({1, decoderMaxTokens, encoderDim});
    auto* encValues = static_cast<float*>(enc->dataPointer());
    auto* acValues = static_cast<float*>(ac->dataPointer());
    for (int64_t t = 0; t < validLen; ++t)
        std::copy_n(encRows[static_cast<size_t>(t)].begin(), encoderDim, encValues + t * encoderDim);
    for (int64_t k = 0; k < tokenCount; ++k)
        std::copy_n(embeds[static_cast<size_t>(k)].begin(), encoderDim, acValues + k * encoderDim);
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"enc", enc}, {"elen", int32Scalar(validLen)}, {"ac", ac}, {"tn", int32Scalar(tokenCount)}});
    auto logits = requiredOutput(models_.decoder->prediction(input), "decoder", "logits");
    const auto& shape = logits->shape();
    // Checks that at least tokenCount rows exist, since `tokenIds` reads exactly that many.
    requireShape(*logits, "decoder", "logits", shape.size() == 3 && shape[0] >= 1 && shape[1] >= tokenCount && shape[2] >= 1,
                 "[1, at least " + std::to_string(tokenCount) + ", V]");
    return logits;
}

std::vector<int64_t> ParaformerManager::tokenIds(const MLMultiArray& logits, int64_t tokenCount) const {
    // One greedy id per token row, taken over the first tokenCount rows of the logits.
    return LogitsArgmax::argmaxPerFrame(logits, tokenCount);
}

// Skips blank, start and end ids and any id missing from the vocabulary, then concatenates the
// pieces. For example, "ab@@" followed by a marker-prefixed "cd" yields "abcd". The joined string
// is then passed to `textFromPieces`.
std::string ParaformerManager::decode(const MLMultiArray& logits, int64_t tokenCount) const {
    std::string joined;
    bool joinNext = false;
    for (const auto id : tokenIds(logits, tokenCount)) {
        if (id == blankId || id == sosId || id == eosId) continue;
        const auto found = models_.vocabulary.find(id);
        if (found == models_.vocabulary.end()) continue;
        std::string_view piece = found->second;
        if (joinNext && piece.starts_with(wordMarker)) piece.remove_prefix(wordMarker.size());
        // Set from the piece after any prefix strip but before the suffix strip, so a piece ending
        // in "@@" makes the next piece join it.
        joinNext = piece.ends_with(continuation);
        if (joinNext) piece.remove_suffix(continuation.size());
        joined += piece;
    }
    return textFromPieces(joined);
}

}  // namespace tessaphone
