// The rescoring passes, the spotter rescue, the arbitration of competing replacements, the evidence
// records and the public entries.

#include <algorithm>
#include <cmath>

#include "platform/text/Graphemes.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace tessaphone {

namespace {

// Lowest similarity a span of several words may reach and still be offered.
constexpr float kMultiWordMinSimilarity = 0.55F;
// A neighbouring word this close to one of the term's one-word forms is not merged into a
// compound.
constexpr float kCompoundBlockSimilarity = 0.9F;
// Minimum term length in characters for merging two words (4) or three words (8) into a compound.
constexpr int64_t kTwoWordCompoundMinLength = 4;
constexpr int64_t kThreeWordCompoundMinLength = 8;
// The word-centric pass looks at up to this many following words.
constexpr size_t kWordCentricAdjacentWords = 3;
// The term-centric pass tries windows of at most this many words.
constexpr int64_t kMaxWindowWords = 4;
// Minimum spotter score for a detection to be returned for rescue.
constexpr float kRescueMinScore = -10.0F;
// The largest distance, in seconds, between a detection's centre and a word midpoint for that word
// to be used when no word overlaps the detection.
constexpr double kRescueFallbackRadius = 0.5;
// Detections covering more words than this are skipped.
constexpr size_t kRescueMaxWords = 4;

int64_t characterCount(std::string_view text) {
    return platform::text::characterCount(text);
}

std::optional<std::vector<int64_t>> termTokenIds(const CustomVocabularyTerm& term) {
    // CTC token ids are preferred over plain token ids. A term with neither, or with an empty
    // list, cannot be scored and is skipped by every pass.
    const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!ids || ids->empty()) return std::nullopt;
    return ids;
}

// Requires `first + count <= words.size()`; words are joined with single spaces.
std::string joined(const std::vector<std::string>& words, size_t first, size_t count) {
    std::string text;
    for (size_t i = first; i < first + count; ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

std::vector<int64_t> indicesFrom(size_t first, size_t count) {
    std::vector<int64_t> indices;
    for (size_t i = first; i < first + count; ++i)
        indices.push_back(static_cast<int64_t>(i));
    return indices;
}

std::optional<double> finiteTime(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

/// The mutable state of one pass.
struct PassState {
    // Starts as a copy of the words. Accepted replacements overwrite the first word of their span
    // and empty the rest.
    std::vector<VocabularyRescorer::ModifiedWord> modifiedWords;
    // Word indices already claimed by accepted replacements; a pass starts it empty.
    std::set<int64_t> replacedIndices;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    // Candidates that won their CTC comparison and wait for arbitration.
    std::vector<VocabularyRescorer::PendingReplacement> pending;
    // The word texts as spoken, plus a normalized copy at the same indices.
    std::vector<std::string> words;
    std::vector<std::string> normalizedWords;
};

// Fills the three per-word vectors in step, so one index addresses the same word in each.
PassState startPass(const std::vector<VocabularyRescorer::WordTiming>& wordTimings) {
    PassState state;
    for (const auto& timing : wordTimings) {
        state.modifiedWords.push_back({timing.word, timing.startTime, timing.endTime});
        state.words.push_back(timing.word);
        state.normalizedWords.push_back(VocabularyRescorer::normalizeForSimilarity(timing.word));
    }
    return state;
}

// The transcript as given, with no replacements and the changed flag false.
VocabularyRescorer::RescoreOutput unchanged(const std::string& transcript) {
    return VocabularyRescorer::RescoreOutput{transcript, {}, false, {}};
}

}  // namespace

// A single word in this set is never replaced.
const std::set<std::string>& VocabularyRescorer::stopwords() {
    static const std::set<std::string> words = {
        "a",      "an",      "the",   "some",  "any",  "no",   "every", "each",    "all",   "and",   "or",
        "but",    "so",      "if",    "then",  "than", "as",   "in",    "on",      "at",    "to",    "for",
        "of",     "with",    "by",    "from",  "up",   "down", "out",   "about",   "into",  "over",  "after",
        "before", "between", "under", "is",    "are",  "was",  "were",  "be",      "been",  "being", "am",
        "have",   "has",     "had",   "do",    "does", "did",  "will",  "would",   "can",   "could", "go",
        "goes",   "went",    "come",  "comes", "came", "get",  "got",   "take",    "took",  "make",  "made",
        "say",    "said",    "see",   "saw",   "know", "knew", "think", "thought", "i",     "you",   "he",
        "she",    "it",      "we",    "they",  "me",   "him",  "her",   "us",      "them",  "my",    "your",
        "his",    "its",     "our",   "their", "this", "that", "these", "those",   "who",   "what",  "which",
        "where",  "when",    "how",   "why",   "just", "also", "only",  "even",    "still", "now",   "here",
        "there",  "very",    "well",  "back",  "way",  "own",  "new",   "old",     "good",  "great", "first",
        "last",
    };
    return words;
}

const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // The common function words: the full stopword set minus the verbs, adverbs and adjectives
    // listed below. In a span of several words they raise the threshold rather than block it.
    static const std::set<std::string> words = [] {
        static const std::set<std::string> excluded = {
            "go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
            "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
            "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
            "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last",
        };
        std::set<std::string> result;
        for (const auto& word : stopwords())
            if (!excluded.contains(word)) result.insert(word);
        return result;
    }();
    return words;
}

std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(
    const std::vector<int64_t>& spanIndices, const std::vector<WordTiming>& wordTimings) {
    // Gives a token range only for a run of consecutive words whose token ranges abut.
    if (spanIndices.empty()) return std::nullopt;
    const auto count = static_cast<int64_t>(wordTimings.size());
    for (const int64_t index : spanIndices)
        if (index < 0 || index >= count) return std::nullopt;
    const auto& first = wordTimings[static_cast<size_t>(spanIndices[0])].tokenRange;
    if (!first) return std::nullopt;
    int64_t upper = first->upperBound;
    for (size_t i = 1; i < spanIndices.size(); ++i) {
        // Example: word 3 at tokens [10, 12) and word 4 at [12, 15) give [10, 15). If a blank at
        // token 12 put word 4 at [13, 15), or if the indices skip a word, there is no range.
        if (spanIndices[i] != spanIndices[i - 1] + 1) return std::nullopt;
        const auto& range = wordTimings[static_cast<size_t>(spanIndices[i])].tokenRange;
        if (!range || range->lowerBound != upper) return std::nullopt;
        upper = range->upperBound;
    }
    return IndexRange{first->lowerBound, upper};
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float /*currentSimilarity*/, float minSimilarity) {
    const auto termLength = static_cast<float>(characterCount(vocabTerm));
    const auto wordLength = characterCount(normalizedWord);
    // The ratio is word length over term length; an empty term gives ratio 0.
    const float ratio = termLength > 0 ? static_cast<float>(wordLength) / termLength : 0.0F;
    // A short word much shorter than the term must reach at least the short-word similarity.
    // Otherwise the caller's floor stands.
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= ContextBiasingConstants::shortWordMaxLength)
        return std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    return minSimilarity;
}

// MARK: Passes

namespace {

/// The similarity a span must reach for a term: the term's own floor, raised for a span of several words
/// and again when one of them is a common word; a single word's floor follows the length-ratio rules.
/// Nothing when the span is one stopword, which is never replaced.
std::optional<float> spanThreshold(const std::vector<std::string>& normalized, size_t first, size_t span,
                                   const std::string& termText, float similarity, float floor) {
    float threshold = floor;
    if (span > 1) threshold = std::max(threshold, kMultiWordMinSimilarity);
    if (span == 1) {
        // A single word follows the length-ratio rules.
        threshold =
            VocabularyRescorer::checkLengthRatioRules(normalized[first], termText, similarity, threshold);
        // A lone stopword is never replaced, whatever its similarity.
        if (VocabularyRescorer::stopwords().contains(normalized[first])) return std::nullopt;
    } else {
        // One common word in a multi-word span is enough to raise the threshold to the
        // stopword-span similarity.
        for (size_t i = first; i < first + span; ++i)
            if (VocabularyRescorer::multiWordStopwords().contains(normalized[i])) {
                threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
                break;
            }
    }
    return threshold;
}

/// Raises `best` (and takes the form's alias) where one of the forms is closer to the text than `best`;
/// true when any was.
bool keepClosestForm(const std::string& text, const std::vector<VocabularyRescorer::NormalizedForm>& forms,
                     float& best, std::optional<std::string>& alias) {
    // `best` carries over from earlier calls, so a later, longer text only wins if it beats what a
    // shorter one reached.
    bool closer = false;
    for (const auto& form : forms) {
        const float similarity = VocabularyRescorer::stringSimilarity(text, form.normalized);
        // Strictly greater, so on a tie the earlier form and its alias are kept.
        if (similarity > best) {
            best = similarity;
            alias = form.matchedAlias;
            closer = true;
        }
    }
    return closer;
}

/// Builds the candidate of a span and compares it; true when a dry run found its first candidate.
struct CandidateSink {
    // Holds references into the pass, so it must not outlive the pass that builds it.
    const VocabularyRescorer& rescorer;
    const std::vector<VocabularyRescorer::WordTiming>& wordTimings;
    const VocabularyRescorer::LogProbs& logProbs;
    double frameDuration;
    float cbw;
    double marginSeconds;
    // May be null, in which case no evidence is recorded.
    VocabularyRescorer::CandidateEvidenceCollector* evidence;
    // Non-null only for a dry run. The first offer then sets it and asks the pass to stop, and no
    // CTC scoring happens.
    bool* candidateFound;
    PassState& state;

    // Precondition: `first + count <= wordTimings.size()`. The span's times run from its first
    // word's start to its last word's end.
    bool offer(VocabularyRescorer::CandidateOrigin origin, const CustomVocabularyTerm& term,
               const std::vector<int64_t>& tokens, size_t first, size_t count, std::string originalPhrase,
               std::optional<std::string> matchedAlias, float similarity) {
        VocabularyRescorer::CTCMatchCandidate candidate;
        candidate.origin = origin;
        candidate.originalPhrase = std::move(originalPhrase);
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = std::move(matchedAlias);
        candidate.vocabTokens = tokens;
        candidate.similarity = similarity;
        candidate.spanLength = static_cast<int64_t>(count);
        candidate.spanIndices = indicesFrom(first, count);
        candidate.tokenRange = VocabularyRescorer::tokenRange(candidate.spanIndices, wordTimings);
        candidate.spanStartTime = wordTimings[first].startTime;
        candidate.spanEndTime = wordTimings[first + count - 1].endTime;
        if (candidateFound) {
            *candidateFound = true;
            return true;
        }
        // Every scored candidate is recorded as evidence, whether it wins or not. Only winners go
        // to arbitration.
        auto result = rescorer.evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        const auto id = VocabularyRescorer::recordCandidateEvidence(candidate, result, evidence);
        if (result.shouldReplace)
            state.pending.push_back({id, std::move(candidate), std::move(result), similarity});
        return false;
    }
};

}  // namespace

// For each word, asks findCandidateTermsForWord for terms near it or near it joined with its
// following words. Those matches are filtered through span and stopword rules, and each survivor
// is offered for CTC scoring. Arbitration then picks non-overlapping winners.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    // Empty log-probabilities end the pass, except in a dry run, which never scores.
    if (wordTimings.empty() || (logProbs.empty() && !candidateFound)) return unchanged(transcript);
    PassState state = startPass(wordTimings);
    CandidateSink sink{*this,         wordTimings,       logProbs,       frameDuration, cbw,
                       marginSeconds, candidateEvidence, candidateFound, state};
    // The lowest similarity any term accepts. It widens the search so that terms with a lower own
    // threshold are reached.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms)
        searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));

    const auto& normalized = state.normalizedWords;
    for (size_t u = 0; u < normalized.size(); ++u) {
        if (normalized[u].empty()) continue;
        std::vector<std::string> adjacent;
        for (size_t k = u + 1; k < normalized.size() && adjacent.size() < kWordCentricAdjacentWords; ++k) {
            // Spans stop at a word that normalizes to nothing.
            if (normalized[k].empty()) break;
            adjacent.push_back(normalized[k]);
        }
        for (const auto& match :
             findCandidateTermsForWord(normalized[u], adjacent, minSimilarity, searchFloor)) {
            const auto& term = match.term;
            const auto tokens = termTokenIds(term);
            if (characterCount(term.text) < vocabulary.minTermLength || !tokens) continue;
            const auto span = static_cast<size_t>(match.spanLength);
            const std::string originalPhrase = joined(state.words, u, span);
            const std::string spanText = joined(normalized, u, span);
            // A span that already equals the term needs no replacement.
            if (spanText == normalizeForSimilarity(term.text)) continue;
            // A span that already spells a vocabulary entry is skipped unless that entry is one of
            // this term's own forms.
            if (vocabularyNormalizedSet.contains(spanText)) {
                const auto forms = buildNormalizedForms(term);
                if (std::none_of(forms.begin(), forms.end(),
                                 [&](const auto& f) { return f.normalized == spanText; }))
                    continue;
            }
            const auto threshold = spanThreshold(normalized, u, span, term.text, match.similarity,
                                                 term.minSimilarity.value_or(minSimilarity));
            // Nothing means a lone stopword, which is skipped.
            if (!threshold || match.similarity < *threshold) continue;
            if (sink.offer(CandidateOrigin::wordCentric, term, *tokens, u, span, originalPhrase, std::nullopt,
                           match.similarity))
                return unchanged(transcript);
        }
    }
    return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, state.replacements,
                                candidateEvidence);
}

// For each term, slides windows of word counts suited to its multi-word forms over the transcript.
// It then looks at each word, possibly merged with its next one or two words, against the one-word
// forms. Qualifying spans are offered for CTC scoring, and spotter rescue may add more candidates
// before arbitration.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    if (wordTimings.empty() || (logProbs.empty() && !candidateFound)) return unchanged(transcript);
    PassState state = startPass(wordTimings);
    CandidateSink sink{*this,         wordTimings,       logProbs,       frameDuration, cbw,
                       marginSeconds, candidateEvidence, candidateFound, state};
    const auto& normalized = state.normalizedWords;
    const size_t wordCount = normalized.size();

    for (const auto& term : vocabulary.terms) {
        const auto tokens = termTokenIds(term);
        // Terms shorter than the vocabulary minimum or without token ids are skipped.
        if (characterCount(term.text) < vocabulary.minTermLength || !tokens) continue;
        const auto forms = buildNormalizedForms(term);
        const std::string termText = normalizeForSimilarity(term.text);
        std::set<std::string> ownForms;
        std::vector<NormalizedForm> multiWordForms;
        std::vector<NormalizedForm> oneWordForms;
        // Forms reporting a word count of 0 join neither list.
        for (const auto& form : forms) {
            ownForms.insert(form.normalized);
            if (form.wordCount > 1)
                multiWordForms.push_back(form);
            else if (form.wordCount == 1)
                oneWordForms.push_back(form);
        }
        // True when the text spells some vocabulary entry that is not one of this term's forms.
        auto spellsAnotherTerm = [&](const std::string& text) {
            return vocabularyNormalizedSet.contains(text) && !ownForms.contains(text);
        };
        const float ownThreshold = term.minSimilarity.value_or(minSimilarity);

        if (!multiWordForms.empty()) {
            int64_t most = 0;
            int64_t least = INT64_MAX;
            for (const auto& form : multiWordForms) {
                most = std::max(most, form.wordCount);
                least = std::min(least, form.wordCount);
            }
            // Window lengths run from the shortest multi-word form (at least 2) to one word more
            // than the longest, capped at 4. Example: forms of 2 and 3 words try windows of 2, 3
            // and 4 words.
            const int64_t minLen = std::max<int64_t>(least, 2);
            const int64_t maxLen = std::min<int64_t>(most + 1, kMaxWindowWords);
            const auto words = static_cast<int64_t>(wordCount);
            if (minLen <= maxLen && words >= minLen) {
                for (int64_t length = minLen; length <= std::min(maxLen, words); ++length) {
                    for (int64_t start = 0; start + length <= words; ++start) {
                        const auto s = static_cast<size_t>(start);
                        const auto l = static_cast<size_t>(length);
                        const std::string originalPhrase = joined(state.words, s, l);
                        const std::string spanText = normalizeForSimilarity(originalPhrase);
                        if (spanText.empty()) continue;
                        float best = 0;
                        std::optional<std::string> alias;
                        keepClosestForm(spanText, multiWordForms, best, alias);
                        // Unlike the single-word path, the stopword rules are not applied to these
                        // windows.
                        if (spanText == termText || spellsAnotherTerm(spanText)) continue;
                        if (best < std::max(ownThreshold, kMultiWordMinSimilarity)) continue;
                        if (sink.offer(CandidateOrigin::termCentricMultiWord, term, *tokens, s, l,
                                       originalPhrase, alias, best))
                            return unchanged(transcript);
                    }
                }
            }
        }

        if (oneWordForms.empty()) continue;
        const int64_t termLength = characterCount(term.text);
        // Whether each word is too close to one of the term's one-word forms to be merged into a compound;
        // computed once per word and term.
        std::vector<std::optional<bool>> blocks(wordCount);
        auto blocksMerge = [&](size_t index) {
            if (!blocks[index])
                blocks[index] =
                    std::any_of(oneWordForms.begin(), oneWordForms.end(), [&](const NormalizedForm& form) {
                        return stringSimilarity(normalized[index], form.normalized) >=
                               kCompoundBlockSimilarity;
                    });
            return *blocks[index];
        };
        for (size_t k = 0; k < wordCount; ++k) {
            const std::string& word = normalized[k];
            if (word.empty() || word == termText || spellsAnotherTerm(word)) continue;
            float best = 0;
            std::optional<std::string> alias;
            size_t span = 1;
            keepClosestForm(word, oneWordForms, best, alias);
            const bool hasA = k + 1 < wordCount && !normalized[k + 1].empty();
            // Example: the words "data" and "base" against the term "Database" join into
            // "database", which beats "data" alone, so the span becomes 2 words.
            if (hasA && termLength >= kTwoWordCompoundMinLength) {
                const std::string& a = normalized[k + 1];
                const bool aBlocks = blocksMerge(k + 1);
                // A word that blocks is not merged, and it also stops the three-word compound
                // through it.
                if (!aBlocks) {
                    const std::string compound = word + a;
                    // The span only grows when the compound is strictly closer than anything
                    // shorter.
                    if (keepClosestForm(compound, oneWordForms, best, alias)) span = 2;
                }
                const bool hasB = k + 2 < wordCount && !normalized[k + 2].empty();
                if (hasB && termLength >= kThreeWordCompoundMinLength && !aBlocks && !blocksMerge(k + 2)) {
                    const std::string compound = word + a + normalized[k + 2];
                    if (keepClosestForm(compound, oneWordForms, best, alias)) span = 3;
                }
            }
            const auto threshold = spanThreshold(normalized, k, span, term.text, best, ownThreshold);
            if (!threshold || best < *threshold) continue;
            const std::string originalPhrase = span == 1 ? state.words[k] : joined(state.words, k, span);
            if (sink.offer(CandidateOrigin::termCentricSingleWord, term, *tokens, k, span, originalPhrase,
                           alias, best))
                return unchanged(transcript);
        }
    }

    // Rescue runs only in this pass, when enabled and the vocabulary is not larger than the
    // large-vocabulary threshold. Its winners join the same pending list, so arbitration weighs
    // them against the pass's own.
    if (config.spotterRescueEnabled &&
        static_cast<int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularyNormalizedSet, state.pending, candidateEvidence);
    return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, state.replacements,
                                candidateEvidence);
}

// MARK: Spotter rescue

std::optional<std::pair<int64_t, double>> VocabularyRescorer::nearestWord(
    const std::vector<WordTiming>& wordTimings, double center) {
    // Distance is measured from each word's midpoint. On a tie the earlier word is kept; no words
    // give nothing.
    std::optional<std::pair<int64_t, double>> nearest;
    for (size_t i = 0; i < wordTimings.size(); ++i) {
        const double distance = std::fabs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - center);
        if (!nearest || distance < nearest->second) nearest = {static_cast<int64_t>(i), distance};
    }
    return nearest;
}

std::vector<int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                     double end, double fallbackRadius) {
    // No words, or a start not before the end (including NaN), gives nothing.
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<int64_t> overlapping;
    for (size_t i = 0; i < wordTimings.size(); ++i) {
        // Assumes words in time order. The scan stops at the first word starting after `end`;
        // boundaries touching exactly count as overlap.
        if (wordTimings[i].endTime < start) continue;
        if (wordTimings[i].startTime > end) break;
        overlapping.push_back(static_cast<int64_t>(i));
    }
    if (!overlapping.empty()) {
        // Only the first run of consecutive overlapping indices is kept. Example: a detection from
        // 1.0 to 1.6 s over words [0.5, 0.9], [1.0, 1.3], [1.35, 1.7] and [1.8, 2.2] gives {1, 2}.
        std::vector<int64_t> run{overlapping[0]};
        for (size_t i = 1; i < overlapping.size() && overlapping[i] == run.back() + 1; ++i)
            run.push_back(overlapping[i]);
        return run;
    }
    const auto nearest = nearestWord(wordTimings, (start + end) / 2);
    // Without overlap, the word with the nearest midpoint is used, but only within the fallback
    // radius.
    if (!nearest || nearest->second > fallbackRadius) return {};
    return {nearest->first};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::set<std::string>& normalizedSet,
    std::vector<PendingReplacement>& pendingReplacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    // Spotter rescue scores keyword detections found directly in the log-probabilities. It maps
    // each one onto the transcript words it covers and offers that span when it is similar enough
    // to the term.
    if (!spotter || logProbs.empty()) return;
    auto detections =
        spotter->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, kRescueMinScore).detections;
    if (detections.empty()) return;
    // Highest spotter score first. A stable sort keeps detection order on ties, so a duplicate key
    // below is dropped in favour of the better detection.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (characterCount(term.text) < vocabulary.minTermLength) continue;
        const auto indices =
            wordIndices(wordTimings, detection.startTime, detection.endTime, kRescueFallbackRadius);
        if (indices.empty() || indices.size() > kRescueMaxWords) continue;
        // Dedupes by term, first word and word count. Example: "Term:5:2" covers words 5 and 6.
        const std::string key =
            term.text + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!seen.insert(key).second) continue;

        std::vector<std::string> words;
        std::vector<std::string> normalizedWords;
        for (const int64_t index : indices) {
            words.push_back(wordTimings[static_cast<size_t>(index)].word);
            normalizedWords.push_back(normalizeForSimilarity(words.back()));
        }
        const std::string originalPhrase = joined(words, 0, words.size());
        const std::string spanText = normalizeForSimilarity(originalPhrase);
        const auto forms = buildNormalizedForms(term);
        const bool ownForm = std::any_of(forms.begin(), forms.end(),
                                         [&](const NormalizedForm& f) { return f.normalized == spanText; });
        // A span that already spells this term, one of its forms or another vocabulary entry is
        // left alone.
        if ((normalizedSet.contains(spanText) && !ownForm) || spanText == normalizeForSimilarity(term.text) ||
            ownForm)
            continue;
        const auto tokens = termTokenIds(term);
        if (!tokens) continue;
        const bool allStopwords = std::all_of(normalizedWords.begin(), normalizedWords.end(),
                                              [](const std::string& w) { return stopwords().contains(w); });
        if (allStopwords) continue;  // for one word: that word is a stopword
        float best = 0;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(spanText, form.normalized);
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
        // Single-word and multi-word spans have separate floors from the config, raised to the
        // term's own threshold when it has one.
        float floor = indices.size() == 1 ? config.spotterRescueMinSimilarity
                                          : config.spotterRescueMultiWordMinSimilarity;
        floor = std::max(floor, term.minSimilarity.value_or(0.0F));
        if (best < floor) continue;

        CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = originalPhrase;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = alias;
        candidate.vocabTokens = *tokens;
        candidate.similarity = best;
        candidate.spanLength = static_cast<int64_t>(indices.size());
        candidate.spanIndices = indices;
        candidate.tokenRange = tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<size_t>(indices.back())].endTime;
        // Unlike CandidateSink, this path always scores, so it must not be reached in a dry run
        // with empty log-probabilities; the guard above returns first.
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
        if (result.shouldReplace)
            pendingReplacements.push_back({id, std::move(candidate), std::move(result), best});
    }
}

// MARK: Arbitration and evidence

std::string VocabularyRescorer::nonNumericComparisonReason(std::string_view legacyReason,
                                                           bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    // A reason with no comparison sign (such as "No tokenizer available") is kept as it is.
    if (legacyReason.find(" > ") == std::string_view::npos &&
        legacyReason.find(" <= ") == std::string_view::npos)
        return std::string(legacyReason);
    // Otherwise the reason is rewritten without numbers, because the formatted scores would come
    // from values that are not finite.
    if (!comparisonWasPerformed)
        return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

std::optional<int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                   const CTCMatchResult& result,
                                                                   CandidateEvidenceCollector* collector) {
    // Without a collector nothing is recorded and the candidate has no id.
    if (!collector) return std::nullopt;
    // An id is the candidate's position in the collector's list; reconcileLegacyOutcomes and
    // finalizeReplacements rely on this.
    const auto id = static_cast<int64_t>(collector->candidates.size());
    const auto& indices = candidate.spanIndices;
    bool consecutive = !indices.empty();
    for (size_t i = 1; consecutive && i < indices.size(); ++i)
        consecutive = indices[i] == indices[i - 1] + 1;
    // Stays {0, 0} when the span's indices are not consecutive.
    IndexRange wordRange{0, 0};
    std::optional<IndexRange> byteRange;
    if (consecutive) {
        wordRange = IndexRange{indices.front(), indices.back() + 1};
        const auto& ranges = collector->baseWordUTF8Ranges;
        bool allPresent = indices.front() >= 0 && indices.back() < static_cast<int64_t>(ranges.size());
        for (int64_t i = indices.front(); allPresent && i <= indices.back(); ++i)
            allPresent = ranges[static_cast<size_t>(i)].has_value();
        // A byte range into the base text is kept only when every word has one and the covered
        // text normalizes to the same thing as the original phrase.
        if (allPresent) {
            const IndexRange range{ranges[static_cast<size_t>(indices.front())]->lowerBound,
                                   ranges[static_cast<size_t>(indices.back())]->upperBound};
            const auto text = substring(collector->baseText, range);
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase))
                byteRange = range;
        }
    }
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    // This outcome is provisional. After arbitration, reconcileLegacyOutcomes turns a passed
    // candidate into applied or superseded.
    const auto outcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                         : result.shouldReplace         ? LegacyApplicationOutcome::applied
                                                        : LegacyApplicationOutcome::rejectedByComparison;
    const bool missingScores =
        !result.rawVocabularyCTCScore || !result.rawOriginalCTCScore || !result.effectiveBoost;
    std::string reason =
        missingScores ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed)
                      : result.reason;
    collector->candidates.push_back(CandidateEvidence{
        id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm, candidate.matchedAlias,
        candidate.similarity, result.rawVocabularyCTCScore, result.rawOriginalCTCScore, result.effectiveBoost,
        wordRange, candidate.tokenRange, byteRange, finiteTime(candidate.spanStartTime),
        finiteTime(candidate.spanEndTime), passed, outcome, std::move(reason)});
    return id;
}

// Greedily accepts replacements in priority order. A replacement is dropped if any of its word
// indices is already taken.
std::vector<VocabularyRescorer::PendingReplacement> VocabularyRescorer::arbitratePendingReplacements(
    std::vector<PendingReplacement> pending, const std::set<int64_t>& occupiedIndices) {
    auto bucket = [](float similarity) {
        // Similarity buckets of 0.05: 0.87 scales to 17.4 and lands in 17, 0.88 scales to 17.6 and
        // lands in 18. Within one bucket a shorter span wins, and then the exact similarity
        // decides.
        const float scaled = similarity / 0.05F;
        // A value that cannot be bucketed sorts last.
        if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18F) return INT64_MIN;
        return static_cast<int64_t>(std::round(scaled));
    };
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const PendingReplacement& a, const PendingReplacement& b) {
                         const int64_t bucketA = bucket(a.similarity);
                         const int64_t bucketB = bucket(b.similarity);
                         if (bucketA != bucketB) return bucketA > bucketB;
                         if (a.candidate.spanLength != b.candidate.spanLength)
                             return a.candidate.spanLength < b.candidate.spanLength;
                         return a.similarity > b.similarity;
                     });
    // Starts from the indices the caller already holds; the passes pass an empty set.
    std::set<int64_t> occupied = occupiedIndices;
    std::vector<PendingReplacement> accepted;
    for (auto& replacement : pending) {
        const auto& indices = replacement.candidate.spanIndices;
        if (std::any_of(indices.begin(), indices.end(), [&](int64_t i) { return occupied.contains(i); }))
            continue;
        occupied.insert(indices.begin(), indices.end());
        accepted.push_back(std::move(replacement));
    }
    return accepted;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) {
    // Only accepted replacements are applied, and each word index is claimed at most once.
    const auto accepted = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int64_t> applied;
    for (const auto& replacement : accepted) {
        const auto& indices = replacement.candidate.spanIndices;
        for (size_t i = 0; i < indices.size(); ++i) {
            const auto index = static_cast<size_t>(indices[i]);
            // The first word of a span takes the replacement and the rest are emptied, so a
            // multi-word span collapses into one word.
            if (index < modifiedWords.size())
                modifiedWords[index].word = i == 0 ? replacement.result.replacement : "";
            replacedIndices.insert(indices[i]);
        }
        replacements.push_back(
            RescoringResult{replacement.candidate.originalPhrase, replacement.result.originalScore,
                            replacement.result.replacement, replacement.result.boostedVocabScore, true,
                            replacement.result.reason});
        if (replacement.candidateID) applied.insert(*replacement.candidateID);
    }
    // With evidence being collected, passed candidates not applied here are marked superseded.
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);
    // The text is always rebuilt from the word list with single spaces and emptied words skipped,
    // even when no replacement applies.
    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    return RescoreOutput{std::move(text), replacements, !replacements.empty(), {}};
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int64_t>& appliedCandidateIDs) {
    // Only candidates that passed the comparison are updated; others keep their recorded outcome.
    for (auto& candidate : candidates)
        if (candidate.comparisonPassed)
            candidate.legacyOutcome = appliedCandidateIDs.contains(candidate.candidateID)
                                          ? LegacyApplicationOutcome::applied
                                          : LegacyApplicationOutcome::supersededByOverlap;
}

// MARK: Entries

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    // With a BK-tree the word-centric pass runs, otherwise the term-centric pass; neither records
    // evidence.
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity, nullptr, nullptr);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw,
                                                marginSeconds, minSimilarity, nullptr, nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    // Aligning each word to its UTF-8 range in the transcript lets evidence carry byte ranges.
    collector.baseText = transcript;
    for (const auto& word : words)
        collector.baseWords.push_back(word.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    // The rescoring output is discarded; only the collected evidence is returned, next to the
    // unchanged transcript.
    if (useBKTree)
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector, nullptr);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector, nullptr);
    return CandidateEvidenceOutput{transcript, collector.baseWords, collector.candidates};
}

bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    if (vocabulary.terms.empty() || tokenTimings.empty()) return false;
    // When spotter rescue could run, candidates are assumed without checking, because rescue needs
    // log-probabilities a dry run lacks.
    if (config.spotterRescueEnabled &&
        static_cast<int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold &&
        !useBKTree)
        return true;
    const auto words = buildWordTimings(tokenTimings);
    bool found = false;
    const LogProbs none;
    // A dry run with no log-probabilities and zero times: the pass stops at the first candidate
    // before any CTC scoring, so the zero frame duration is never divided by.
    if (useBKTree)
        rescoreWithConstrainedCTCWordCentric(transcript, words, none, 0, 0, 0, minSimilarity, nullptr,
                                             &found);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, none, 0, 0, 0, minSimilarity, nullptr,
                                             &found);
    return found;
}

}  // namespace tessaphone
