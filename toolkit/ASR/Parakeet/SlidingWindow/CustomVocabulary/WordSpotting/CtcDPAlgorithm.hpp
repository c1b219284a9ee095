#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaphone {

/// Keyword spotting in a matrix of per-frame CTC log-probabilities by a best-path pass over the
/// blank-interleaved keyword (blank, k1, blank, k2, ..., blank), which may begin at any frame. The id -1
/// is a wildcard: one keyword position that any frame matches at no cost. Frames are counted from the
/// first row given; a start frame is inclusive, an end frame exclusive and never counts trailing blanks.
/// Stateless and thread-safe.
class CtcDPAlgorithm {
public:
    CtcDPAlgorithm() = delete;

    /// The most negative finite float: an impossible path.
    static constexpr float NEG = -3.4028235e38F;

    using LogProbs = std::vector<std::vector<float>>;

    /// Per number of frames consumed t = 0...T: the best score of a path that has completed the keyword,
    /// the frame where its first keyword position began, and one past the last frame of its last keyword
    /// position.
    struct TerminalStates {
        std::vector<float> scores;
        std::vector<int64_t> starts;
        std::vector<int64_t> ends;
    };

    struct Occurrence {
        float score = 0;  ///< path log-probability per non-wildcard keyword token
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        bool operator==(const Occurrence&) const = default;
    };

    static TerminalStates terminalStates(const LogProbs& logProbs, std::span<const int64_t> keywordTokens,
                                         int64_t blankId);

    /// The local maxima of the normalised per-frame score at or above `minScore` (the global maximum when
    /// there is no local one), in frame order; with `mergeOverlap`, overlapping or touching occurrences
    /// become one with the better score and start and the later end.
    static std::vector<Occurrence> ctcWordSpotMultiple(const LogProbs& logProbs,
                                                       std::span<const int64_t> keywordTokens, float minScore,
                                                       bool mergeOverlap, int64_t blankId);

    /// The number of ids other than the wildcard.
    static int64_t nonWildcardCount(std::span<const int64_t> keywordTokens);
};

}  // namespace tessaphone
