#pragma once

#include <chrono>

namespace tessaphone {

/// A point in time of the speaker records (wall clock).
using SpeakerDate = std::chrono::system_clock::time_point;

/// Seconds since 2001-01-01 00:00:00 UTC: how the speaker records' JSON writes a date.
double secondsSinceReferenceDate(SpeakerDate date);
SpeakerDate dateFromReferenceSeconds(double seconds);

}  // namespace tessaphone
