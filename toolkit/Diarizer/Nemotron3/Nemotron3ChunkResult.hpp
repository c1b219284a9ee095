#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// One chunk's speaker probabilities: `frameCount` output frames (10 ms) × `numSpeakers`.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    int64_t frameCount = 0;
    int64_t numSpeakers = 0;
};

}  // namespace tessaphone
