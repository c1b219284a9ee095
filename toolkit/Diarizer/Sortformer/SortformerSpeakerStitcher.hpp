#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaphone {

/// Finds, for a new window of an end-to-end diarizer, the speaker order that best matches the
/// predictions accumulated so far over the frames both cover: the permutation maximising the sum of
/// the dot products of matched activity tracks (exhaustive search; meant for four speakers).
namespace SortformerSpeakerStitcher {

/// Entry w is the accumulated speaker that window speaker w becomes. The identity when `frames` or
/// `numSpeakers` is not positive or an array holds fewer than frames × numSpeakers values; ties keep
/// the arrangement enumerated first, and a score that is not a number never wins.
std::vector<int64_t> alignment(std::span<const float> global, std::span<const float> window, int64_t frames,
                               int64_t numSpeakers);

}  // namespace SortformerSpeakerStitcher

}  // namespace tessaphone
