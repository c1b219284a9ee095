#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// One analysis window of the offline segmentation, streamed to the embedding stage.
struct SegmentationChunk {
    int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    /// Per frame: the segmentation model's log-probabilities.
    std::vector<std::vector<float>> logProbs;
    /// Per frame: the weight of each local speaker of the window.
    std::vector<std::vector<float>> speakerWeights;
};

}  // namespace tessaphone
