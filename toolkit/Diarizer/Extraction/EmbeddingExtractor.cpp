/*
 * Runs the embedding model once per speaker mask over a single shared waveform buffer.
 * `getEmbeddings` fills the [3, 160000] waveform array once. For each mask it zeroes the mask
 * array, writes row 0 scaled to the audio's share of the window and tiled the same way the audio
 * is, runs the model, and copies the first 256 outputs. Both arrays come from the memory optimizer
 * on each call and are reused across masks.
 */
#include "toolkit/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;
    // The first mask fixes F, the frame width of the mask array for every mask in the call.
    const auto frames = static_cast<int64_t>(masks.front().size());
    const auto n = static_cast<int64_t>(audio.size());
    auto waveform = memoryOptimizer_->createAlignedArray({3, windowSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_->createAlignedArray({3, frames}, MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, *waveform);
    // Gives the mask frames that correspond to real audio, rounded to the nearest frame. For
    // example, F = 100 and 40,000 samples give (4,000,000 + 80,000) / 160,000 = 25. Audio of a
    // full window or longer is capped at F.
    const int64_t keep = std::min(frames, (frames * n + windowSamples / 2) / windowSamples);

    for (const auto& mask : masks) {
        float activity = 0;
        for (const float value : mask)
            activity += value;
        // When a mask's values sum below the threshold, the model is skipped and the zero
        // embedding is appended, so the output still has one entry per mask.
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Zeroing is required because the array still holds the previous mask's tiled frames.
        resetData(*maskArray, 0);
        // Row 0 is contiguous; a mask shorter than the first reads as zero-padded.
        auto* row = static_cast<float*>(maskArray->dataPointer());
        const auto available = std::min<int64_t>(keep, static_cast<int64_t>(mask.size()));
        std::copy(mask.begin(), mask.begin() + available, row);
        // A `keep` of 0 leaves the row all zero; the tiling loop could not advance from an empty
        // prefix.
        if (keep >= 1) {
            // Tiling works by doubling: each pass copies the filled prefix after itself, and count
            // ≤ filled keeps the source and destination from overlapping. With keep 25 and F 100,
            // the passes copy 25 then 50 values, repeating the 25 audio frames as the waveform is
            // repeated.
            for (int64_t filled = keep; filled < frames;) {
                const int64_t count = std::min(frames - filled, filled);
                std::memcpy(row + filled, row, static_cast<size_t>(count) * sizeof(float));
                filled += count;
            }
        }
        // The provider wraps the same two arrays, so the model sees this iteration's mask together
        // with the waveform written once above.
        ZeroCopyDiarizerFeatureProvider features(
            {{"waveform", platform::ml::MLFeatureValue(waveform)}, {"mask", platform::ml::MLFeatureValue(maskArray)}});
        prefetchToNeuralEngine(*waveform);
        prefetchToNeuralEngine(*maskArray);
        const auto output = wespeakerModel_->prediction(features, platform::ml::MLPredictionOptions{});
        const auto value = output->featureValue("embedding");
        // A missing or non-array "embedding" output still yields a zero entry, which keeps the
        // results aligned with the masks.
        if (value && value->multiArrayValue())
            embeddings.push_back(extractEmbeddingOptimized(value->multiArrayValue(), 0));
        else
            embeddings.emplace_back(embeddingSize, 0.0f);
    }
    return embeddings;
}

// A buffer that is not float32 is left as it was.
void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) {
    if (buffer.dataType() != MLMultiArrayDataType::float32) return;
    auto* data = static_cast<float*>(buffer.dataPointer());
    const auto n = static_cast<int64_t>(audio.size());
    // The buffer is [3, 160000] without row padding: longer audio runs on into rows 1 and 2.
    const int64_t copied = std::min(n, buffer.count());
    std::memcpy(data, audio.data(), static_cast<size_t>(copied) * sizeof(float));
    // Audio shorter than one window is tiled across row 0 by doubling. For example, 60,000 samples
    // are copied as 60,000 then 40,000, reaching 160,000.
    if (n >= 1 && n < windowSamples) {
        for (int64_t filled = n; filled < windowSamples;) {
            const int64_t count = std::min(windowSamples - filled, filled);
            std::memcpy(data + filled, data, static_cast<size_t>(count) * sizeof(float));
            filled += count;
        }
    }
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const std::shared_ptr<MLMultiArray>& output,
                                                                 int64_t speakerIndex) const {
    // With speakerIndex 0, as `getEmbeddings` passes, this reads the first 256 values, which are
    // row 0.
    const int64_t offset = speakerIndex * embeddingSize;
    // Rows of fewer than 256 values are no embedding of ours.
    if (output->shape().empty() || output->shape().back() < embeddingSize || output->count() < offset + embeddingSize)
        return std::vector<float>(embeddingSize, 0.0f);
    std::vector<float> embedding(embeddingSize);
    // The fast path copies raw floats; any other type or layout is read element by element through
    // `value()`.
    if (output->dataType() == MLMultiArrayDataType::float32 && output->isContiguous()) {
        std::memcpy(embedding.data(), static_cast<const float*>(output->dataPointer()) + offset,
                    embeddingSize * sizeof(float));
    } else {
        for (int64_t i = 0; i < embeddingSize; ++i)
            embedding[static_cast<size_t>(i)] = static_cast<float>(output->value(offset + i));
    }
    return embedding;
}

}  // namespace tessaphone
