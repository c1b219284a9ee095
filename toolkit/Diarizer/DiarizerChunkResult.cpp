/*
 * Reads single values from a chunk's frame-major finalized or tentative arrays. Any request
 * outside the stated counts or the real array returns 0 instead of reading past the end.
 */
#include "toolkit/Diarizer/DiarizerChunkResult.hpp"

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

namespace tessaphone {

namespace {

float valueAt(const std::vector<float>& values, int64_t frameCount, int64_t speaker, int64_t frame,
              int64_t numSpeakers) {
    // Passing the speaker check proves numSpeakers ≥ 1, so the division below can never be by
    // zero.
    if (frame < 0 || frame >= frameCount || speaker < 0 || speaker >= numSpeakers) return 0;
    // The counts are the caller's and need not match the array: read only what is there.
    const auto rows = static_cast<int64_t>(values.size()) / numSpeakers;
    // With 7 values and 3 speakers, rows is 2. Frame 2 then returns 0 even when frameCount claims
    // 3.
    if (frame >= rows) return 0;
    return values[static_cast<size_t>(frame * numSpeakers + speaker)];
}

}  // namespace

int64_t DiarizerChunkResult::tentativeStartFrame() const {
    // The addition is checked, so a start near the 64-bit limit throws std::invalid_argument
    // instead of wrapping.
    return diarizer_frames::add(startFrame, finalizedFrameCount);
}

float DiarizerChunkResult::probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace tessaphone
