#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Runs the segmentation model on one chunk and turns its per-frame powerset scores (7 classes:
/// none, 0, 1, 2, 0+1, 0+2, 1+2) into the activity (0 or 1) of three local speakers per frame.
/// The model's "segments" output must be [batch, frames, 7]; anything else is refused
/// (`DiarizerError::processingFailed`).
class SegmentationProcessor {
public:
    /// [batch][frame][speaker]: one batch, three values per frame.
    using Segments = std::vector<std::vector<std::vector<float>>>;

    struct Result {
        Segments segments;
        std::shared_ptr<platform::ml::MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor();

    /// The first min(chunkSize, n) samples, zero-padded to chunkSize, as "audio" [1, 1, chunkSize].
    Result getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                       int64_t chunkSize) const;

    /// The powerset conversion of [batch][frame][7] scores (the arg-max class, lowest on ties).
    static Segments powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores);

private:
    AppLogger logger_{"Segmentation"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace tessaphone
