#pragma once

#include <cstdint>
#include <optional>

namespace tessaphone {

/// One consistent speaker-count constraint for a given number of embeddings.
struct SpeakerCountConstraints {
    /// Present when the two bounds coincide.
    std::optional<int64_t> numSpeakers;
    int64_t minSpeakers = 1;
    int64_t maxSpeakers = 1;

    bool operator==(const SpeakerCountConstraints&) const = default;

    /// Bounds from the exact count or the optional bounds, each at most `numEmbeddings` and at least
    /// 1; a lower bound above the upper is clamped to it with a warning.
    static SpeakerCountConstraints resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                           std::optional<int64_t> minSpeakers, std::optional<int64_t> maxSpeakers);
};

}  // namespace tessaphone
