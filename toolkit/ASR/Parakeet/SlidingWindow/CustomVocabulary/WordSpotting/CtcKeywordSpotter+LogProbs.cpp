/*
 * Turns raw audio into a frame-by-class matrix of CTC log-probabilities using two staged models.
 * computeWithStagedModels pads or cuts one window of samples into the mel-spectrogram model's
 * audio input and feeds the features and their length to the encoder. It then log-softmaxes the
 * CTC head output row by row and trims the frames that saw only padding. computeLogProbsChunked
 * covers longer audio by running windows that overlap and averaging, in probability space, the
 * rows the windows share.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/program/Shape.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/ASR/Shared/OverlappingWindows.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> int32Scalar(int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

}  // namespace

std::pair<std::shared_ptr<MLMultiArray>, int64_t> CtcKeywordSpotter::prepareAudioArray(
    std::span<const float> audioSamples) const {
    // The input follows the mel model's description. A rank-2 constraint gives shape [1,
    // maxModelSamples] instead of a flat vector, and a float16 constraint switches the element
    // type; otherwise it stays float32.
    std::vector<int64_t> shape{maxModelSamples};
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    const auto& inputs = models.melSpectrogram->modelDescription().inputDescriptionsByName;
    if (const auto audio = inputs.find("audio");
        audio != inputs.end() && audio->second.multiArrayConstraint) {
        if (audio->second.multiArrayConstraint->shape.size() == 2) shape = {1, maxModelSamples};
        if (audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16)
            dataType = MLMultiArrayDataType::float16;
    }
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // Zeroing first pads short audio with silence. Audio longer than maxModelSamples is cut, and
    // the returned count is the number of samples actually copied, which later becomes
    // audio_length.
    resetData(*array, 0);
    const auto count = std::min<int64_t>(static_cast<int64_t>(audioSamples.size()), maxModelSamples);
    if (dataType == MLMultiArrayDataType::float32) {
        std::copy_n(audioSamples.begin(), count, static_cast<float*>(array->dataPointer()));
    } else {
        for (int64_t i = 0; i < count; ++i)
            array->setValue(i, audioSamples[static_cast<size_t>(i)]);
    }
    return {array, count};
}

std::shared_ptr<MLFeatureProvider> CtcKeywordSpotter::makeAudioFeatureProvider(
    std::shared_ptr<MLMultiArray> array, int64_t length) {
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio", std::move(array)}, {"audio_length", int32Scalar(length)}});
}

std::shared_ptr<MLFeatureProvider> CtcKeywordSpotter::makeEncoderInput(
    std::shared_ptr<MLMultiArray> melFeatures, std::optional<int64_t> melLength) {
    // Without an explicit length, the last dimension of the features is used. A missing or
    // non-positive length throws processingFailed.
    if (!melLength && !melFeatures->shape().empty()) melLength = melFeatures->shape().back();
    if (!melLength || *melLength < 1)
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    std::map<std::string, std::shared_ptr<MLMultiArray>> features{
        {"melspectrogram_features", std::move(melFeatures)}, {"mel_length", int32Scalar(*melLength)}};
    auto one =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->setValue(0, 1.0);
    features.emplace("input_1", std::move(one));
    return std::make_shared<MLDictionaryFeatureProvider>(features);
}

// Subtracting the maximum before exp keeps each term at most 1, so the sum cannot overflow. For
// example [2, 0] gives log(1 + e^-2) ≈ 0.127 and the result ≈ [-0.127, -2.127]. With temperature 2
// the row first becomes [1, 0], giving ≈ [-0.313, -1.313].
std::vector<float> CtcKeywordSpotter::logSoftmax(std::span<const float> row, float temperature) {
    std::vector<float> out(row.begin(), row.end());
    if (out.empty()) return out;
    if (temperature != 1.0F)
        for (float& value : out)
            value /= temperature;
    const float maximum = *std::max_element(out.begin(), out.end());
    float sum = 0;
    for (const float value : out)
        sum += std::exp(value - maximum);
    const float logSum = std::log(sum);
    for (float& value : out)
        value = value - maximum - logSum;
    return out;
}

std::vector<std::vector<float>> CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output, float temperature,
                                                                float blankBias) const {
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    int64_t frames = 0, classes = 0, frameStride = 0, classStride = 0;
    // Rank 3 takes frames from dimension 1 and classes from dimension 2, while rank 4 takes
    // classes from dimension 1 and frames from dimension 3. Reading goes through strides, at index
    // 0 of every other dimension. An output with no frames or no classes yields an empty matrix.
    if (shape.size() == 3) {
        frames = shape[1];
        classes = shape[2];
        frameStride = strides[1];
        classStride = strides[2];
    } else if (shape.size() == 4) {
        classes = shape[1];
        frames = shape[3];
        classStride = strides[1];
        frameStride = strides[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::ml::program::shapeText(shape));
    }
    std::vector<std::vector<float>> logProbs;
    if (frames < 1 || classes < 1) return logProbs;
    logProbs.reserve(static_cast<size_t>(frames));
    std::vector<float> scores(static_cast<size_t>(classes));
    for (int64_t t = 0; t < frames; ++t) {
        for (int64_t v = 0; v < classes; ++v)
            scores[static_cast<size_t>(v)] =
                static_cast<float>(output.valueAt(t * frameStride + v * classStride));
        std::vector<float> row = logSoftmax(scores, temperature);
        // blankBias is subtracted after normalisation, lowering the blank against the tokens. A
        // blank id outside the classes leaves the row as it is.
        if (blankBias != 0 && blankId >= 0 && blankId < classes)
            row[static_cast<size_t>(blankId)] -= blankBias;
        logProbs.push_back(std::move(row));
    }
    return logProbs;
}

std::vector<std::vector<float>> CtcKeywordSpotter::trimLogProbs(std::vector<std::vector<float>> logProbs,
                                                                int64_t audioSampleCount) const {
    // Trimming applies only when the audio filled less than the model window, with frames taken as
    // equal shares of it. With a 240000-sample window and 188 frames, each frame covers about
    // 1276.6 samples, so 100000 samples keep ceil(78.33) = 79 frames, and never fewer than 1.
    if (logProbs.empty() || audioSampleCount >= maxModelSamples) return logProbs;
    const auto frames = static_cast<double>(logProbs.size());
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / frames;
    const double wanted = std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame);
    const auto keep = static_cast<size_t>(std::clamp(wanted, 1.0, frames));
    logProbs.resize(keep);
    return logProbs;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(
    std::span<const float> audioSamples) const {
    auto [audio, count] = prepareAudioArray(audioSamples);
    const auto melOutput = models.melSpectrogram->prediction(*makeAudioFeatureProvider(audio, count));
    auto features = multiArrayOutput(*melOutput, "melspectrogram_features");
    if (!features)
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    std::optional<int64_t> melLength;
    // The length comes from the "mel_length" output when present, otherwise from the features'
    // last dimension. For rank-4 features, dimension 2 overrides both.
    if (const auto length = multiArrayOutput(*melOutput, "mel_length"); length && length->count() > 0)
        melLength = static_cast<int64_t>(length->value(0));
    else if (!features->shape().empty())
        melLength = features->shape().back();
    if (features->shape().size() == 4) melLength = features->shape()[2];

    const auto encoderOutput = models.encoder->prediction(*makeEncoderInput(features, melLength));
    // "ctc_head_raw_output" is preferred and "ctc_head_output" is the fallback; if both are
    // absent, the call throws.
    auto scores = multiArrayOutput(*encoderOutput, "ctc_head_raw_output");
    if (!scores) scores = multiArrayOutput(*encoderOutput, "ctc_head_output");
    if (!scores)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    CtcLogProbResult result;
    result.logProbs = trimLogProbs(makeLogProbs(*scores, temperature, blankBias), count);
    result.totalFrames = static_cast<int64_t>(result.logProbs.size());
    result.audioSamplesUsed = count;
    // This is computed after trimming, so samples and frames match: count samples spread over the
    // kept frames, converted to seconds through sampleRate.
    result.frameDuration = result.logProbs.empty()
                               ? 0.0
                               : static_cast<double>(count) / static_cast<double>(result.logProbs.size()) /
                                     static_cast<double>(sampleRate);
    return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(
    std::span<const float> audioSamples) const {
    const auto total = static_cast<int64_t>(audioSamples.size());
    const int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<CtcLogProbResult> windows;
    forEachOverlappingWindow(total, maxModelSamples, stride, [&](int64_t start, int64_t end) {
        windows.push_back(computeWithStagedModels(
            audioSamples.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start))));
    });
    // An empty result comes back when no window ran or the first window has no positive frame
    // duration. Every window is then taken to share the first one's frame duration.
    if (windows.empty() || !(windows.front().frameDuration > 0)) return {};

    const double frameDuration = windows.front().frameDuration;
    // The shared audio is converted to seconds, then to frames, and truncated. For example, a 2 s
    // overlap with 0.08 s frames gives 25 frames.
    const auto overlapFrames = static_cast<int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                    static_cast<double>(sampleRate) / frameDuration);
    constexpr float minusLog2 = -0.6931472F;
    std::vector<std::vector<float>> merged;
    bool first = true;
    for (auto& window : windows) {
        if (window.logProbs.empty()) continue;
        if (first) {
            merged = std::move(window.logProbs);
            first = false;
            continue;
        }
        const auto rows = static_cast<int64_t>(window.logProbs.size());
        const int64_t available = std::min(static_cast<int64_t>(merged.size()), overlapFrames);
        const int64_t overlap = std::min(rows, available);
        // The last overlap rows already merged are paired with the new window's first rows and
        // replaced by log((e^p + e^q) / 2), the log of the mean probability. Each pair is cut to
        // the shorter row's width.
        if (available >= 1) {
            for (int64_t j = 0; j < overlap; ++j) {
                std::vector<float>& kept = merged[merged.size() - static_cast<size_t>(overlap - j)];
                const std::vector<float>& next = window.logProbs[static_cast<size_t>(j)];
                const size_t width = std::min(kept.size(), next.size());
                kept.resize(width);
                for (size_t v = 0; v < width; ++v) {
                    const float p = kept[v], q = next[v];
                    const float m = std::max(p, q);
                    // When both values are minus infinity, p - m would be NaN, so the result stays
                    // minus infinity.
                    kept[v] = m == -std::numeric_limits<float>::infinity()
                                  ? m
                                  : m + std::log(std::exp(p - m) + std::exp(q - m)) + minusLog2;
                }
            }
        }
        // Rows past the overlap are appended. A window with no more rows than the overlap it can
        // blend adds no rows of its own.
        if (available < rows)
            for (int64_t j = overlap; j < rows; ++j)
                merged.push_back(std::move(window.logProbs[static_cast<size_t>(j)]));
    }

    CtcLogProbResult result;
    result.totalFrames = static_cast<int64_t>(merged.size());
    result.logProbs = std::move(merged);
    result.audioSamplesUsed = total;
    result.frameDuration = frameDuration;
    return result;
}

}  // namespace tessaphone
