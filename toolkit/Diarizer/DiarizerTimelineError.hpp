#pragma once

#include <cstdint>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// A prediction array handed to a timeline that does not hold whole rows.
class DiarizerTimelineError : public Error {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    /// "The number of finalized predictions (<count>) isn't a multiple of the speaker count (<n>)."
    static DiarizerTimelineError misalignedFinalizedPredictions(int64_t count, int64_t numSpeakers);
    /// "The number of tentative predictions (<count>) isn't a multiple of the speaker count (<n>)."
    static DiarizerTimelineError misalignedTentativePredictions(int64_t count, int64_t numSpeakers);

    Kind kind() const { return kind_; }
    int64_t count() const { return count_; }
    int64_t numSpeakers() const { return numSpeakers_; }

private:
    DiarizerTimelineError(Kind kind, int64_t count, int64_t numSpeakers);

    Kind kind_;
    int64_t count_;
    int64_t numSpeakers_;
};

}  // namespace tessaphone
