#pragma once

#include <string>
#include <vector>

namespace tessaphone {

/// One stretch of speech attributed to one speaker. Each segment gets a fresh random UUID (`id`),
/// so two segments built from equal values are still different segments.
struct TimedSpeakerSegment {
    std::string id;
    std::string speakerId;
    std::vector<float> embedding;
    /// Seconds from the start of the audio (plus the caller's offset).
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    /// The producer's confidence-like score.
    float qualityScore = 0;

    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

}  // namespace tessaphone
