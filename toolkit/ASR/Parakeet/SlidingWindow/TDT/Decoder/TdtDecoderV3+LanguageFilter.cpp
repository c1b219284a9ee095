/*
 * Post-processes one joint decision so that the emitted token suits the requested language.
 * tokenLanguageFilter replaces a non-blank token whose text is outside the language's script with
 * a top-k candidate chosen by TokenLanguageFilter. applyEnglishBlocklist replaces a token from a
 * fixed id set with the highest-logit eligible top-k candidate and rescores it with a softmax over
 * the top-k list. Both change label and score in place and leave them untouched when no
 * replacement is found.
 */
#include <algorithm>
#include <cmath>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/TokenLanguageFilter.hpp"

namespace tessaphone {

namespace {

/// The piece without its word-start marks.
std::string pieceText(const std::string& piece) {
    // Every occurrence of the word-boundary mark is removed, not only a leading one; a piece made
    // only of marks yields an empty string, which both callers accept without a script check.
    std::string text;
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, mark.size(), mark) == 0) {
            i += mark.size();
        } else {
            text.push_back(piece[i++]);
        }
    }
    return text;
}

float clampedProbability(float probability) {
    if (!std::isfinite(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

}  // namespace

// A function-local static, built on first use and returned by reference on every later call.
const std::set<int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<int64_t> ids = {506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                          5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                          4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                          547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(int64_t& label, float& score,
                                       const std::optional<std::vector<int64_t>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language,
                                       const std::unordered_map<int64_t, std::string>* vocabulary,
                                       int64_t blankId) {
    // Any absent input, or a blank label, leaves the decision unchanged.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const auto entry = vocabulary->find(label);
    if (entry == vocabulary->end()) return;
    const std::string piece = pieceText(entry->second);
    const Script wanted = script(*language);
    // Only tokens whose stripped text is non-empty and outside the wanted script trigger the top-k
    // search.
    if (piece.empty() || TokenLanguageFilter::matches(piece, wanted)) return;
    const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
    if (!choice) return;
    label = choice->tokenId;
    // The replacement's probability is clamped to [0, 1] like the joint's own confidence, with
    // non-finite values becoming 0.
    score = clampedProbability(choice->probability);
}

void TdtDecoderV3::applyEnglishBlocklist(int64_t& label, float& score, const std::vector<int64_t>& topKIds,
                                         const std::vector<float>& topKLogits,
                                         const std::unordered_map<int64_t, std::string>& vocabulary,
                                         int64_t blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    // Only indices present in both lists are searched.
    const std::size_t count = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t id = topKIds[i];
        if (id == blankId || blocklist.contains(id) || vocabulary.empty()) continue;
        const auto entry = vocabulary.find(id);
        if (entry == vocabulary.end()) continue;
        const std::string piece = pieceText(entry->second);
        // A candidate must be non-blank, outside the blocklist and in the vocabulary, and its text
        // must be empty or Latin; on equal logits the earlier index wins.
        if (!piece.empty() && !TokenLanguageFilter::matches(piece, Script::latin)) continue;
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return;
    // Softmax over every top-k logit, shifted by the maximum so each exponent is at most 0: logits
    // 2, 1 and 0 with the best candidate at 1 give e^-1 / (1 + e^-1 + e^-2) ≈ 0.245, a probability
    // relative to the top-k list only.
    float maximum = -INFINITY;
    for (float logit : topKLogits)
        maximum = std::max(maximum, logit);
    float sum = 0;
    for (float logit : topKLogits)
        sum += std::exp(logit - maximum);
    label = topKIds[*best];
    score = sum > 0 ? std::exp(topKLogits[*best] - maximum) / sum : 0;
}

}  // namespace tessaphone
