#pragma once

#include <string>

namespace tessaphone {

/// One timed piece of a Paraformer transcript: a token, or word pieces joined into one word.
struct TimestampedSegment {
    /// Seconds from the start of the audio, never negative.
    double startTime = 0;
    double endTime = 0;
    std::string text;

    bool operator==(const TimestampedSegment&) const = default;
};

}  // namespace tessaphone
