#include "toolkit/Shared/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

std::string withoutWordMarks(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    while (!piece.empty()) {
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

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    std::span<const int64_t> topKIds, std::span<const float> topKLogits,
    const std::unordered_map<int64_t, std::string>& vocabulary, Script preferredScript) {
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    if (count == 0) return std::nullopt;

    std::optional<size_t> winner;
    for (size_t j = 0; j < count; ++j) {
        auto piece = vocabulary.find(topKIds[j]);
        if (piece == vocabulary.end()) continue;
        const std::string text = withoutWordMarks(piece->second);
        if (!text.empty() && !matchesScript(text, preferredScript)) continue;
        if (!winner || topKLogits[j] > topKLogits[*winner]) winner = j;
    }
    if (!winner) return std::nullopt;

    float probability = 0;
    const float maximum = *std::max_element(topKLogits.begin(), topKLogits.begin() + count);
    if (std::isfinite(maximum)) {
        float sum = 0;
        for (size_t j = 0; j < count; ++j)
            sum += std::exp(topKLogits[j] - maximum);
        if (sum > 0) {
            probability = std::min(std::exp(topKLogits[*winner] - maximum) / sum, 1.0f);
            if (std::isnan(probability)) probability = 0;
        }
    }
    return Choice{topKIds[*winner], probability};
}

}  // namespace tessaphone
