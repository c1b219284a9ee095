/*
 * Builds a segment from the values the caller gives, and stamps it with a freshly generated UUID
 * string that the caller cannot supply.
 */
#include "toolkit/Diarizer/Core/TimedSpeakerSegment.hpp"

#include "platform/sys/Uuid.hpp"

namespace tessaphone {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(platform::sys::makeUuidString()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

}  // namespace tessaphone
