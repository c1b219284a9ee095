/*
 * Formats the messages for prediction arrays that do not hold whole rows. Both factories go
 * through the private constructor, which builds the text once. It also keeps the kind, the count
 * and the speaker count, so callers can inspect the error without parsing its message.
 */
#include "toolkit/Diarizer/DiarizerTimelineError.hpp"

#include <string>

namespace tessaphone {

namespace {

std::string describeMisalignment(DiarizerTimelineError::Kind kind, int64_t count, int64_t numSpeakers) {
    // Any kind other than finalized is worded as tentative; with the two kinds of the enum, this
    // covers both.
    const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
           ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, int64_t count, int64_t numSpeakers)
    : Error(describeMisalignment(kind, count, numSpeakers)), kind_(kind), count_(count), numSpeakers_(numSpeakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(int64_t count, int64_t numSpeakers) {
    return DiarizerTimelineError(Kind::misalignedFinalizedPredictions, count, numSpeakers);
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(int64_t count, int64_t numSpeakers) {
    return DiarizerTimelineError(Kind::misalignedTentativePredictions, count, numSpeakers);
}

}  // namespace tessaphone
