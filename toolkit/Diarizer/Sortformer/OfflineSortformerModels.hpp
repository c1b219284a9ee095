#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The offline Sortformer model and its two input buffers ("mel" [1, 128, 3072] feature-major and
/// "mel_length"), allocated once and shared by every copy; `runOffline` writes them, so calls on one
/// value or its copies must not overlap.
struct OfflineSortformerModels {
    std::shared_ptr<platform::ml::MLModel> mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;

    OfflineSortformerModels(const OfflineSortformerConfig& config,
                            std::shared_ptr<platform::ml::MLModel> main, double compilationDuration);

    /// A compiled bundle (".mlmodelc") is loaded as it is; anything else is compiled first.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config,
                                        const std::filesystem::path& modelPath,
                                        platform::ml::MLComputeUnits computeUnits);

    /// The offline bundle of the configuration's precision from the Sortformer repository, with the
    /// streaming models' recovery (one purge and retry of a damaged cache).
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       std::optional<std::filesystem::path> cacheDirectory,
                                                       platform::ml::MLComputeUnits computeUnits,
                                                       const ProgressHandler& progressHandler = {},
                                                       const DownloadContext& context = {});

    /// One window: the first min(3072, validMelFrames) time-major frames, transposed into the buffer
    /// (the rest cleared). Returns every "speaker_preds" value; throws
    /// SortformerError::inferenceFailed("Missing speaker_preds") when the output is absent or not
    /// float32. Prediction errors pass through.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, int64_t validMelFrames) const;

private:
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::ml::MLMultiArray> melArray_;
    std::shared_ptr<platform::ml::MLMultiArray> melLengthArray_;
};

}  // namespace tessaphone
