#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// What one Sortformer state update returns: the probabilities of the chunk's core frames
/// (decided) and of its right-context frames (provisional), frame-major.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int64_t numSpeakers = 4;

    int64_t confirmedFrameCount() const { return static_cast<int64_t>(confirmed.size()) / numSpeakers; }
    int64_t tentativeFrameCount() const { return static_cast<int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace tessaphone
