/*
 * Feeds one zero-padded audio chunk to the segmentation model, copies the per-frame seven-class
 * scores out of the returned array, and reduces each frame to the activity of three local speakers
 * by taking the winning powerset class. getSegments handles the model input and output and the
 * shape check, then passes the scores to the static powersetConversion. The model's output
 * provider is returned with the segments so the caller keeps it.
 */
#include "toolkit/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The output's last axis must equal this count, and it also bounds the class search in
// powersetConversion.
constexpr int64_t classCount = 7;
constexpr int64_t localSpeakers = 3;
/// The local speakers of each powerset class.
constexpr std::array<std::array<bool, localSpeakers>, classCount> powerset{{
    {false, false, false},
    {true, false, false},
    {false, true, false},
    {false, false, true},
    {true, true, false},
    {true, false, true},
    {false, true, true},
}};

}  // namespace

SegmentationProcessor::SegmentationProcessor() = default;

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::ml::MLModel& segmentationModel,
                                                                 int64_t chunkSize) const {
    // Example: with chunkSize 160000 and 100000 samples, the first 100000 values are copied and
    // the last 60000 set to zero. Samples beyond chunkSize are dropped.
    auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    const auto copied = std::min<int64_t>(chunkSize, static_cast<int64_t>(audioChunk.size()));
    auto* data = static_cast<float*>(input->dataPointer());
    std::memcpy(data, audioChunk.data(), static_cast<size_t>(copied) * sizeof(float));
    std::fill(data + copied, data + chunkSize, 0.0f);

    ZeroCopyDiarizerFeatureProvider features({{"audio", platform::ml::MLFeatureValue(input)}});
    platform::ml::MLPredictionOptions options;
    prefetchToNeuralEngine(*input);
    auto output = segmentationModel.prediction(features, options);

    const auto value = output->featureValue("segments");
    if (!value || !value->multiArrayValue())
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& array = *value->multiArrayValue();
    if (array.shape().size() != 3 || array.shape()[2] != classCount)
        throw DiarizerError::processingFailed("Segmentation output must be [batch, frames, 7], got " +
                                              array.formattedType());
    // Only batch 0 is read: the flat index f * 7 + c starts at the beginning of the array.
    const int64_t frames = array.shape()[1];
    std::vector<std::vector<std::vector<float>>> scores(1, std::vector<std::vector<float>>(frames));
    // The raw memcpy path is used only for contiguous float32 data. Any other array is read
    // element by element through value() with the same flat index.
    const bool dense = array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous();
    for (int64_t f = 0; f < frames; ++f) {
        auto& row = scores[0][static_cast<size_t>(f)];
        row.resize(classCount);
        if (dense) {
            std::memcpy(row.data(), static_cast<const float*>(array.dataPointer()) + f * classCount,
                        classCount * sizeof(float));
        } else {
            for (int64_t c = 0; c < classCount; ++c)
                row[static_cast<size_t>(c)] = static_cast<float>(array.value(f * classCount + c));
        }
    }
    return {powersetConversion(scores), std::move(output)};
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversion(
    const std::vector<std::vector<std::vector<float>>>& scores) {
    Segments result(scores.size());
    for (size_t b = 0; b < scores.size(); ++b) {
        result[b].assign(scores[b].size(), std::vector<float>(localSpeakers, 0.0f));
        for (size_t f = 0; f < scores[b].size(); ++f) {
            const auto& frame = scores[b][f];
            if (frame.empty()) continue;
            // The strict greater-than keeps the lowest class on ties. Classes past the seventh in
            // an over-long row are ignored.
            size_t best = 0;
            for (size_t c = 1; c < frame.size() && c < static_cast<size_t>(classCount); ++c)
                if (frame[c] > frame[best]) best = c;
            if (best >= static_cast<size_t>(classCount)) continue;
            // Example: a frame peaking at class 5 sets speakers 0 and 2 to 1 and leaves speaker 1
            // at 0. Class 0, like an empty row, leaves all three at 0.
            for (int64_t s = 0; s < localSpeakers; ++s)
                if (powerset[best][static_cast<size_t>(s)]) result[b][f][static_cast<size_t>(s)] = 1.0f;
        }
    }
    return result;
}

}  // namespace tessaphone
