// The rescoring passes, the spotter rescue, arbitration and evidence, on hand-made log-probabilities with
// the tone tokenizer.

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace tessaphone {
namespace {

using R = VocabularyRescorer;
using Range = R::IndexRange;
using Outcome = R::LegacyApplicationOutcome;
using Origin = R::CandidateOrigin;

// The same three-word alphabet as the matching tests, built once per process on the first call.
const testing::ToneAlphabet& alphabet() {
    static const testing::ToneAlphabet instance =
        testing::ToneAlphabet::ofWords({"kubernetes", "cabernet", "helm"});
    return instance;
}
// kKubernetes indexes column 0 and kBlank column 3 of each log-probability row; kFrame is 0.04 s
// per frame, so 1 s is 25 frames.
constexpr int64_t kKubernetes = 0;
constexpr int64_t kBlank = 3;
constexpr double kFrame = 0.04;

// Every term made here spells the same single token kKubernetes, whatever its text, unless ids are
// given; passing {} gives CTC ids that are present but empty.
CustomVocabularyTerm term(const std::string& text, std::vector<int64_t> ids = {kKubernetes}) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// The tokenizer file is written once per process into a static directory. Each call then builds a
// fresh rescorer through R::create, with a spotter of empty models that carries only the blank id.
R rescorerWith(std::vector<CustomVocabularyTerm> terms, R::Config config = {}) {
    static const testing::TemporaryDirectory folder;
    static const bool written =
        (testing::writeToneTokenizer(folder.path() / "tokenizer.json", alphabet()), true);
    (void)written;
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    return R::create(std::make_shared<CtcKeywordSpotter>(CtcModels{}, kBlank), vocabulary, config,
                     folder.path());
}

/// The blank is certain, "kubernetes" nearly impossible and "cabernet" unlikely, except at `termFrame`,
/// where "kubernetes" is certain.
R::LogProbs logProbsWithTermAt(int64_t frames, int64_t termFrame) {
    // Every frame gets column 0 at -30, column 1 at -5, column 2 at -30 and the blank at 0.
    R::LogProbs logProbs(static_cast<size_t>(frames), std::vector<float>{-30.0F, -5.0F, -30.0F, 0.0F});
    // Only negative frames are skipped, so a non-negative termFrame must be below frames.
    if (termFrame >= 0) logProbs[static_cast<size_t>(termFrame)][kKubernetes] = 0;
    return logProbs;
}

/// One token per word, each word 0.3 s long, starting every 0.4 s.
std::vector<TokenTiming> tokensOf(const std::vector<std::string>& words) {
    std::vector<TokenTiming> tokens;
    for (size_t i = 0; i < words.size(); ++i) {
        TokenTiming token;
        // Each token carries the same prefix as m in the matching tests, where it opened a word;
        // word 2 spans 0.8 to 1.1 s.
        token.token = "\xE2\x96\x81" + words[i];
        token.startTime = 0.4 * static_cast<double>(i);
        token.endTime = token.startTime + 0.3;
        tokens.push_back(token);
    }
    return tokens;
}

// After the frame length come the 4.5 boost, the 0.5 s margin and the 0.5 similarity threshold of
// the text pass.
TEST(RescoringPassTest, TermCentricPassReplacesTheWordTheAudioSupports) {
    const auto rescorer = rescorerWith({term("Kubernetes")});
    const auto tokens = tokensOf({"please,", "cabernet", "now"});
    // "cabernet" lies at 0.4-0.7 s: frames 10 to 17.
    const auto replaced = rescorer.ctcTokenRescore("please,  cabernet now", tokens,
                                                   logProbsWithTermAt(40, 14), kFrame, 4.5F, 0.5, 0.5F);
    // The input's double space collapses and "please," keeps its comma, since the text is rebuilt
    // from the words.
    EXPECT_EQ(replaced.text, "please, Kubernetes now");
    ASSERT_EQ(replaced.replacements.size(), 1U);
    EXPECT_EQ(replaced.replacements[0].originalWord, "cabernet");
    EXPECT_EQ(replaced.replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(replaced.wasModified);
    // detectedTerms stays empty even though a term was applied.
    EXPECT_TRUE(replaced.detectedTerms.empty());

    // Without the term in the audio the words stay, though the text is rebuilt with single spaces.
    const auto kept = rescorer.ctcTokenRescore("please,  cabernet now", tokens, logProbsWithTermAt(40, -1),
                                               kFrame, 4.5F, 0.5, 0.5F);
    EXPECT_EQ(kept.text, "please, cabernet now");
    EXPECT_FALSE(kept.wasModified);

    // No tokens or no frames: the transcript as given.
    EXPECT_EQ(rescorer.ctcTokenRescore("a  b", {}, logProbsWithTermAt(40, 14), kFrame, 4.5F, 0.5, 0.5F).text,
              "a  b");
    // The double space survives here, unlike in the rebuilt text above, because nothing is
    // rebuilt.
    EXPECT_EQ(rescorer.ctcTokenRescore("a  b", tokens, {}, kFrame, 4.5F, 0.5, 0.5F).text, "a  b");
}

TEST(RescoringPassTest, EvidenceOfEveryComparedCandidate) {
    const auto rescorer = rescorerWith({term("Kubernetes")});
    const auto tokens = tokensOf({"please,", "cabernet", "now"});
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(
        "please, cabernet now", tokens, logProbsWithTermAt(40, 14), kFrame, 4.5F, 0.5, 0.5F);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"please,", "cabernet", "now"}));
    // The text pass proposes "cabernet"; the spotter finds the term over the same word and proposes it again.
    ASSERT_EQ(evidence.candidates.size(), 2U);
    const auto& text = evidence.candidates[0];
    EXPECT_EQ(text.origin, Origin::termCentricSingleWord);
    EXPECT_EQ(text.basePhrase, "cabernet");
    EXPECT_EQ(text.canonicalTerm, "Kubernetes");
    EXPECT_EQ(text.wordRange, (Range{1, 2}));
    // With one token per word, the token range equals the word range.
    EXPECT_EQ(text.tokenRange, (Range{1, 2}));
    // Byte range 8 to 16: "please, " takes 8 bytes and "cabernet" the next 8.
    EXPECT_EQ(text.baseTextUTF8Range, (Range{8, 16}));
    EXPECT_TRUE(text.comparisonPassed);
    EXPECT_EQ(text.legacyOutcome, Outcome::applied);
    const auto& rescue = evidence.candidates[1];
    // The spotter's proposal for the same word gets the next ID, 1, and is marked superseded
    // because the text candidate already holds that word.
    EXPECT_EQ(rescue.origin, Origin::spotterRescue);
    EXPECT_EQ(rescue.candidateID, 1);
    EXPECT_EQ(rescue.legacyOutcome, Outcome::supersededByOverlap);

    // A rejected comparison.
    const auto rejected = rescorer.ctcTokenEvaluateCandidates(
        "please, cabernet now", tokens, logProbsWithTermAt(40, -1), kFrame, 4.5F, 0.5, 0.5F);
    // With the term absent, only the text candidate appears and the spotter proposes nothing.
    ASSERT_EQ(rejected.candidates.size(), 1U);
    EXPECT_EQ(rejected.candidates[0].legacyOutcome, Outcome::rejectedByComparison);
    EXPECT_FALSE(rejected.candidates[0].comparisonPassed);

    // Without a tokenizer nothing is compared.
    auto bare = rescorer;
    // The candidate is still listed without a tokenizer, but it is marked unavailable and carries
    // the comparison's reason.
    bare.ctcTokenizer.reset();
    const auto unavailable = bare.ctcTokenEvaluateCandidates(
        "please, cabernet now", tokens, logProbsWithTermAt(40, 14), kFrame, 4.5F, 0.5, 0.5F);
    ASSERT_FALSE(unavailable.candidates.empty());
    EXPECT_EQ(unavailable.candidates[0].legacyOutcome, Outcome::unavailableEvidence);
    EXPECT_EQ(unavailable.candidates[0].reason, "No tokenizer available");
}

// When the first flag is set, the reason becomes a passed or rejected message chosen by the second
// flag. When it is clear, "No tokenizer available" passes through unchanged while any other reason
// becomes the unavailable message.
TEST(RescoringPassTest, NonNumericReasons) {
    EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", false, false),
              "No tokenizer available");
    EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-inf <= 'b'=-inf", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("x > y", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
}

// Builds an accepted replacement labelled by its replacement text. The similarity goes on both the
// pending entry and its candidate, and the span length is the number of word indices.
R::PendingReplacement pending(float similarity, std::vector<int64_t> indices, std::string replacement) {
    R::PendingReplacement p;
    p.similarity = similarity;
    p.candidate.similarity = similarity;
    p.candidate.spanLength = static_cast<int64_t>(indices.size());
    p.candidate.spanIndices = std::move(indices);
    p.result.shouldReplace = true;
    p.result.replacement = std::move(replacement);
    return p;
}

// On the same word, 0.90 beats 0.88, and 0.90 over two words beats 0.86 over one. Yet 0.88 over
// one word beats 0.89 over two, so close similarities share a bucket and the narrower span wins.
// Full ties keep list order, disjoint spans are both accepted, and a span touching an occupied
// index is dropped.
TEST(ArbitrationTest, SimilarityBucketsThenNarrowerSpans) {
    struct Case {
        std::vector<R::PendingReplacement> pending;
        std::set<int64_t> occupied;
        std::vector<std::string> accepted;
    };
    const std::vector<Case> cases = {
        {{pending(0.88F, {1}, "B"), pending(0.90F, {1}, "A")}, {}, {"A"}},
        {{pending(0.86F, {1}, "C"), pending(0.90F, {1, 2}, "D")}, {}, {"D"}},
        {{pending(0.89F, {0, 1}, "F"), pending(0.88F, {1}, "E")}, {}, {"E"}},
        {{pending(0.9F, {1}, "G"), pending(0.9F, {1}, "H")}, {}, {"G"}},  // full tie: comparison order
        {{pending(0.9F, {1}, "I"), pending(0.6F, {2, 3}, "J")}, {}, {"I", "J"}},
        {{pending(0.9F, {1}, "K"), pending(0.6F, {2, 3}, "L")}, {3}, {"K"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> accepted;
        for (const auto& a : R::arbitratePendingReplacements(c.pending, c.occupied))
            accepted.push_back(a.result.replacement);
        // The first entry's label names the failing row.
        EXPECT_EQ(accepted, c.accepted) << c.pending[0].result.replacement;
    }
}

TEST(ArbitrationTest, FinalizeJoinsTheWordsAndDropsReplacedOnes) {
    // Each word carries its text, start time and end time.
    std::vector<R::ModifiedWord> words = {{"cube", 0, 0.3}, {"netes", 0.4, 0.7}, {"now,", 0.8, 1.0}};
    std::set<int64_t> replaced;
    std::vector<R::RescoringResult> results;
    auto p = pending(0.8F, {0, 1}, "Kubernetes");
    p.candidate.originalPhrase = "cube netes";
    p.candidateID = 0;
    R::CandidateEvidenceCollector collector;
    collector.candidates.resize(2);
    collector.candidates[0].candidateID = 0;
    collector.candidates[0].comparisonPassed = true;
    collector.candidates[1].candidateID = 1;
    collector.candidates[1].legacyOutcome = Outcome::rejectedByComparison;
    // Candidate 0 is applied, and its words 0 and 1 join the replaced set; candidate 1, already
    // rejected, keeps its outcome.
    const auto output = R::finalizeReplacements({p}, words, replaced, results, &collector);
    EXPECT_EQ(output.text, "Kubernetes now,");
    ASSERT_EQ(output.replacements.size(), 1U);
    // The reported original is the candidate's originalPhrase, "cube netes", not a single word.
    EXPECT_EQ(output.replacements[0].originalWord, "cube netes");
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(replaced, (std::set<int64_t>{0, 1}));
    EXPECT_EQ(collector.candidates[0].legacyOutcome, Outcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, Outcome::rejectedByComparison);
}

TEST(RescoringPassTest, DryRunTextRules) {
    // Eleven terms: past the spotter rescue's limit, so the dry run decides.
    std::vector<CustomVocabularyTerm> terms = {term("Kubernetes"), term("thee"), term("New York"),
                                               term("Postgres")};
    // Seven filler terms bring the count from 4 to 11.
    for (int i = 0; i < 7; ++i)
        terms.push_back(term("zzqx" + std::to_string(i)));
    const auto rescorer = rescorerWith(terms);
    struct Case {
        std::vector<std::string> words;
        bool found;
    };
    // Every term here shares the ids {kKubernetes}, so the rows differ only in their words.
    const std::vector<Case> cases = {
        {{"cabernet"}, true},      {{"kubernetes"}, false},  // already the term
        {{"the"}, false},                                    // a stopword alone is never replaced
        {{"cube", "netes"}, true},                           // a compound of two words
        {{"kub"}, false},                                    // short word against a long term needs 0.8
        {{"new", "yolk"}, true},                             // two-word window
        {{"the", "yolk"}, false},                            // a span with a stopword needs 0.85
        {{"postgres"}, false},     {{"hello"}, false},
    };
    for (const auto& c : cases) {
        // The words are joined with a trailing space, and the tokens are built from the same
        // words.
        std::string transcript;
        for (const auto& w : c.words)
            transcript += w + " ";
        EXPECT_EQ(rescorer.hasCTCRescoringCandidates(transcript, tokensOf(c.words), 0.5F), c.found)
            << transcript;
    }
    // Ten terms or fewer with the rescue enabled: always worth a look; no terms or no tokens: never.
    EXPECT_TRUE(
        rescorerWith({term("Kubernetes")}).hasCTCRescoringCandidates("hello", tokensOf({"hello"}), 0.5F));
    EXPECT_FALSE(rescorerWith({}).hasCTCRescoringCandidates("hello", tokensOf({"hello"}), 0.5F));
    EXPECT_FALSE(rescorerWith({term("Kubernetes")}).hasCTCRescoringCandidates("hello", {}, 0.5F));
    R::Config noRescue;
    noRescue.spotterRescueEnabled = false;
    // With the rescue disabled, a single term no longer makes every transcript worth a look, and
    // "hello" matches nothing.
    EXPECT_FALSE(rescorerWith({term("Kubernetes")}, noRescue)
                     .hasCTCRescoringCandidates("hello", tokensOf({"hello"}), 0.5F));
    // A term with present but empty CTC ids is never a candidate.
    EXPECT_FALSE(rescorerWith({term("Kubernetes", {})}, noRescue)
                     .hasCTCRescoringCandidates("cabernet", tokensOf({"cabernet"}), 0.5F));
}

// Overlapping or touching words are selected. When none overlaps, (1.4, 1.5) still yields c: its
// midpoint 1.05 is 0.4 from the detection's 1.45. At (1.6, 1.7) that distance is 0.6 and nothing
// is returned. Zero-length and inverted spans give nothing.
TEST(SpotterRescueTest, WordsUnderADetection) {
    std::vector<R::WordTiming> words = {
        {"a", 0.0, 0.3, {}}, {"b", 0.4, 0.8, {}}, {"c", 0.9, 1.2, {}}, {"d", 3.0, 3.2, {}}};
    using Indices = std::vector<int64_t>;
    const std::vector<std::tuple<double, double, Indices>> cases = {
        {0.5, 0.6, {1}}, {0.2, 0.95, {0, 1, 2}}, {0.8, 0.9, {1, 2}},  // touching counts
        {1.4, 1.5, {2}}, {1.6, 1.7, {}},         {1.0, 1.0, {}},     {1.1, 0.9, {}},
    };
    for (const auto& [start, end, expected] : cases)
        EXPECT_EQ(R::wordIndices(words, start, end, 0.5), expected) << start << "-" << end;
    EXPECT_TRUE(R::wordIndices({}, 0.0, 1.0, 0.5).empty());
    // Times out of order: only the first run of consecutive overlapping words.
    std::vector<R::WordTiming> shuffled = {{"a", 0.0, 0.1, {}},
                                           {"b", 1.0, 1.2, {}},
                                           {"c", 1.1, 1.3, {}},
                                           {"d", 0.0, 0.1, {}},
                                           {"e", 1.2, 1.4, {}}};
    // b and c overlap and sit next to each other; d breaks the run, so e is left out even though
    // it touches the span.
    EXPECT_EQ(R::wordIndices(shuffled, 1.0, 1.4, 0.5), (Indices{1, 2}));
    const auto nearest = R::nearestWord(words, 1.0);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(nearest->first, 2);
    // c spans 0.9 to 1.2 s with midpoint 1.05, which is 0.05 from 1.0; b's midpoint 0.6 is 0.4
    // away.
    EXPECT_NEAR(nearest->second, 0.05, 1e-9);
    EXPECT_FALSE(R::nearestWord({}, 1.0).has_value());
}

TEST(SpotterRescueTest, RescuesATermTheTextPassMissed) {
    // "cabernet" is not similar enough for the text pass at 0.7, but the spotter hears the term under it.
    auto terms = std::vector<CustomVocabularyTerm>{term("Kubernetes")};
    R::Config config;
    // The rescue's own floor is set below the text pass's 0.7, so the detection at frame 14, under
    // "cabernet", can still replace it.
    config.spotterRescueMinSimilarity = 0.3F;
    const auto rescorer = rescorerWith(terms, config);
    const auto tokens = tokensOf({"the", "cabernet", "now"});
    const auto output = rescorer.ctcTokenRescore("the cabernet now", tokens, logProbsWithTermAt(40, 14),
                                                 kFrame, 4.5F, 0.5, 0.7F);
    EXPECT_EQ(output.text, "the Kubernetes now");
    // The floor of the rescue holds.
    config.spotterRescueMinSimilarity = 0.7F;
    const auto floored =
        rescorerWith(terms, config)
            .ctcTokenRescore("the cabernet now", tokens, logProbsWithTermAt(40, 14), kFrame, 4.5F, 0.5, 0.7F);
    EXPECT_FALSE(floored.wasModified);
    // A stopword under the detection is never replaced.
    const auto stop = rescorer.ctcTokenRescore("the now", tokensOf({"the", "now"}), logProbsWithTermAt(40, 2),
                                               kFrame, 4.5F, 0.5, 0.7F);
    EXPECT_FALSE(stop.wasModified);
}

}  // namespace
}  // namespace tessaphone
