/*
 * Builds segments from frame bounds or from seconds, measures their length with overflow checking,
 * and merges one segment into another.
 */
#include "toolkit/Diarizer/DiarizerSegment.hpp"

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

namespace tessaphone {

DiarizerSegment::DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : id(platform::sys::Uuid::random()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // With 0.25 s frames, startTime 0.625 gives round(2.5) = 3, because halves go away from zero,
    // and endTime 1.0 gives 4.
    return DiarizerSegment(speakerIndex,
                           diarizer_frames::roundedFrameCount(startTime, frameDurationSeconds, "startTime"),
                           diarizer_frames::roundedFrameCount(endTime, frameDurationSeconds, "endTime"), finalized,
                           frameDurationSeconds, activity);
}

int64_t DiarizerSegment::length() const { return diarizer_frames::subtract(endFrame, startFrame); }

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // Both lengths are taken before the extends below, which would change length().
    const float ownLength = static_cast<float>(length());
    const float otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    // The weights are frame counts: 2 frames at 0.9 plus 6 frames at 0.5 give (1.8 + 3.0) / 8 =
    // 0.6. When both lengths sum to 0, the result is 0 and nothing is divided.
    activity = total > 0 ? (activity * ownLength + other.activity * otherLength) / total : 0;
    // The result is the hull of the two, so any gap between them becomes part of this segment.
    extendStart(other.startFrame);
    extendEnd(other.endFrame);
}

}  // namespace tessaphone
