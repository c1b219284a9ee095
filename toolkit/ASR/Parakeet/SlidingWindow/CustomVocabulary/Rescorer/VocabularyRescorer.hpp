#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// True when a recognizer token begins a word: it starts with "\u2581" or a space.
bool isWordBoundary(std::string_view token);
/// The token without its leading word-boundary character; other tokens unchanged.
std::string stripWordBoundaryPrefix(std::string_view token);

/// Rescores recognized words against the custom vocabulary: words that resemble a term in writing are
/// compared with the term on the CTC log-probabilities of the same audio, and replaced where the boosted
/// term scores better. An immutable value; made by `create`.
struct VocabularyRescorer {
    /// Half-open range of indices or byte offsets.
    struct IndexRange {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;
        bool operator==(const IndexRange&) const = default;
    };

    /// One comparable form of a term or of one of its aliases.
    struct NormalizedForm {
        std::string normalized;
        int64_t wordCount = 0;
        std::optional<std::string> matchedAlias;  ///< absent for the term's own text
        bool operator==(const NormalizedForm&) const = default;
        auto operator<=>(const NormalizedForm&) const = default;
    };

    struct TermFormKey {
        std::string text;
        std::vector<std::string> aliases;
        bool operator==(const TermFormKey&) const = default;
        auto operator<=>(const TermFormKey&) const = default;
    };

    struct Config {
        bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        int64_t referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0F;
        float spotterRescueMinSimilarity = 0.0F;
        float spotterRescueMultiWordMinSimilarity = 0.0F;
        bool spotterRescueEnabled = true;

        /// The boost for a term of `tokenCount` tokens: grows past `referenceTokenCount` tokens and, with a
        /// taper pivot of 2 or more, shrinks below the pivot.
        float adaptiveCbw(float baseCbw, int64_t tokenCount) const;

        /// Built from the environment on first use, then fixed for the process.
        static const Config& defaultConfig();

        bool operator==(const Config&) const = default;
    };

    /// One transcript word as the passes see it.
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;  ///< absent when a skipped token lies inside the word
        bool operator==(const WordTiming&) const = default;
    };

    /// One word judged by the rescorer: what was recognized, the best custom
    /// term found for it, and whether the term replaces the word.
    struct RescoringResult {
        std::string originalWord = {};
        float originalScore = 0;
        std::optional<std::string> replacementWord = std::nullopt;
        std::optional<float> replacementScore = std::nullopt;
        bool shouldReplace = false;
        std::string reason = {};

        bool operator==(const RescoringResult&) const = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
        bool operator==(const RescoreOutput&) const = default;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string_view rawValue(CandidateOrigin origin);
    /// Exact, case-sensitive; nothing for any other text.
    static std::optional<CandidateOrigin> candidateOrigin(std::string_view rawValue);

    enum class LegacyApplicationOutcome {
        applied,
        rejectedByComparison,
        unavailableEvidence,
        supersededByOverlap
    };
    static std::string_view rawValue(LegacyApplicationOutcome outcome);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue);

    struct CandidateEvidence {
        int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::applied;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    /// A term that a transcript word (alone or with up to three following words) resembles.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int64_t spanLength = 1;
    };

    /// One proposed replacement of a span of transcript words by a term.
    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int64_t> vocabTokens;
        float similarity = 0;
        int64_t spanLength = 1;
        std::vector<int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    using LogProbs = std::vector<std::vector<float>>;

    /// A comparison that favoured the term, waiting for arbitration.
    struct PendingReplacement {
        std::optional<int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    /// The evidence of every compared candidate of one evaluation run.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    /// A transcript word as a pass rewrites it.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    AppLogger logger{"VocabularyRescorer"};
    std::shared_ptr<const CtcKeywordSpotter> spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;
    std::map<TermFormKey, std::vector<NormalizedForm>> normalizedTermForms;
    std::set<std::string> vocabularyNormalizedSet;
    bool useBKTree = ContextBiasingConstants::useBkTree;
    std::optional<BKTree> bkTree;
    int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
    Config config;

    /// Loads the CTC tokenizer from `ctcModelDirectory` (the default CTC folder when absent) and prepares
    /// the normalized forms of every term. Tokenizer load errors pass through.
    static VocabularyRescorer create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                     CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory);

    /// Groups recognizer tokens into words ("<blank>", "<pad>" and empty tokens skipped).
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // Text utilities.

    /// Lower case; letters, marks, numbers, apostrophes and hyphens kept; tabs, line feeds and spaces
    /// become single spaces; everything else dropped; trimmed.
    static std::string normalizeForSimilarity(std::string_view text);
    /// 1 - edit distance / longer length, on lower-cased characters; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    /// `replacement` with its first character upper-cased when `original` starts upper case and
    /// `replacement` lower case; else `replacement` unchanged.
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);
    /// Letters, numbers, technical punctuation, and characters of marks with a math or currency symbol.
    static bool isSafeLexicalBoundary(std::string_view character);
    /// The byte range `range` of `text` with quotation wrappers and trailing sentence punctuation removed;
    /// absent when nothing remains or the ends are not safe lexical boundaries.
    static std::optional<IndexRange> lexicalUTF8Range(IndexRange range, std::string_view text);
    /// Absent unless `range` lies within the text on character boundaries.
    static std::optional<std::string> substring(std::string_view text, IndexRange utf8Range);
    /// The lexical byte range of every word when the words can be placed in the text in exactly one way;
    /// all absent otherwise.
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(
        std::string_view baseText, const std::vector<std::string>& baseWords);
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    static std::map<TermFormKey, std::vector<NormalizedForm>> prepareNormalizedForms(
        const CustomVocabularyContext& vocabulary);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;

    // Candidate matching and CTC comparison.

    /// Terms that `normalizedWord`, alone or with up to three of the following words, resembles; sorted by
    /// similarity, then longer span first.
    std::vector<CandidateMatch> findCandidateTermsForWord(
        std::string_view normalizedWord, const std::vector<std::string>& adjacentNormalized,
        float minSimilarity, std::optional<float> searchFloor = std::nullopt) const;

    /// Compares the boosted term with the original words over the frames of the span widened by
    /// `marginSeconds`. A frame duration that is not positive or span times that are not finite score the
    /// candidate as no match.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;

    int64_t blankId() const;

    // Rescoring entries.

    /// Rescores the transcript: the word-centric pass when `useBKTree` is set, else the term-centric pass
    /// with the spotter rescue.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const;
    /// The same run, returning the evidence of every compared candidate instead of the text.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds,
                                                       float minSimilarity) const;
    /// Whether a rescoring could change anything, without audio.
    bool hasCTCRescoringCandidates(const std::string& transcript,
                                   const std::vector<TokenTiming>& tokenTimings, float minSimilarity) const;

    // Rescoring passes.

    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;
    /// The token indices of consecutive words whose token ranges adjoin; absent otherwise.
    static std::optional<IndexRange> tokenRange(const std::vector<int64_t>& spanIndices,
                                                const std::vector<WordTiming>& wordTimings);
    /// The similarity threshold of a one-word span after the short-word rule.
    static float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                       float currentSimilarity, float minSimilarity);
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // Spotter rescue.

    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                          double marginSeconds, const std::set<std::string>& normalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    static std::vector<int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                            double end, double fallbackRadius);
    static std::optional<std::pair<int64_t, double>> nearestWord(const std::vector<WordTiming>& wordTimings,
                                                                 double center);

    // Arbitration and evidence.

    static std::optional<int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                          const CTCMatchResult& result,
                                                          CandidateEvidenceCollector* candidateEvidence);
    static std::string nonNumericComparisonReason(std::string_view legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    /// The accepted replacements, in acceptance order.
    static std::vector<PendingReplacement> arbitratePendingReplacements(
        std::vector<PendingReplacement> pending, const std::set<int64_t>& occupiedIndices);
    static RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                              std::vector<ModifiedWord>& modifiedWords,
                                              std::set<int64_t>& replacedIndices,
                                              std::vector<RescoringResult>& replacements,
                                              CandidateEvidenceCollector* candidateEvidence);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<int64_t>& appliedCandidateIDs);
};

/// JSON object keyed by the field names, in field order. "replacementWord" and
/// "replacementScore" are written only when present and may be missing or
/// null on reading; the other keys are required. Non-finite scores are
/// written as null and read back as 0 (optional ones as absent).
void to_json(nlohmann::ordered_json& json, const VocabularyRescorer::RescoringResult& result);
void to_json(nlohmann::json& json, const VocabularyRescorer::RescoringResult& result);
void from_json(const nlohmann::json& json, VocabularyRescorer::RescoringResult& result);
void from_json(const nlohmann::ordered_json& json, VocabularyRescorer::RescoringResult& result);

}  // namespace tessaphone
