/*
 * Finds where a keyword's token sequence best fits a matrix of CTC log-probabilities.
 * buildExpandedSequence interleaves blanks between the keyword positions, and canSkipInto decides
 * which blanks may be skipped. terminalStates then runs a max-over-paths pass frame by frame,
 * carrying each state's start and end frames beside its score. ctcWordSpotMultiple normalises the
 * per-frame terminal scores by the number of non-wildcard tokens, keeps the local maxima that
 * reach a threshold and can merge overlapping hits.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace tessaphone {

namespace {

enum class SymbolKind : uint8_t { token, blank, wildcard };

struct ExpandedSymbol {
    SymbolKind kind = SymbolKind::blank;
    int64_t tokenId = 0;
};

// Keyword ids [5, w, 7], with w the wildcard id, expand to blank, 5, blank, w, blank, 7, blank.
// That is 2n + 1 states, with each keyword position at an odd index.
std::vector<ExpandedSymbol> buildExpandedSequence(std::span<const int64_t> keywordTokens) {
    std::vector<ExpandedSymbol> sequence;
    sequence.reserve(2 * keywordTokens.size() + 1);
    sequence.push_back({SymbolKind::blank, 0});
    for (const int64_t id : keywordTokens) {
        if (id == ContextBiasingConstants::wildcardTokenId)
            sequence.push_back({SymbolKind::wildcard, 0});
        else
            sequence.push_back({SymbolKind::token, id});
        sequence.push_back({SymbolKind::blank, 0});
    }
    return sequence;
}

/// Whether state `s` (>= 2) may be entered from s - 2 in one frame.
bool canSkipInto(const std::vector<ExpandedSymbol>& sequence, size_t s) {
    // Skipping the blank between two keyword positions is allowed except into a blank, between two
    // wildcards, and into a token that repeats the id before it, because a repeat needs a blank
    // between its copies to count twice.
    const ExpandedSymbol& entered = sequence[s];
    const ExpandedSymbol& back = sequence[s - 2];
    switch (entered.kind) {
        case SymbolKind::blank:
            return false;
        case SymbolKind::wildcard:
            return back.kind != SymbolKind::wildcard;
        case SymbolKind::token:
            return back.kind == SymbolKind::wildcard ||
                   (back.kind == SymbolKind::token && back.tokenId != entered.tokenId);
    }
    return false;
}

// A token id outside the row scores NEG, so no path can use it. A blank id outside the row and
// every wildcard cost nothing.
float emission(const ExpandedSymbol& symbol, const std::vector<float>& row, int64_t blankId) {
    const auto size = static_cast<int64_t>(row.size());
    switch (symbol.kind) {
        case SymbolKind::token:
            return symbol.tokenId >= 0 && symbol.tokenId < size ? row[static_cast<size_t>(symbol.tokenId)]
                                                                : CtcDPAlgorithm::NEG;
        case SymbolKind::blank:
            return blankId >= 0 && blankId < size ? row[static_cast<size_t>(blankId)] : 0.0F;
        case SymbolKind::wildcard:
            return 0.0F;
    }
    return 0.0F;
}

}  // namespace

int64_t CtcDPAlgorithm::nonWildcardCount(std::span<const int64_t> keywordTokens) {
    return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                         [](int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

CtcDPAlgorithm::TerminalStates CtcDPAlgorithm::terminalStates(const LogProbs& logProbs,
                                                              std::span<const int64_t> keywordTokens,
                                                              int64_t blankId) {
    const size_t frameCount = logProbs.size();
    TerminalStates result;
    if (keywordTokens.empty()) {
        result.scores.assign(frameCount + 1, 0.0F);
        result.starts.assign(frameCount + 1, 0);
        result.ends.assign(frameCount + 1, 0);
        return result;
    }
    // Index 0 stands for no frames consumed and stays NEG, since no keyword can be complete before
    // the first frame.
    result.scores.assign(frameCount + 1, NEG);
    result.starts.assign(frameCount + 1, 0);
    result.ends.assign(frameCount + 1, 0);

    const std::vector<ExpandedSymbol> sequence = buildExpandedSequence(keywordTokens);
    const size_t stateCount = sequence.size();
    const size_t lastToken = stateCount - 2;
    const size_t trailingBlank = stateCount - 1;
    std::vector<char> skippable(stateCount, 0);
    for (size_t s = 2; s < stateCount; ++s)
        skippable[s] = canSkipInto(sequence, s) ? 1 : 0;

    std::vector<float> previous(stateCount, NEG), current(stateCount, NEG);
    std::vector<int64_t> previousStart(stateCount, 0), currentStart(stateCount, 0);
    std::vector<int64_t> previousEnd(stateCount, 0), currentEnd(stateCount, 0);
    // State 0, the leading blank, is reset to 0 every frame and never pays an emission. A keyword
    // can therefore begin at any frame without paying for the audio before it.
    previous[0] = 0.0F;

    for (size_t t = 1; t <= frameCount; ++t) {
        const std::vector<float>& row = logProbs[t - 1];
        const auto frame = static_cast<int64_t>(t);
        current[0] = 0.0F;
        currentStart[0] = frame;
        currentEnd[0] = 0;
        for (size_t s = 1; s < stateCount; ++s) {
            const float stay = previous[s];
            const float advance = previous[s - 1];
            const float skip = s >= 2 && skippable[s] ? previous[s - 2] : NEG;
            float chosen;
            size_t from;
            // Ties favour staying over advancing, and a skip wins only when it is strictly better.
            if (stay >= advance) {
                chosen = stay;
                from = s;
            } else {
                chosen = advance;
                from = s - 1;
            }
            if (skip > chosen) {
                chosen = skip;
                from = s - 2;
            }
            // When every predecessor is unreachable, the state stays at exactly NEG with cleared
            // frames. Adding an emission to NEG instead could drift toward minus infinity.
            if (chosen <= NEG / 2) {
                current[s] = NEG;
                currentStart[s] = 0;
                currentEnd[s] = 0;
                continue;
            }
            current[s] = emission(sequence[s], row, blankId) + chosen;
            // Frame t consumes row t - 1, so entering the first keyword position from state 0
            // records t - 1 as the inclusive start. Later states inherit the start of the state
            // they came from.
            currentStart[s] = (s == 1 && from == 0) ? frame - 1 : previousStart[from];
            // Only non-blank states move the end to t, one past the row just consumed. Blanks
            // carry their predecessor's end, so trailing blanks never extend it.
            currentEnd[s] = sequence[s].kind == SymbolKind::blank ? previousEnd[from] : frame;
        }
        // A match may end on its last token or on its trailing blank; the last token wins ties.
        const size_t terminal = current[lastToken] >= current[trailingBlank] ? lastToken : trailingBlank;
        result.scores[t] = current[terminal];
        result.starts[t] = currentStart[terminal];
        result.ends[t] = currentEnd[terminal];
        previous.swap(current);
        previousStart.swap(currentStart);
        previousEnd.swap(currentEnd);
    }
    return result;
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::ctcWordSpotMultiple(
    const LogProbs& logProbs, std::span<const int64_t> keywordTokens, float minScore, bool mergeOverlap,
    int64_t blankId) {
    std::vector<Occurrence> occurrences;
    if (keywordTokens.empty() || logProbs.empty()) return occurrences;
    const TerminalStates states = terminalStates(logProbs, keywordTokens, blankId);
    const int64_t nonWildcard = nonWildcardCount(keywordTokens);
    const auto divisor = static_cast<float>(nonWildcard > 0 ? nonWildcard : 1);
    const size_t frameCount = logProbs.size();
    const size_t keywordLength = keywordTokens.size();
    // Each keyword position consumes at least one frame, so fewer frames than positions can hold
    // no complete match.
    if (frameCount < keywordLength) return occurrences;

    for (size_t c = keywordLength; c <= frameCount; ++c) {
        const float score = states.scores[c] / divisor;
        const float before = c > keywordLength ? states.scores[c - 1] / divisor : NEG;
        const float after = c < frameCount ? states.scores[c + 1] / divisor : NEG;
        // Neighbours outside the range count as NEG. On a plateau the last equal frame is taken:
        // with keywordLength 4 and scores -3, -2, -2, -4 at c = 4 to 7, only c = 6 qualifies.
        if (before <= score && after < score && score >= minScore)
            occurrences.push_back({score, states.starts[c], states.ends[c]});
    }
    // With no local maximum, the single best frame is tried instead, the earliest one on ties, and
    // it must still reach minScore.
    if (occurrences.empty()) {
        size_t best = keywordLength;
        for (size_t c = keywordLength + 1; c <= frameCount; ++c)
            if (states.scores[c] / divisor > states.scores[best] / divisor) best = c;
        const float score = states.scores[best] / divisor;
        if (score >= minScore) occurrences.push_back({score, states.starts[best], states.ends[best]});
    }
    if (!mergeOverlap) return occurrences;

    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
    std::vector<Occurrence> merged;
    for (const Occurrence& occurrence : occurrences) {
        // endFrame is exclusive, so an occurrence that starts exactly where the last one ended is
        // merged too. The kept start follows the better score, so it can move later.
        if (!merged.empty() && merged.back().endFrame >= occurrence.startFrame) {
            Occurrence& last = merged.back();
            const int64_t end = std::max(last.endFrame, occurrence.endFrame);
            if (occurrence.score > last.score) {
                last.score = occurrence.score;
                last.startFrame = occurrence.startFrame;
            }
            last.endFrame = end;
        } else {
            merged.push_back(occurrence);
        }
    }
    return merged;
}

}  // namespace tessaphone
