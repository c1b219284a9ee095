// The rescorer's configuration and creation, word timings, candidate matching and the CTC comparison of
// one candidate.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {

namespace {

// Stands for a score that could not be computed. It compares below every finite value, so a side
// that scores it loses the CTC comparison.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Maps infinities and NaN to nothing, so the raw-score fields of a result hold finite numbers or
// are empty.
std::optional<float> finite(float value) {
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

/// Trims Unicode space separators and tabs (not line breaks) from both ends.
std::string trimSpaces(std::string_view text) {
    // A tab always counts as a space. Other characters count when they are whitespace but not a
    // line break, so a trailing newline survives the trim.
    auto isSpace = [](std::string_view character) {
        if (character == "\t") return true;
        return platform::text::isWhitespace(character) && !platform::text::isNewline(character);
    };
    size_t lower = 0;
    while (lower < text.size()) {
        // Steps by character boundaries rather than bytes, so a multi-byte space separator is
        // removed whole.
        const size_t next = platform::text::characterBoundaryAfter(text, lower);
        if (!isSpace(text.substr(lower, next - lower))) break;
        lower = next;
    }
    size_t upper = text.size();
    // Stops at `lower`, so text made only of spaces comes back as an empty string.
    while (upper > lower) {
        const size_t previous = platform::text::characterBoundaryBefore(text, upper);
        if (!isSpace(text.substr(previous, upper - previous))) break;
        upper = previous;
    }
    return std::string(text.substr(lower, upper - lower));
}

// Requires `count <= rest.size()`; a count of 0 returns `first` alone. Example: "new" with
// {"york", "city"} and count 2 gives "new york city".
std::string joinWithSpaces(std::string_view first, const std::vector<std::string>& rest, size_t count) {
    std::string phrase(first);
    for (size_t i = 0; i < count; ++i)
        phrase += " " + rest[i];
    return phrase;
}

/// Plain similarity damped by the square root of the shorter over the longer character count.
float penalisedSimilarity(std::string_view runTogether, std::string_view termText) {
    // Example: the run-together "newyork" (7 characters) against "new york" (8) keeps sqrt(7/8),
    // about 0.935, of the plain similarity. A run-together form therefore needs a close length to
    // compete with a spaced one.
    const float plain = VocabularyRescorer::stringSimilarity(runTogether, termText);
    const auto a = static_cast<float>(platform::text::characterCount(runTogether));
    const auto b = static_cast<float>(platform::text::characterCount(termText));
    const float longer = std::max(a, b);
    // Only reached when both texts are empty; returning here avoids dividing by zero.
    if (longer == 0) return plain;
    return plain * std::sqrt(std::min(a, b) / longer);
}

}  // namespace

// MARK: Configuration

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, int64_t tokenCount) const {
    // The long-term branch is only tried when the short-term taper does not apply, so a short term
    // is never scaled up.
    if (!useAdaptiveThresholds) return baseCbw;
    // Tapers the boost for short terms. Example: pivot 4, exponent 1 and 2 tokens give ratio 0.5
    // and half the base boost. A count of 0 is treated as 1, giving 0.25 here.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio =
            static_cast<float>(std::max<int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // Raises the boost logarithmically for long terms. Example: reference 10 and 20 tokens give
    // ratio 2, log2 = 1, so the boost is 1.3 times the base.
    if (tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        return baseCbw * (1.0F + 0.3F * std::log2(ratio));
    }
    return baseCbw;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // Built once on first call. The initialisers are positional, so their order must match the
    // field order of Config.
    static const Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

std::string_view VocabularyRescorer::rawValue(CandidateOrigin origin) {
    // Each enumerator maps to a distinct string that candidateOrigin parses back.
    switch (origin) {
        case CandidateOrigin::wordCentric:
            return "wordCentric";
        case CandidateOrigin::termCentricSingleWord:
            return "termCentricSingleWord";
        case CandidateOrigin::termCentricMultiWord:
            return "termCentricMultiWord";
        case CandidateOrigin::spotterRescue:
            return "spotterRescue";
    }
    // Only reached for a value outside the listed enumerators.
    return "";
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOrigin(std::string_view raw) {
    // Reverse lookup through rawValue; an unknown or empty string gives nothing.
    for (const auto origin : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                              CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue})
        if (rawValue(origin) == raw) return origin;
    return std::nullopt;
}

std::string_view VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    switch (outcome) {
        case LegacyApplicationOutcome::applied:
            return "applied";
        case LegacyApplicationOutcome::rejectedByComparison:
            return "rejectedByComparison";
        case LegacyApplicationOutcome::unavailableEvidence:
            return "unavailableEvidence";
        case LegacyApplicationOutcome::supersededByOverlap:
            return "supersededByOverlap";
    }
    return "";
}

// Reverse lookup through rawValue; an unknown string gives nothing.
std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcome(
    std::string_view raw) {
    for (const auto outcome :
         {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
          LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap})
        if (rawValue(outcome) == raw) return outcome;
    return std::nullopt;
}

// MARK: Creation and word timings

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    VocabularyRescorer rescorer;
    // Loads from the given directory when one is passed, otherwise from the tokenizer's default
    // location.
    rescorer.ctcTokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    rescorer.normalizedTermForms = prepareNormalizedForms(vocabulary);
    // Collects every normalized form of every term into one set. The passes use it to skip spans
    // that already spell some vocabulary entry.
    for (const auto& [key, forms] : rescorer.normalizedTermForms)
        for (const auto& form : forms)
            rescorer.vocabularyNormalizedSet.insert(form.normalized);
    rescorer.spotter = std::move(spotter);
    rescorer.vocabulary = std::move(vocabulary);
    rescorer.config = config;
    return rescorer;
}

int64_t VocabularyRescorer::blankId() const {
    // Without a spotter the constant default blank is used. windowScore needs a blank id even when
    // no spotter is present.
    return spotter ? spotter->blankId : ContextBiasingConstants::defaultBlankId;
}

// Groups tokens into words. A token that is a word boundary, or the first kept token, starts a new
// word; other tokens are appended to the current one. Empty, "<blank>" and "<pad>" tokens are
// dropped, but they are remembered so a word split by them loses its token range. Each word's
// start time is taken from its first token and its end time from its last kept token.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double startTime = 0;
    int64_t firstIndex = 0;
    bool contiguous = true;
    bool skipped = false;
    std::optional<int64_t> lastUsed;
    // Emits the pending word unless trimming leaves nothing. For example, a boundary token that is
    // only a marker produces no word of its own, and the next token then starts one.
    auto flush = [&] {
        std::string trimmed = trimSpaces(text);
        if (trimmed.empty() || !lastUsed) return;
        std::optional<IndexRange> range;
        // The range is half-open: tokens 4..6 give {4, 7}. It is only set when no dropped token
        // fell inside the word.
        if (contiguous) range = IndexRange{firstIndex, *lastUsed + 1};
        words.push_back(WordTiming{std::move(trimmed), startTime,
                                   tokenTimings[static_cast<size_t>(*lastUsed)].endTime, range});
    };
    for (size_t k = 0; k < tokenTimings.size(); ++k) {
        const std::string& token = tokenTimings[k].token;
        if (token.empty() || token == "<blank>" || token == "<pad>") {
            skipped = true;
            continue;
        }
        // `text.empty()` also catches a first word whose token carries no boundary marker.
        if (isWordBoundary(token) || text.empty()) {
            flush();
            text = stripWordBoundaryPrefix(token);
            // A token without a boundary keeps its full spelling, so stripWordBoundaryPrefix only
            // shapes tokens that begin a word.
            if (!isWordBoundary(token)) text = token;
            startTime = tokenTimings[k].startTime;
            firstIndex = static_cast<int64_t>(k);
            contiguous = true;
        } else {
            text += token;
            // A dropped token before a continuation token breaks the word's token contiguity. A
            // dropped token before a boundary token does not, because the flag is reset for the
            // new word.
            if (skipped) contiguous = false;
        }
        skipped = false;
        lastUsed = static_cast<int64_t>(k);
    }
    flush();
    return words;
}

// MARK: Candidate matching

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    std::string_view normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    // An empty normalized word gets no candidates.
    if (normalizedWord.empty()) return matches;
    auto thresholdOf = [&](const CustomVocabularyTerm& term) {
        return term.minSimilarity.value_or(minSimilarity);
    };
    auto keep = [&](const CustomVocabularyTerm& term, float similarity, int64_t span) {
        if (similarity >= thresholdOf(term)) matches.push_back(CandidateMatch{term, similarity, span});
    };
    const std::string word(normalizedWord);
    const size_t adjacentCount = adjacentNormalized.size();
    // Spans only extend over following words that are non-empty. A triple needs both the first and
    // the second to be present.
    const bool hasPair = adjacentCount >= 1 && !adjacentNormalized[0].empty();
    const bool hasTriple = adjacentCount >= 2 && hasPair && !adjacentNormalized[1].empty();
    const std::string pair = hasPair ? word + adjacentNormalized[0] : std::string();
    const std::string triple = hasTriple ? pair + adjacentNormalized[1] : std::string();
    // Run-together triples shorter than 6 characters are not tried.
    const bool tripleLongEnough = hasTriple && platform::text::characterCount(triple) >= 6;

    if (useBKTree && bkTree) {
        // The search floor may be lower than `minSimilarity`, so that terms with their own lower
        // threshold still fall inside the search radius; `keep` then applies each term's own
        // threshold.
        const float floor = std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        const double reach = 1.0 - static_cast<double>(floor);
        // Radius is the edit distance allowed for the query: (1 - floor) times its character
        // count, truncated and capped. Example: floor 0.7 and the 4-character "sena" give 1.2, so
        // radius 1. With `atLeastThree`, a 2-character query is measured as 3, giving 0.9, so
        // radius 0.
        auto radius = [&](std::string_view query, int64_t cap, bool atLeastThree) {
            int64_t length = platform::text::characterCount(query);
            if (atLeastThree) length = std::max<int64_t>(length, 3);
            return std::min(cap, static_cast<int64_t>(reach * static_cast<double>(length)));
        };
        const int64_t cap = bkTreeMaxDistance;
        for (const auto& found : bkTree->search(word, radius(word, cap, true)))
            keep(found.term, stringSimilarity(word, found.normalizedText), 1);
        if (hasPair)
            for (const auto& found : bkTree->search(pair, radius(pair, cap, true)))
                keep(found.term, penalisedSimilarity(pair, found.normalizedText), 2);
        if (tripleLongEnough)
            for (const auto& found : bkTree->search(triple, radius(triple, cap, false)))
                keep(found.term, penalisedSimilarity(triple, found.normalizedText), 3);
        // Spaced phrases of 2 up to 4 words (the word plus up to three neighbours) are matched
        // against spaced terms. They are allowed one more edit than the other searches.
        if (adjacentCount >= 1) {
            const size_t most = std::min<size_t>(adjacentCount, 3) + 1;
            for (size_t i = 2; i <= most; ++i) {
                const std::string phrase = joinWithSpaces(word, adjacentNormalized, i - 1);
                for (const auto& found : bkTree->search(phrase, radius(phrase, cap + 1, true)))
                    keep(found.term, stringSimilarity(phrase, found.normalizedText), static_cast<int64_t>(i));
            }
        }
    } else {
        // Without a BK-tree every term is normalized and compared directly. A single-word term is
        // matched against the word and its run-together pair and triple. A multi-word term is
        // matched against the spaced phrases of 2 to 4 words.
        for (const auto& term : vocabulary.terms) {
            const std::string normalizedTerm = normalizeForSimilarity(term.text);
            if (normalizedTerm.empty()) continue;
            if (StringUtils::splitOnSpaces(normalizedTerm).size() == 1) {
                keep(term, stringSimilarity(word, normalizedTerm), 1);
                if (hasPair) keep(term, penalisedSimilarity(pair, normalizedTerm), 2);
                if (tripleLongEnough) keep(term, penalisedSimilarity(triple, normalizedTerm), 3);
            } else {
                const size_t most = std::min<size_t>(adjacentCount, 3);
                for (size_t i = 1; i <= most; ++i)
                    keep(term, stringSimilarity(joinWithSpaces(word, adjacentNormalized, i), normalizedTerm),
                         static_cast<int64_t>(i) + 1);
            }
        }
    }
    // Best similarity first; on a tie the longer span comes first. The sort is stable, so equal
    // entries keep their discovery order.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

// MARK: CTC comparison

namespace {

/// The best log-probability of `tokens` ending anywhere in `window`, per non-wildcard token; -infinity when
/// the window cannot hold the tokens.
float windowScore(const VocabularyRescorer::LogProbs& window, const std::vector<int64_t>& tokens,
                  int64_t blankId) {
    const auto count = static_cast<int64_t>(tokens.size());
    // Fewer frames than tokens cannot hold the sequence, so the score is -infinity.
    if (count == 0 || window.empty() || static_cast<int64_t>(window.size()) < count) return kNegativeInfinity;
    const auto states = CtcDPAlgorithm::terminalStates(window, tokens, blankId);
    float best = CtcDPAlgorithm::NEG;
    // Entries below index `count` are not considered.
    for (size_t t = static_cast<size_t>(count); t < states.scores.size(); ++t)
        if (states.scores[t] > best) best = states.scores[t];
    const int64_t divisor = CtcDPAlgorithm::nonWildcardCount(tokens);
    // Divides by the non-wildcard token count so terms of different lengths compare per token.
    // Example: a best of -6.0 over 3 tokens scores -2.0. With no non-wildcard token the raw best
    // is returned.
    return divisor >= 1 ? best / static_cast<float>(divisor) : best;
}

std::string formatScore(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

}  // namespace

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    // Window of frames covering the span and the margin. Input that gives no defined frame index (a frame
    // duration that is not positive, non-finite times, indices beyond 64 bits) leaves the window empty,
    // which scores both sides as -infinity: no match.
    LogProbs window;
    // Times become frame indices by truncation. Example: 0.08 s frames, span 1.0 to 2.0 s and a
    // 0.5 s margin give s = 12, e = 25 and m = 6. The window is then frames [6, 31), clamped to
    // [0, frame count).
    const double margin = marginSeconds / frameDuration;
    const double start = candidate.spanStartTime / frameDuration;
    const double end = candidate.spanEndTime / frameDuration;
    constexpr double kLimit = 9.0e18;
    auto usable = [&](double value) { return std::isfinite(value) && std::fabs(value) < kLimit; };
    if (frameDuration > 0 && usable(margin) && usable(start) && usable(end)) {
        const auto m = static_cast<int64_t>(margin);
        const auto s = static_cast<int64_t>(start);
        const auto e = static_cast<int64_t>(end);
        const int64_t frames = static_cast<int64_t>(logProbs.size());
        const int64_t lower = std::max<int64_t>(0, s - m);
        const int64_t upper = std::min<int64_t>(frames, e + m);
        if (upper > lower) window.assign(logProbs.begin() + lower, logProbs.begin() + upper);
    }
    const int64_t blank = blankId();
    // The term's given tokens are scored first; the result falls back on this score when no
    // comparison can be made.
    const float v1 = windowScore(window, candidate.vocabTokens, blank);

    CTCMatchResult result;
    result.originalScore = kNegativeInfinity;
    result.replacement = candidate.vocabTerm;
    // Without a tokenizer the original phrase cannot be encoded, so the result reports only the
    // term's score and `shouldReplace` stays at its default.
    if (!ctcTokenizer) {
        result.boostedVocabScore = v1;
        result.rawVocabularyCTCScore = finite(v1);
        result.reason = "No tokenizer available";
        return result;
    }
    std::vector<int64_t> termTokens = candidate.vocabTokens;
    float v = v1;
    // Also scores the term encoded without a word boundary and keeps whichever encoding fits the
    // window better. The kept encoding's length then drives the adaptive boost.
    const std::vector<int64_t> unbounded = ctcTokenizer->encodeWithoutBoundary(candidate.vocabTerm);
    if (!unbounded.empty() && unbounded != candidate.vocabTokens) {
        const float v2 = windowScore(window, unbounded, blank);
        if (v1 < v2) {
            termTokens = unbounded;
            v = v2;
        }
    }
    const std::vector<int64_t> original = ctcTokenizer->encode(candidate.originalPhrase);
    // An original phrase that encodes to nothing leaves nothing to compare.
    if (original.empty()) {
        result.boostedVocabScore = v;
        result.rawVocabularyCTCScore = finite(v);
        result.reason = "Empty tokens for original phrase";
        return result;
    }
    const float s = windowScore(window, original, blank);
    const float boost = config.adaptiveCbw(cbw, static_cast<int64_t>(termTokens.size()));
    const float boosted = v + boost;
    // Replaces when the boosted term beats the original. Example: original -1.2, term -1.5 and
    // boost 0.5 give -1.0 > -1.2, so replace. If the original's tokens do not fit the window, its
    // -infinity loses to any finite boosted score.
    result.shouldReplace = s < boosted;
    result.comparisonWasPerformed = true;
    result.originalScore = s;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finite(v);
    result.rawOriginalCTCScore = finite(s);
    result.effectiveBoost = finite(boost);

    const std::vector<std::string> pieces = StringUtils::splitOnSpaces(candidate.originalPhrase);
    const std::string firstWord = pieces.empty() ? candidate.originalPhrase : pieces.front();
    // The replacement takes its capitalization from the first word of the original phrase.
    result.replacement = preserveCapitalization(firstWord, candidate.vocabTerm);
    // Example reason: "CTC-vs-CTC: 'Term'=-1.00 > 'word'=-1.20". The comparison sign is "<=" when
    // the candidate is rejected.
    result.reason = std::string(candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                    candidate.vocabTerm + "'=" + formatScore(boosted) + " " +
                    (result.shouldReplace ? ">" : "<=") + " '" + candidate.originalPhrase +
                    "'=" + formatScore(s);
    return result;
}

}  // namespace tessaphone
