#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// Every window of one offline segmentation run.
struct SegmentationOutput {
    /// Windows × frames × values.
    std::vector<std::vector<std::vector<float>>> logProbs;
    /// Windows × frames × local speakers.
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    int64_t numChunks = 0;
    /// Frames per window.
    int64_t numFrames = 0;
    /// Local speakers per window.
    int64_t numSpeakers = 0;
    /// Start of each window, in seconds.
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

}  // namespace tessaphone
