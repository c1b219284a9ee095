#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// What one model step hands to a timeline: finalized values that will not change any more and
/// tentative values that the next step replaces, both frame-major (slot s of frame f at
/// f × numSpeakers + s).
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    int64_t finalizedFrameCount = 0;
    /// Absolute index of the first finalized frame.
    int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions, int64_t finalizedFrameCount,
                        std::vector<float> tentativePredictions = {}, int64_t tentativeFrameCount = 0)
        : finalizedPredictions(std::move(finalizedPredictions)),
          finalizedFrameCount(finalizedFrameCount),
          startFrame(startFrame),
          tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    /// Absolute index of the first tentative frame.
    int64_t tentativeStartFrame() const;

    /// The value of `speaker` at `frame` (counted from the start of the finalized values), or 0
    /// when the frame is at or past `finalizedFrameCount`, the speaker at or past `numSpeakers`,
    /// either is negative, or the value lies outside the array.
    float probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
    /// The same over the tentative values and `tentativeFrameCount`.
    float tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
};

}  // namespace tessaphone
