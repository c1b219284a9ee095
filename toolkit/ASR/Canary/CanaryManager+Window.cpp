// One window of Canary: preprocessor, encoder, decoder context and greedy decoding.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Canary/CanaryManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Shared/StridedFloats.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

/// A new array of the shape, zero-filled (owned storage starts zeroed).
std::shared_ptr<MLMultiArray> zeros(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Builds a one-element int32 input. Values outside the int32 range are clamped, so 3,000,000,000
// becomes 2,147,483,647 instead of wrapping.
std::shared_ptr<MLMultiArray> int32Scalar(int64_t value) {
    auto array = zeros({1}, MLMultiArrayDataType::int32);
    static_cast<int32_t*>(array->dataPointer())[0] =
        static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
    return array;
}

/// Element 0 as a whole number: NaN reads 0, out-of-range values saturate.
int64_t firstInteger(const MLMultiArray& array) {
    const double value = array.value(0);
    if (std::isnan(value)) return 0;
    // Clamping to ±9e18 before the cast keeps the value inside int64, where converting an
    // out-of-range double would be undefined behavior.
    return static_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

std::shared_ptr<MLMultiArray> output(const std::shared_ptr<MLFeatureProvider>& outputs, const std::string& name) {
    // A null provider yields null, so callers report a missing output instead of dereferencing it.
    return outputs ? multiArrayOutput(*outputs, name) : nullptr;
}

ASRError missing(const std::string& model, const std::string& name) {
    return ASRError::processingFailed("Canary " + model + " produced no `" + name + "`");
}

// The message gives the actual shape and value count next to the expected form.
ASRError misshapen(const std::string& model, const std::string& name, const MLMultiArray& array,
                   const std::string& expected) {
    return ASRError::processingFailed("Canary " + model + " output `" + name + "` has shape " +
                                      platform::ml::formatShape(array.shape()) + " (" + std::to_string(array.count()) +
                                      " values); expected " + expected);
}

}  // namespace

// Each stage feeds the next: the mel features and their length go to the encoder, and the encoder
// output is reshaped into frame rows with a validity mask. Greedy decoding then returns the token
// ids after the prompt, without the end token. Audio beyond maxSamples is ignored, so the caller
// must cut longer audio into windows.
std::vector<int64_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto [mel, melLength] = runPreprocessor(audio);
    const auto [encoder, encoderLength] = runEncoder(mel, *melLength);
    const auto [context, mask] = makeDecoderContext(*encoder, encoderLength);
    return greedyDecode(context, mask);
}

std::pair<CanaryManager::ArrayPointer, CanaryManager::ArrayPointer> CanaryManager::runPreprocessor(
    std::span<const float> audio) const {
    // The signal is always maxSamples long: shorter audio is zero-padded and longer audio
    // truncated, and audio_length reports the copied count. For example, 100,000 samples give
    // length 100,000, followed by 140,000 zeros.
    const auto count = std::min<size_t>(audio.size(), static_cast<size_t>(CanaryConfig::maxSamples));
    auto signal = zeros({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    std::copy_n(audio.begin(), count, static_cast<float*>(signal->dataPointer()));
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio_signal", signal}, {"audio_length", int32Scalar(static_cast<int64_t>(count))}});
    const auto outputs = models_.preprocessor->prediction(input);
    auto processed = output(outputs, "processed");
    auto length = output(outputs, "processed_length");
    if (!processed || !length) throw missing("preprocessor", "processed");
    // Only element 0 of processed_length is used later, so at least one value is required.
    if (length->count() < 1) throw misshapen("preprocessor", "processed_length", *length, "at least one value");
    return {processed, length};
}

std::pair<CanaryManager::ArrayPointer, int64_t> CanaryManager::runEncoder(const ArrayPointer& mel,
                                                                          const MLMultiArray& melLength) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"features", mel}, {"features_length", int32Scalar(firstInteger(melLength))}});
    const auto outputs = models_.encoder->prediction(input);
    auto encoder = output(outputs, "encoder");
    if (!encoder) throw missing("encoder", "encoder");
    const auto& shape = encoder->shape();
    // These checks ensure that makeDecoderContext can read encoderHidden values at each of the
    // first encoderFrames frames.
    if (shape.size() != 3 || shape[1] < CanaryConfig::encoderHidden || shape[2] < CanaryConfig::encoderFrames)
        throw misshapen("encoder", "encoder", *encoder,
                        "[1, " + std::to_string(CanaryConfig::encoderHidden) + ", at least " +
                            std::to_string(CanaryConfig::encoderFrames) + "]");
    // Without an encoder_length output, every frame counts as valid.
    int64_t length = CanaryConfig::encoderFrames;
    if (const auto encoderLength = output(outputs, "encoder_length")) {
        if (encoderLength->count() < 1)
            throw misshapen("encoder", "encoder_length", *encoderLength, "at least one value");
        length = firstInteger(*encoderLength);
    }
    return {encoder, length};
}

std::pair<CanaryManager::ArrayPointer, CanaryManager::ArrayPointer> CanaryManager::makeDecoderContext(
    const MLMultiArray& encoder, int64_t encoderLength) const {
    constexpr int64_t frames = CanaryConfig::encoderFrames, hidden = CanaryConfig::encoderHidden;
    auto context = zeros({1, frames, hidden}, MLMultiArrayDataType::float32);
    auto* rows = static_cast<float*>(context->dataPointer());
    const auto& strides = encoder.strides();
    // The encoder output is laid out hidden by frame. Each frame t is gathered along the hidden
    // axis by its strides into one row of the frames-by-hidden context, so any layout the strides
    // describe works. Frames past encoderFrames are dropped.
    for (int64_t t = 0; t < frames; ++t) readStridedFloats(encoder, t * strides[2], strides[1], hidden, rows + t * hidden);
    auto mask = zeros({1, frames}, MLMultiArrayDataType::float32);
    // The mask sets the first valid frames to 1. The length is clamped to 1..frames, so 0 marks
    // one frame and 500 marks all 188.
    const int64_t valid = std::clamp<int64_t>(encoderLength, 1, frames);
    std::fill_n(static_cast<float*>(mask->dataPointer()), valid, 1.0f);
    return {context, mask};
}

int64_t CanaryManager::decoderLength() const {
    const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint ||
        found->second.multiArrayConstraint->shape.empty())
        return CanaryConfig::maxDecoderSteps;
    // The last dimension of the declared input_ids shape is the sequence length.
    const int64_t length = found->second.multiArrayConstraint->shape.back();
    // The length sizes the decoder's inputs and bounds its steps: a bundle may declare anything.
    if (length < 1 || length > CanaryConfig::maxDecoderLength)
        throw ASRError::processingFailed("Canary decoder declares `input_ids` of length " + std::to_string(length) +
                                         "; expected 1 to " + std::to_string(CanaryConfig::maxDecoderLength));
    return length;
}

std::vector<int64_t> CanaryManager::greedyDecode(const ArrayPointer& embeddings, const ArrayPointer& encoderMask) const {
    const int64_t length = decoderLength();
    auto ids = zeros({1, length}, MLMultiArrayDataType::int32);
    auto mask = zeros({1, length}, MLMultiArrayDataType::float32);
    auto* idValues = static_cast<int32_t*>(ids->dataPointer());
    auto* maskValues = static_cast<float*>(mask->dataPointer());
    const auto promptLength = static_cast<int64_t>(prompt_.size());
    // The prompt fills the first positions of ids with mask 1; the rest stay 0 with mask 0 until
    // decoding writes them.
    for (int64_t i = 0; i < std::min(promptLength, length); ++i) {
        idValues[i] = prompt_[static_cast<size_t>(i)];
        maskValues[i] = 1.0f;
    }
    auto hidden = zeros({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    auto* hiddenValues = static_cast<float*>(hidden->dataPointer());
    std::vector<int64_t> tokens;
    // When the prompt fills the whole sequence, no token can be produced.
    if (promptLength >= length) return tokens;
    const MLDictionaryFeatureProvider decoderInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"input_ids", ids}, {"decoder_mask", mask}, {"encoder_embeddings", embeddings}, {"encoder_mask", encoderMask}});
    const MLDictionaryFeatureProvider projectionInput(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"hidden", hidden}});
    // Only row position − 1 of the states is read, and the decoder is causal (with the padding masked
    // as keys): the rows from `position` on need not be computed.
    platform::ml::MLPredictionOptions options;
    options.paddedSequence = platform::ml::MLPaddedSequence{"input_ids", length, 0};
    // Each step predicts the token at `position` from the hidden state of row position − 1,
    // projects it to logits and takes the argmax. The end token stops the loop without being
    // emitted. With a ten-token prompt and length 128, at most 118 tokens come out.
    for (int64_t position = promptLength; position < length; ++position) {
        options.paddedSequence->valid = position;
        const auto states = output(models_.decoder->prediction(decoderInput, options), "decoder");
        if (!states) throw missing("decoder", "decoder");
        const auto& shape = states->shape();
        // The decoder must return at least length rows of encoderHidden values, so row position −
        // 1 is in range.
        if (shape.size() != 3 || shape[1] < length || shape[2] < CanaryConfig::encoderHidden)
            throw misshapen("decoder", "decoder", *states,
                            "[1, " + std::to_string(length) + ", " + std::to_string(CanaryConfig::encoderHidden) + "]");
        const auto& strides = states->strides();
        readStridedFloats(*states, (position - 1) * strides[1], strides[2], CanaryConfig::encoderHidden, hiddenValues);
        const auto logits = output(models_.projection->prediction(projectionInput), "logits");
        if (!logits) throw missing("projection", "logits");
        const int64_t token = argmax(*logits);
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        // The chosen token and its mask bit are written at `position` in ids and mask, the arrays
        // that were given to decoderInput.
        idValues[position] = static_cast<int32_t>(token);
        maskValues[position] = 1.0f;
    }
    return tokens;
}

// float16 and float32 data are read straight from the buffer at the given offset; other types go
// through valueAt. That last reader captures the array by reference, so it must not outlive the
// array.
std::function<float(int64_t)> CanaryManager::floatReader(const MLMultiArray& array) {
    const void* data = array.dataPointer();
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16:
            return [data](int64_t offset) {
                return static_cast<float>(static_cast<const platform::Float16*>(data)[offset]);
            };
        case MLMultiArrayDataType::float32:
            return [data](int64_t offset) { return static_cast<const float*>(data)[offset]; };
        default:
            return [&array](int64_t offset) { return static_cast<float>(array.valueAt(offset)); };
    }
}

// Returns the flat index of the largest value, and ties keep the first. A NaN never wins because
// comparisons with it are false. If no value exceeds -FLT_MAX, or the array is empty, the result
// is 0.
int64_t CanaryManager::argmax(const MLMultiArray& array) {
    const auto read = floatReader(array);
    float best = -std::numeric_limits<float>::max();
    int64_t position = 0;
    const int64_t count = array.count();
    // Contiguous float32 data is scanned directly; other layouts map each flat index through
    // offsetOf before reading.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        const auto* values = static_cast<const float*>(array.dataPointer());
        for (int64_t i = 0; i < count; ++i) {
            if (values[i] > best) {
                best = values[i];
                position = i;
            }
        }
        return position;
    }
    for (int64_t i = 0; i < count; ++i) {
        const float value = read(array.offsetOf(i));
        if (value > best) {
            best = value;
            position = i;
        }
    }
    return position;
}

}  // namespace tessaphone
