/*
 * Wraps a filter-bank model and an embedding model for offline speaker embedding. The constructor
 * checks both model descriptions for the named inputs and outputs, throwing on any that is
 * missing. From their constraints it derives the audio sample count, the weight frame count, the
 * input shapes and the batch cap. prepareFbankInput and prepareWeightsInput fill model input
 * arrays, runFbankBatch runs the filter-bank model and re-centers each output on its non-silent
 * frames, and runEmbeddingBatch pairs features with one weights array and copies each embedding
 * out; the single-item and warmup helpers wrap these batch calls.
 */
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"
#include "toolkit/Diarizer/Offline/Utils/ProfilingLine.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;

// The weight frame count used only when the weights constraint has no positive size in its last
// two dimensions.
constexpr int64_t defaultWeightFrames = 589;
constexpr int64_t maximumBatch = 32;

const MLFeatureDescription* find(const std::map<std::string, MLFeatureDescription>& features,
                                 const std::string& name) {
    const auto found = features.find(name);
    return found == features.end() ? nullptr : &found->second;
}

// Joins dimensions with × for the configuration log, for example 1×1×160000.
std::string joined(const std::vector<int64_t>& shape) {
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? "×" : "") + std::to_string(shape[i]);
    return text;
}

/// `shape`'s leading entries made 1 and its last `count`: the fallback shape of a given rank.
std::vector<int64_t> fallbackShape(int64_t rank, int64_t count) {
    // A rank below 1 still yields one dimension, holding count.
    std::vector<int64_t> shape(static_cast<size_t>(std::max<int64_t>(rank, 1)), 1);
    shape.back() = count;
    return shape;
}

/// Runs one prediction per provider, in order (the batch entry point of the platform).
std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>> predictBatch(
    const platform::ml::MLModel& model,
    const std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>& inputs) {
    std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>> outputs;
    outputs.reserve(inputs.size());
    // Predictions run one at a time, and their outputs stay in input order, which callers rely on
    // to pair results by index.
    for (const auto& input : inputs)
        outputs.push_back(model.prediction(*input));
    return outputs;
}

}  // namespace

// Any missing model, or any missing named input or output, is logged and thrown as modelNotLoaded,
// so a constructed extractor has both models and every named input and output it reads. The PLDA
// transform is optional and only checked when embeddings are flushed.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbank,
                                                     std::shared_ptr<platform::ml::MLModel> embedding,
                                                     std::optional<PLDATransform> plda,
                                                     OfflineDiarizerConfig configuration)
    : fbankModel(std::move(fbank)),
      embeddingModel(std::move(embedding)),
      pldaTransform(std::move(plda)),
      config(std::move(configuration)),
      logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const auto refuse = [&](const std::string& message) {
        logger.error(message);
        throw OfflineDiarizationError::modelNotLoaded(message);
    };
    // A null model is refused with the same message as its missing input.
    if (!fbankModel) refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    if (!embeddingModel) refuse("Embedding model missing `fbank_features` multiarray input");
    const auto& fbankDescription = fbankModel->modelDescription();
    const auto& embeddingDescription = embeddingModel->modelDescription();
    const int64_t windowSamples = config.samplesPerWindow();

    const auto* audio = find(fbankDescription.inputDescriptionsByName, fbankInputName);
    if (!audio || !audio->multiArrayConstraint)
        refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const auto* audioConstraint = &*audio->multiArrayConstraint;
    // The last positive dimension of the audio constraint, capped at one segmentation window and
    // raised to at least 1; a model declaring fewer samples clips each window to its size.
    audioSampleCount =
        std::max<int64_t>(1, std::min(windowSamples, resolveElementCount(audioConstraint, windowSamples)));
    // The fallback shape has rank at least 3, with the sample count last.
    fbankInputShape =
        sanitizedShape(audioConstraint,
                       fallbackShape(std::max<int64_t>(3, dimensionHint(audioConstraint)), audioSampleCount));

    const auto* features = find(fbankDescription.outputDescriptionsByName, fbankOutputName);
    if (!features || features->type != MLFeatureType::multiArray)
        refuse("FBANK model missing `fbank_features` multiarray output");
    const auto* featureInput = find(embeddingDescription.inputDescriptionsByName, fbankFeatureName);
    if (!featureInput || featureInput->type != MLFeatureType::multiArray)
        refuse("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = find(embeddingDescription.inputDescriptionsByName, weightInputName);
    if (!weights || !weights->multiArrayConstraint)
        refuse("Embedding model missing `weights` multiarray input");
    const auto* weightConstraint = &*weights->multiArrayConstraint;
    // At least 1; the weights shape falls back to rank at least 2 with this count last.
    weightFrameCount = std::max<int64_t>(1, resolveElementCount(weightConstraint, defaultWeightFrames));
    weightInputShape = sanitizedShape(
        weightConstraint,
        fallbackShape(std::max<int64_t>(2, dimensionHint(weightConstraint)), weightFrameCount));
    // The configured batch size clamped to 1..32; both window extraction and span embedding batch
    // no wider than this.
    modelBatchLimit = std::clamp<int64_t>(config.embedding.batchSize, 1, maximumBatch);
    if (!find(embeddingDescription.outputDescriptionsByName, embeddingOutputName))
        refuse("Embedding model missing `embedding` multiarray output");

    logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" +
                 joined(fbankInputShape) + "] → " + fbankOutputName + "; embedding consumes " +
                 fbankFeatureName + " + " + weightInputName + "[" + joined(weightInputShape) +
                 "] (frames=" + std::to_string(weightFrameCount) +
                 "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

// Takes the last dimension when it is positive, else the one before it, else the fallback: [1, 80,
// 0] gives 80, and an empty or all-zero shape gives the fallback.
int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLMultiArrayConstraint* constraint,
                                                       int64_t fallback) {
    if (!constraint) return fallback;
    const auto& shape = constraint->shape;
    if (!shape.empty() && shape.back() > 0) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
    return fallback;
}

// The rank implied by the constraint: the first enumerated shape, else the fixed shape, else the
// number of size ranges; 0 with no constraint.
int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint* constraint) {
    if (!constraint) return 0;
    const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty())
        return static_cast<int64_t>(enumerated.front().size());
    if (!constraint->shape.empty()) return static_cast<int64_t>(constraint->shape.size());
    return static_cast<int64_t>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

// Keeps positive dimensions and replaces the others from fallback at the same index, or from its
// last entry past its end, or with 1 when fallback is empty: [0, 0, 0, 0] with fallback [1, 5]
// gives [1, 5, 5, 5].
std::vector<int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<int64_t>& shape,
                                                               const std::vector<int64_t>& fallback) {
    std::vector<int64_t> result;
    result.reserve(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] > 0)
            result.push_back(shape[i]);
        else if (fallback.empty())
            result.push_back(1);
        else
            result.push_back(i < fallback.size() ? fallback[i] : fallback.back());
    }
    return result;
}

// Prefers the first enumerated shape, then the fixed shape, then the lower bounds of the size
// ranges raised to at least 1. Only then does it use the fallback, also raised to at least 1.
std::vector<int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint* constraint,
                                                               const std::vector<int64_t>& fallback) {
    std::vector<int64_t> raised;
    if (constraint) {
        const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
        if (!enumerated.empty() && !enumerated.front().empty())
            return sanitizedShape(enumerated.front(), fallback);
        if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
        const auto& ranges = constraint->shapeConstraint.sizeRangeForDimension;
        if (!ranges.empty()) {
            std::vector<int64_t> lower;
            for (const auto& range : ranges)
                lower.push_back(range.lowerBound());
            for (const auto size : sanitizedShape(lower, fallback))
                raised.push_back(std::max<int64_t>(1, size));
            return raised;
        }
    }
    for (const auto size : fallback)
        raised.push_back(std::max<int64_t>(1, size));
    return raised;
}

// Copies at most the array's size, the model's sample count and length values; a null pointer or a
// non-positive length writes nothing.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer,
                                                                           int64_t length) const {
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const int64_t count = std::max<int64_t>(0, std::min({array->count(), audioSampleCount, length}));
    if (count > 0 && chunkPointer) platform::ml::writeFloats(chunkPointer, count, *array, 0);
    return array;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(
    const AudioSampleSource& audioSource, int64_t start, int64_t length,
    std::shared_ptr<MLMultiArray> reuse) const {
    // Not zeroed first: the samples are read in place and only the rest is cleared. An array with
    // padding between rows takes the zeroed path, so its padding stays zero.
    auto array =
        reuse && reuse->shape() == fbankInputShape && reuse->dataType() == MLMultiArrayDataType::float32
            ? std::move(reuse)
            : ANEMemoryUtils::createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32, false);
    // An array with padding gets its samples through a temporary vector and the pointer overload,
    // which creates its own array, so the offered one is dropped.
    if (!array->isContiguous()) {
        std::vector<float> window(static_cast<size_t>(std::max<int64_t>(length, 0)), 0.0f);
        audioSource.copySamples(window, start, length);
        return prepareFbankInput(window.data(), length);
    }
    auto* data = static_cast<float*>(array->dataPointer());
    const int64_t count = std::max<int64_t>(0, std::min({array->count(), audioSampleCount, length}));
    // The source writes min(count, samples left) values and leaves the rest as it was.
    const int64_t written =
        std::clamp<int64_t>(audioSource.sampleCount() - std::max<int64_t>(start, 0), 0, count);
    audioSource.copySamples(std::span<float>(data, static_cast<size_t>(count)), start, count);
    // Zeros run from the last written sample to the array's end, covering both audio past the
    // source's end and room beyond count: at start 95000 of 100000 with count 16000, values from
    // 5000 onward are cleared.
    std::fill(data + written, data + array->count(), 0.0f);
    return array;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(
    std::span<const float> weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    // Copies at most weightFrameCount values; a shorter weights vector leaves the rest of the
    // array as allocated.
    const int64_t count = std::min({array->count(), weightFrameCount, static_cast<int64_t>(weights.size())});
    if (count > 0) platform::ml::writeFloats(weights.data(), count, *array, 0);
    return array;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> inputs;
    for (const auto& audio : audioArrays)
        inputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue::withMultiArray(audio)}}));
    const auto outputs = predictBatch(*fbankModel, inputs);
    // A count mismatch is thrown before any output is read.
    if (outputs.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " +
                                                        std::to_string(outputs.size()) + " outputs for " +
                                                        std::to_string(audioArrays.size()) + " inputs");
    std::vector<std::shared_ptr<MLMultiArray>> features;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto value = outputs[i]->featureValue(fbankOutputName);
        if (!value || !value->multiArrayValue())
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        // Each feature array is re-centered in place against the audio at the same index before it
        // is returned.
        recenterOnSignal(*value->multiArrayValue(), *audioArrays[i]);
        features.push_back(value->multiArrayValue());
    }
    return features;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(
    const std::shared_ptr<MLMultiArray>& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& fbankFeatures,
    const std::shared_ptr<MLMultiArray>& weightsArray) const {
    if (fbankFeatures.empty()) return {};
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> inputs;
    // One weights array is shared by every item of the batch.
    for (const auto& features : fbankFeatures)
        inputs.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
                {fbankFeatureName, MLFeatureValue::withMultiArray(features)},
                {weightInputName, MLFeatureValue::withMultiArray(weightsArray)}}));
    const auto outputs = predictBatch(*embeddingModel, inputs);
    if (outputs.size() != fbankFeatures.size())
        throw OfflineDiarizationError::processingFailed("Embedding batch produced " +
                                                        std::to_string(outputs.size()) + " outputs for " +
                                                        std::to_string(fbankFeatures.size()) + " inputs");
    std::vector<std::vector<float>> embeddings;
    for (const auto& output : outputs) {
        const auto value = output->featureValue(embeddingOutputName);
        if (!value || !value->multiArrayValue())
            throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName +
                                                            " output");
        const auto& array = *value->multiArrayValue();
        std::vector<float> embedding(static_cast<size_t>(array.count()));
        // Copied out as contiguous float32, whatever the output's layout.
        platform::ml::copyToContiguous(array, embedding.data(), MLMultiArrayDataType::float32);
        embeddings.push_back(std::move(embedding));
    }
    return embeddings;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(
    const std::shared_ptr<MLMultiArray>& fbankFeatures,
    const std::shared_ptr<MLMultiArray>& weightsArray) const {
    auto embeddings = runEmbeddingBatch({fbankFeatures}, weightsArray);
    if (embeddings.empty())
        throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
    return std::move(embeddings.front());
}

// Runs each model once, on a fresh input array and all-zero weights. The embedding is discarded,
// and extractEmbeddings logs and ignores any throw from here.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    auto audio = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const auto features = runFbankModel(audio);
    const std::vector<float> zeros(static_cast<size_t>(weightFrameCount), 0.0f);
    (void)runEmbeddingModel(features, prepareWeightsInput(zeros));
}

// Empty or size-mismatched masks score 0, so with a positive threshold they never reuse a cached
// embedding.
float OfflineEmbeddingExtractor::maskCosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    return VDSPOperations::cosineSimilarity(a, b);
}

// Subtracts from each feature row its mean over the non-silent frames, leaving features unchanged
// unless they are float32 and 4-D.
void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray& fbankFeatures, const MLMultiArray& audio) {
    if (fbankFeatures.dataType() != MLMultiArrayDataType::float32 ||
        audio.dataType() != MLMultiArrayDataType::float32 || fbankFeatures.shape().size() != 4)
        return;
    const int64_t rows = fbankFeatures.shape()[2];
    const int64_t frames = fbankFeatures.shape()[3];
    // The audio is read where it lies when its values are consecutive.
    std::vector<float> copied;
    std::span<const float> samples;
    if (audio.isContiguous()) {
        samples = {static_cast<const float*>(audio.dataPointer()), static_cast<size_t>(audio.count())};
    } else {
        copied.resize(static_cast<size_t>(audio.count()));
        platform::ml::copyToContiguous(audio, copied.data(), MLMultiArrayDataType::float32);
        samples = copied;
    }
    // One silence flag per feature frame, computed from the window's audio.
    const auto silent = SilenceAwareFbank::silentFrames(samples, frames);
    std::vector<int64_t> signal;
    for (int64_t f = 0; f < frames; ++f)
        if (!silent[static_cast<size_t>(f)]) signal.push_back(f);
    // Nothing changes when every frame is silent or when none is, so a window with no silence is
    // not re-centered at all.
    if (signal.empty() || static_cast<int64_t>(signal.size()) == frames) return;
    auto* data = static_cast<float*>(fbankFeatures.dataPointer());
    // Only dimensions 2 and 3 are walked, from the start of the data, so the slice at index 0 of
    // the two leading dimensions is what changes.
    const int64_t rowStride = fbankFeatures.strides()[2];
    const int64_t frameStride = fbankFeatures.strides()[3];
    for (int64_t r = 0; r < rows; ++r) {
        float* row = data + r * rowStride;
        float sum = 0;
        for (const auto f : signal)
            sum += row[f * frameStride];
        // For example, a row of 2, 4, 9 with its first frame silent has mean 6.5 and becomes -4.5,
        // -2.5, 2.5.
        const float mean = sum / static_cast<float>(signal.size());
        for (int64_t f = 0; f < frames; ++f)
            row[f * frameStride] -= mean;
    }
}

void OfflineEmbeddingExtractor::emitProfileLog(std::string_view message) {
    // The profiling logger is created once, on the first call.
    static const AppLogger profilingLogger("OfflineEmbedding");
    writeProfilingLine(message, profilingLogger);
}

}  // namespace tessaphone
