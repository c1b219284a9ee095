/*
 * Lists the token texts of an update's timings in order, with room reserved for all of them up
 * front.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"

namespace tessaphone {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> result;
    result.reserve(tokenTimings.size());
    for (const auto& timing : tokenTimings)
        result.push_back(timing.token);
    return result;
}

}  // namespace tessaphone
