#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/Shared/Language.hpp"

namespace tessaphone {

/// Keeps a multilingual decoder in the alphabet of the requested language:
/// among a decoder step's top-k candidates it picks the most likely one
/// whose text is written in the preferred script.
struct TokenLanguageFilter {
    struct Choice {
        int64_t tokenId;
        float probability;  ///< softmax probability among all the candidates
    };

    /// Whether every Unicode scalar of the text lies in the script's ranges
    /// (an empty text matches). Digits, space and ASCII punctuation belong to
    /// all three scripts; ASCII letters only to latin.
    static bool matches(std::string_view text, Script script);

    /// The candidate with the greatest logit whose piece (word marks removed)
    /// is empty or in `preferredScript`; candidates missing from the
    /// vocabulary are skipped but still count in the softmax. Nothing when no
    /// candidate qualifies. The probability is 0 when the logits are not
    /// finite.
    static std::optional<Choice> filterTopK(std::span<const int64_t> topKIds,
                                            std::span<const float> topKLogits,
                                            const std::unordered_map<int64_t, std::string>& vocabulary,
                                            Script preferredScript);
};

}  // namespace tessaphone
