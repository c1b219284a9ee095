/*
 * Turns an optional exact count and optional bounds into one consistent range. An exact count sets
 * both bounds; otherwise a missing lower bound becomes 1 and a missing upper bound becomes the
 * embedding count. Both are capped by the number of embeddings.
 */
#include "toolkit/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

namespace {

const AppLogger& constraintsLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

int64_t bounded(int64_t value, int64_t numEmbeddings) {
    const int64_t limited = std::min(value, numEmbeddings);
    // Anything below 2, including 0 and negatives, becomes 1.
    return limited < 2 ? 1 : limited;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers) {
    // numSpeakers takes precedence over maxSpeakers (and, below, over minSpeakers) when both are
    // given.
    const int64_t upper = bounded(numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings)), numEmbeddings);
    int64_t lower = bounded(numSpeakers.value_or(minSpeakers.value_or(1)), numEmbeddings);
    // For 5 embeddings, min 4 and max 3, lower 4 exceeds upper 3, so lower becomes 3 and
    // numSpeakers is set to 3.
    if (lower > upper) {
        constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                    std::to_string(upper) + "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    SpeakerCountConstraints result;
    result.minSpeakers = lower;
    result.maxSpeakers = upper;
    if (lower == upper) result.numSpeakers = lower;
    constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                              (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
                              ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return result;
}

}  // namespace tessaphone
