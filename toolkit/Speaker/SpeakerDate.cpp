/*
 * Converts between wall-clock time points and the seconds-since-reference-date doubles used in the
 * speaker JSON.
 */
#include "toolkit/Speaker/SpeakerDate.hpp"

namespace tessaphone {

namespace {
/// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;
}  // namespace

double secondsSinceReferenceDate(SpeakerDate date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateUnixSeconds;
}

SpeakerDate dateFromReferenceSeconds(double seconds) {
    // duration_cast truncates toward zero to the clock's tick, so a round trip can lose the
    // fraction below one tick. An input of 0 yields the reference date itself.
    return SpeakerDate(std::chrono::duration_cast<SpeakerDate::duration>(
        std::chrono::duration<double>(seconds + referenceDateUnixSeconds)));
}

}  // namespace tessaphone
