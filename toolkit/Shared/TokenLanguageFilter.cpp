/*
 * Picks, among a decoder step's top-k candidate tokens, the one with the highest logit whose text
 * lies in a script's Unicode ranges once word-boundary marks are removed. It also reports that
 * candidate's softmax probability over all candidates. ranges maps a Script to a static table,
 * withoutWordMarks strips the marker, matches checks each scalar against the table, and filterTopK
 * combines the three.
 */
#include "toolkit/Shared/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Digits, space and ASCII punctuation belong to every script; ASCII letters only to latin.
constexpr Range latinRanges[] = {{0x0020, 0x007F}, {0x00A0, 0x00FF}, {0x0100, 0x017F},
                                 {0x0180, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}};
// The cyrillic and greek tables skip 0x41–0x5A and 0x61–0x7A (the ASCII letters) but keep digits,
// space and ASCII punctuation.
constexpr Range cyrillicRanges[] = {{0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0400, 0x04FF}};
constexpr Range greekRanges[] = {
    {0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0300, 0x03FF}, {0x1F00, 0x1FFF}};

std::span<const Range> ranges(Script script) {
    switch (script) {
        case Script::latin:
            return latinRanges;
        case Script::cyrillic:
            return cyrillicRanges;
        case Script::greek:
            return greekRanges;
    }
    // A Script value outside the switch gets no ranges, so only empty text matches it.
    return {};
}

std::string withoutWordMarks(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    while (!piece.empty()) {
        // Every occurrence of the marker is removed, wherever it appears in the piece. All other
        // bytes are copied one at a time.
        if (piece.starts_with(ASRConstants::sentencePieceWordBoundary)) {
            piece.remove_prefix(ASRConstants::sentencePieceWordBoundary.size());
        } else {
            text.push_back(piece.front());
            piece.remove_prefix(1);
        }
    }
    return text;
}

}  // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    const std::span<const Range> allowed = ranges(script);
    // Both ends of each range are inclusive, and a single scalar outside every range rejects the
    // whole text.
    for (char32_t scalar : platform::text::scalars(text)) {
        const bool inRange = std::any_of(allowed.begin(), allowed.end(), [scalar](const Range& range) {
            return scalar >= range.first && scalar <= range.second;
        });
        if (!inRange) return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    std::span<const int64_t> topKIds, std::span<const float> topKLogits,
    const std::unordered_map<int64_t, std::string>& vocabulary, Script preferredScript) {
    // Only the common length of the two spans is used; extra ids or logits are ignored.
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    if (count == 0) return std::nullopt;

    std::optional<size_t> winner;
    for (size_t j = 0; j < count; ++j) {
        auto piece = vocabulary.find(topKIds[j]);
        if (piece == vocabulary.end()) continue;
        const std::string text = withoutWordMarks(piece->second);
        // Text that is empty after the marks are stripped passes for any script.
        if (!text.empty() && !matches(text, preferredScript)) continue;
        // The comparison is strictly greater, so on equal logits the earliest candidate wins.
        if (!winner || topKLogits[j] > topKLogits[*winner]) winner = j;
    }
    if (!winner) return std::nullopt;

    float probability = 0;
    // The maximum is taken over all count candidates, skipped ones included, and subtracting it
    // keeps exp from overflowing. For logits 2 and 1 the terms are exp(0) = 1 and exp(-1) ≈ 0.368,
    // the sum is 1.368, and the winner at 2 gets ≈ 0.731.
    const float maximum = *std::max_element(topKLogits.begin(), topKLogits.begin() + count);
    // An infinite or NaN maximum leaves the probability at 0.
    if (std::isfinite(maximum)) {
        float sum = 0;
        for (size_t j = 0; j < count; ++j)
            sum += std::exp(topKLogits[j] - maximum);
        if (sum > 0) {
            // min clamps rounding just above 1, and a NaN result is turned into 0.
            probability = std::min(std::exp(topKLogits[*winner] - maximum) / sum, 1.0f);
            if (std::isnan(probability)) probability = 0;
        }
    }
    return Choice{topKIds[*winner], probability};
}

}  // namespace tessaphone
