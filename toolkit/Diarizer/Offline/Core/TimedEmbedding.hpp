#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// The speaker embedding of one local speaker in one window, with its mask, span and PLDA projection.
struct TimedEmbedding {
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

}  // namespace tessaphone
