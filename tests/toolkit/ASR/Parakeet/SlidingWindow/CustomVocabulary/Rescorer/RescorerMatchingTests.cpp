// The rescorer's configuration, word timings, candidate matching and CTC comparison of one candidate.

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace tessaphone {
namespace {

using Range = VocabularyRescorer::IndexRange;
using WordTiming = VocabularyRescorer::WordTiming;

// With the 3.0 base, the default config keeps the boost at 3.0 for 1 and 3 tokens and raises it to
// 3.9 at 6 and 4.8 at 12. A taper pivot of 4 scales short spans down, to 0.1875 at 0 tokens and
// 0.75 at 2. Turning adaptive thresholds off leaves 3.0 even at 12 tokens.
TEST(RescorerConfigTest, AdaptiveBoost) {
    const VocabularyRescorer::Config defaults;
    VocabularyRescorer::Config tapered;
    tapered.shortTermCbwTaperPivot = 4;
    VocabularyRescorer::Config fixed;
    fixed.useAdaptiveThresholds = false;
    const std::vector<std::tuple<VocabularyRescorer::Config, int64_t, float>> cases = {
        {defaults, 1, 3.0F}, {defaults, 3, 3.0F},   {defaults, 6, 3.9F},    {defaults, 12, 4.8F},
        {tapered, 2, 0.75F}, {tapered, 0, 0.1875F}, {tapered, 4, 3.37353F}, {fixed, 12, 3.0F},
    };
    // The message prints the token count and the pivot, so a failing row can be told apart from
    // the others that share its config.
    for (const auto& [config, tokens, expected] : cases)
        EXPECT_NEAR(config.adaptiveCbw(3.0F, tokens), expected, 1e-4)
            << tokens << " " << config.shortTermCbwTaperPivot;
}

// Origins and outcomes parse only from their exact raw spelling, case included, and each rawValue
// parses back to the value it came from.
TEST(RescorerConfigTest, RawValuesAreExact) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    EXPECT_EQ(VocabularyRescorer::candidateOrigin("spotterRescue"), Origin::spotterRescue);
    EXPECT_EQ(VocabularyRescorer::candidateOrigin("SpotterRescue"), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::candidateOrigin("spotterrescue"), std::nullopt);
    // Round trip: rawValue followed by candidateOrigin must give back the same origin for each
    // listed case.
    for (const auto origin :
         {Origin::wordCentric, Origin::termCentricSingleWord, Origin::termCentricMultiWord})
        EXPECT_EQ(VocabularyRescorer::candidateOrigin(VocabularyRescorer::rawValue(origin)), origin);
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    for (const auto outcome : {Outcome::applied, Outcome::rejectedByComparison, Outcome::unavailableEvidence,
                               Outcome::supersededByOverlap})
        EXPECT_EQ(VocabularyRescorer::legacyApplicationOutcome(VocabularyRescorer::rawValue(outcome)),
                  outcome);
    EXPECT_EQ(VocabularyRescorer::legacyApplicationOutcome("Applied"), std::nullopt);
}

// Builds one timing per text: token i starts at 0.1 * i and ends 0.08 s later. Token 2 therefore
// spans 0.2 to 0.28, and neighbouring tokens are 0.02 s apart.
std::vector<TokenTiming> tokens(const std::vector<std::string>& texts) {
    std::vector<TokenTiming> timings;
    for (size_t i = 0; i < texts.size(); ++i) {
        TokenTiming timing;
        timing.token = texts[i];
        timing.startTime = 0.1 * static_cast<double>(i);
        timing.endTime = timing.startTime + 0.08;
        timings.push_back(timing);
    }
    return timings;
}

// In these cases a token that begins with m, or with a space, opens a new word, and the first
// token opens one regardless of its prefix.
TEST(RescorerWordTimingsTest, GroupsTokensIntoWords) {
    const std::string m = "\xE2\x96\x81";
    struct Case {
        std::vector<std::string> tokens;
        std::vector<WordTiming> words;
    };
    // A "<blank>" inside a word keeps the word whole (0.0 to 0.28 s) but leaves it with no token
    // range. A "<pad>" between words is dropped, so "world" starts at token 3 (0.3 s). A bare m, a
    // whitespace-only token or an empty token adds no text, time or index to any word. No tokens
    // give no words.
    const std::vector<Case> cases = {
        {{m + "hel", "lo", m + "wor", "ld"},
         {{"hello", 0.0, 0.18, Range{0, 2}}, {"world", 0.2, 0.38, Range{2, 4}}}},
        {{m + "hel", "<blank>", "lo"}, {{"hello", 0.0, 0.28, std::nullopt}}},
        {{m + "hel", "lo", "<pad>", m + "wor", "ld"},
         {{"hello", 0.0, 0.18, Range{0, 2}}, {"world", 0.3, 0.48, Range{3, 5}}}},
        {{"hel", "lo", " world"}, {{"hello", 0.0, 0.18, Range{0, 2}}, {"world", 0.2, 0.28, Range{2, 3}}}},
        {{m, "go", m + "on"}, {{"go", 0.1, 0.18, Range{1, 2}}, {"on", 0.2, 0.28, Range{2, 3}}}},
        {{" ", "  ", m + "x"}, {{"x", 0.2, 0.28, Range{2, 3}}}},
        {{m + "a", ""}, {{"a", 0.0, 0.08, Range{0, 1}}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto words = VocabularyRescorer::buildWordTimings(tokens(c.tokens));
        // ASSERT rather than EXPECT, so the index loop below never reads past the shorter vector.
        ASSERT_EQ(words.size(), c.words.size()) << ::testing::PrintToString(c.tokens);
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].word, c.words[i].word);
            EXPECT_NEAR(words[i].startTime, c.words[i].startTime, 1e-9) << words[i].word;
            EXPECT_NEAR(words[i].endTime, c.words[i].endTime, 1e-9) << words[i].word;
            EXPECT_EQ(words[i].tokenRange, c.words[i].tokenRange) << words[i].word;
        }
    }
}

// The tree is built from the rescorer's own term list, since terms has already been moved into it;
// without withTree, useBKTree keeps its default.
VocabularyRescorer rescorerOf(std::vector<CustomVocabularyTerm> terms, bool withTree) {
    VocabularyRescorer rescorer;
    rescorer.vocabulary.terms = std::move(terms);
    if (withTree) {
        rescorer.useBKTree = true;
        rescorer.bkTree = BKTree(rescorer.vocabulary.terms);
    }
    return rescorer;
}

// Each match becomes "text/similarity/spanLength " with the similarity at three decimals and a
// trailing space, so an empty result is "" and every expected string ends in a space.
std::string describe(const std::vector<VocabularyRescorer::CandidateMatch>& matches) {
    std::string text;
    for (const auto& match : matches) {
        char similarity[16];
        std::snprintf(similarity, sizeof similarity, "%.3f", static_cast<double>(match.similarity));
        text += match.term.text + "/" + similarity + "/" + std::to_string(match.spanLength) + " ";
    }
    return text;
}

// Matches come back ordered by falling similarity. The tree can add matches the scan lacks, and
// each row pins both lists exactly.
TEST(CandidateMatchingTest, SpansAndThresholdsByScanAndByTree) {
    const std::vector<CustomVocabularyTerm> terms = {
        CustomVocabularyTerm("Kubernetes"),
        CustomVocabularyTerm("New York"),
        CustomVocabularyTerm("Postgres", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9F),
        CustomVocabularyTerm("?!"),
        CustomVocabularyTerm("abcdef"),
    };
    struct Case {
        std::string word;
        std::vector<std::string> adjacent;
        float minSimilarity;
        std::string byScan;
        std::string byTree;  ///< the tree also tries run-together pairs and spaced phrases against every term
    };
    // "postgress" scores 0.889, above the 0.5 floor but below the term's own 0.9, so it gets
    // nothing. "ab" with "cd" and "ef" spells "abcdef" across three words for 1.000, while two
    // words give only 0.544. At 0.3 the tree returns just its 0.571 span of 3 and none of the
    // scan's shorter spans.
    const std::vector<Case> cases = {
        {"", {"kubernetes"}, 0.1F, "", ""},
        {"kubernetes", {}, 0.55F, "Kubernetes/1.000/1 ", "Kubernetes/1.000/1 "},
        {"cube", {"netes"}, 0.55F, "Kubernetes/0.759/2 ", "Kubernetes/0.800/2 Kubernetes/0.759/2 "},
        {"new", {"york"}, 0.55F, "New York/1.000/2 ", "New York/1.000/2 New York/0.818/2 "},
        {"new", {}, 0.55F, "", ""},       // a two-word term is never compared with one word
        {"postgress", {}, 0.5F, "", ""},  // the term's own 0.9 holds (similarity 0.889)
        {"postgres", {}, 0.5F, "Postgres/1.000/1 ", "Postgres/1.000/1 "},
        {"ab",
         {"cd", "ef"},
         0.5F,
         "abcdef/1.000/3 abcdef/0.544/2 ",
         "abcdef/1.000/3 abcdef/0.750/3 abcdef/0.544/2 "},
        {"ab",
         {"c", "de"},
         0.3F,
         "abcdef/0.354/2 abcdef/0.333/1 ",
         "abcdef/0.571/3 "},  // "abcde" is too short for a span of 3
        {"x", {}, 0.1F, "", ""},
    };
    // The same rows run once by scan and once by tree, and the expected string is picked by which
    // path is active.
    for (const bool withTree : {false, true}) {
        const auto rescorer = rescorerOf(terms, withTree);
        for (const auto& c : cases)
            EXPECT_EQ(describe(rescorer.findCandidateTermsForWord(c.word, c.adjacent, c.minSimilarity)),
                      withTree ? c.byTree : c.byScan)
                << c.word << (withTree ? " (tree)" : " (scan)");
    }
}

// At the 0.800 tie, abxde over two words is listed before abcde over one, so span length breaks
// ties of similarity.
TEST(CandidateMatchingTest, EqualSimilaritiesPutTheLongerSpanFirst) {
    // "abcd" is 0.8 similar to "abcde" alone, and "ab" + "cde" run together spells it (0.8 x 1).
    const auto rescorer = rescorerOf({CustomVocabularyTerm("abcde"), CustomVocabularyTerm("abxde")}, false);
    const auto matches = rescorer.findCandidateTermsForWord("abcd", {"e"}, 0.5F);
    // At least two matches are needed for the ordering check to mean anything.
    ASSERT_GE(matches.size(), 2U);
    EXPECT_EQ(describe(matches), "abcde/1.000/2 abxde/0.800/2 abcde/0.800/1 abxde/0.600/1 ");
}

// MARK: CTC comparison

const testing::ToneAlphabet& alphabet() {
    // A function-local static, built on the first call and shared by every test in this file.
    static const testing::ToneAlphabet instance =
        testing::ToneAlphabet::ofWords({"kubernetes", "cabernet", "helm"});
    return instance;
}
// Column indices into each log-probability row: column 0 is "kubernetes", column 1 "cabernet" and
// column 3 the blank, matching the row built in logProbsWithTermAt.
constexpr int64_t kKubernetes = 0;
constexpr int64_t kCabernet = 1;
constexpr int64_t kBlank = 3;

/// A rescorer with the tone tokenizer and a spotter that only lends its blank id.
VocabularyRescorer toneRescorer() {
    // The directory and the written flag are statics, so the comma expression writes the tokenizer
    // file once per process before the first load; later calls only load it again.
    static const testing::TemporaryDirectory folder;
    static const bool written =
        (testing::writeToneTokenizer(folder.path() / "tokenizer.json", alphabet()), true);
    (void)written;
    VocabularyRescorer rescorer;
    // The spotter gets empty models and serves only to supply the blank id.
    rescorer.spotter = std::make_shared<CtcKeywordSpotter>(CtcModels{}, kBlank);
    rescorer.ctcTokenizer = CtcTokenizer::load(folder.path());
    return rescorer;
}

/// Frames where the blank is certain, "kubernetes" nearly impossible and "cabernet" unlikely, except at
/// `kubernetesFrame`, where "kubernetes" is certain.
VocabularyRescorer::LogProbs logProbsWithTermAt(int64_t frames, int64_t kubernetesFrame) {
    // Every frame gets the same row: column 0 at -30, column 1 at -5, column 2 at -30 and the
    // blank at 0.
    VocabularyRescorer::LogProbs logProbs(static_cast<size_t>(frames),
                                          std::vector<float>{-30.0F, -5.0F, -30.0F, 0.0F});
    // A negative or out-of-range frame leaves every frame without the term, which the tests use as
    // the case with no evidence.
    if (kubernetesFrame >= 0 && kubernetesFrame < frames)
        logProbs[static_cast<size_t>(kubernetesFrame)][kKubernetes] = 0;
    return logProbs;
}

// A one-word term-centric candidate that proposes token kKubernetes over the given time span, with
// similarity 0.6 and the original phrase defaulting to "Cabernet".
VocabularyRescorer::CTCMatchCandidate candidate(double start, double end, std::string original = "Cabernet") {
    VocabularyRescorer::CTCMatchCandidate c;
    c.origin = VocabularyRescorer::CandidateOrigin::termCentricSingleWord;
    c.originalPhrase = std::move(original);
    c.vocabTerm = "kubernetes";
    c.vocabTokens = {kKubernetes};
    c.similarity = 0.6F;
    c.spanLength = 1;
    c.spanIndices = {0};
    c.spanStartTime = start;
    c.spanEndTime = end;
    return c;
}

// The boost is zero, so a replacement happens only when the term frame falls inside the window.
// Inside, "kubernetes" scores 0 against the original's -5; outside, it scores only -30. Frames 12
// and 44 test each edge from just outside.
TEST(CtcMatchEvaluationTest, WindowCoversTheSpanAndTheMargin) {
    const auto rescorer = toneRescorer();
    // 1.00 s to 1.30 s at 0.04 s per frame with a 0.5 s margin: frames 13 ..< 44.
    for (const auto& [frame, replaces] :
         std::vector<std::pair<int64_t, bool>>{{12, false}, {13, true}, {43, true}, {44, false}}) {
        const auto result =
            rescorer.evaluateCTCMatch(candidate(1.0, 1.3), logProbsWithTermAt(80, frame), 0.04, 0.0F, 0.5);
        EXPECT_EQ(result.shouldReplace, replaces) << frame << " " << result.reason;
        // The comparison runs whether or not the term is found.
        EXPECT_TRUE(result.comparisonWasPerformed);
    }
    // At the start of the audio the window is clamped to frame 0.
    EXPECT_TRUE(rescorer.evaluateCTCMatch(candidate(0.1, 0.2), logProbsWithTermAt(80, 0), 0.04, 0.0F, 0.5)
                    .shouldReplace);
}

TEST(CtcMatchEvaluationTest, DecisionScoresAndReason) {
    const auto rescorer = toneRescorer();
    // With the term at frame 30, the raw vocabulary score is 0 and the original's is -5. Adding
    // the 4.5 boost gives 4.50 > -5.00, so the candidate replaces.
    const auto replaced =
        rescorer.evaluateCTCMatch(candidate(1.0, 1.3), logProbsWithTermAt(80, 30), 0.04, 4.5F, 0.5);
    EXPECT_TRUE(replaced.shouldReplace);
    // The candidate's vocabTerm is lowercase and its original is "Cabernet", yet the replacement
    // comes back as "Kubernetes". The kept case below, with a lowercase original, reports
    // "kubernetes".
    EXPECT_EQ(replaced.replacement, "Kubernetes");
    ASSERT_TRUE(replaced.rawVocabularyCTCScore && replaced.rawOriginalCTCScore && replaced.effectiveBoost);
    EXPECT_FLOAT_EQ(*replaced.effectiveBoost, 4.5F);
    EXPECT_NEAR(*replaced.rawVocabularyCTCScore, 0.0F, 1e-4);
    EXPECT_NEAR(*replaced.rawOriginalCTCScore, -5.0F, 1e-4);
    EXPECT_FLOAT_EQ(replaced.boostedVocabScore, *replaced.rawVocabularyCTCScore + 4.5F);
    EXPECT_EQ(replaced.reason, "CTC-vs-CTC: 'kubernetes'=4.50 > 'Cabernet'=-5.00");

    // The term only where the span is not: the boost does not lift -30 past -5.
    auto twoWords = candidate(1.0, 1.3, "cabernet cabernet");
    // A span of two words switches the reason to its multi-word form.
    twoWords.spanLength = 2;
    // With no term frame, -30 + 4.5 = -25.50, which does not exceed the original's -5.00, so the
    // words stay.
    const auto kept = rescorer.evaluateCTCMatch(twoWords, logProbsWithTermAt(80, -1), 0.04, 4.5F, 0.5);
    EXPECT_FALSE(kept.shouldReplace);
    EXPECT_EQ(kept.replacement, "kubernetes");
    EXPECT_EQ(kept.reason, "CTC-vs-CTC (multi-word): 'kubernetes'=-25.50 <= 'cabernet cabernet'=-5.00");
}

TEST(CtcMatchEvaluationTest, MissingEvidenceIsNoMatch) {
    const auto rescorer = toneRescorer();
    const auto logProbs = logProbsWithTermAt(80, 30);
    // A window past the end of the matrix: both sides -infinity, compared all the same.
    const auto past = rescorer.evaluateCTCMatch(candidate(100.0, 100.3), logProbs, 0.04, 4.5F, 0.5);
    EXPECT_FALSE(past.shouldReplace);
    EXPECT_TRUE(past.comparisonWasPerformed);
    // A -infinity score comes back as an empty optional rather than as a number.
    EXPECT_FALSE(past.rawVocabularyCTCScore || past.rawOriginalCTCScore);
    EXPECT_TRUE(past.effectiveBoost.has_value());

    // Frame durations and times that give no frame index.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [duration, start, end] :
         std::vector<std::tuple<double, double, double>>{{0.0, 1.0, 1.3},
                                                         {-0.04, 1.0, 1.3},
                                                         {nan, 1.0, 1.3},
                                                         {0.04, nan, 1.3},
                                                         {0.04, 1.0, inf},
                                                         {0.04, -inf, 1.3},
                                                         {1e-300, 1.0, 1.3}}) {
        const auto result = rescorer.evaluateCTCMatch(candidate(start, end), logProbs, duration, 4.5F, 0.5);
        EXPECT_FALSE(result.shouldReplace) << duration << " " << start << " " << end;
        EXPECT_FALSE(result.rawVocabularyCTCScore || result.rawOriginalCTCScore) << duration;
    }

    // No tokenizer: nothing compared.
    auto bare = rescorer;
    bare.ctcTokenizer.reset();
    const auto untokenized = bare.evaluateCTCMatch(candidate(1.0, 1.3), logProbs, 0.04, 4.5F, 0.5);
    EXPECT_FALSE(untokenized.shouldReplace || untokenized.comparisonWasPerformed);
    EXPECT_EQ(untokenized.reason, "No tokenizer available");
    EXPECT_FALSE(untokenized.effectiveBoost.has_value());
    // Unlike the past-the-end case, the raw vocabulary score is still set here while the boost is
    // not.
    EXPECT_TRUE(untokenized.rawVocabularyCTCScore.has_value());
}

TEST(CtcMatchEvaluationTest, WildcardsDoNotCountInTheScore) {
    auto rescorer = toneRescorer();
    auto c = candidate(1.0, 1.3);
    // A -1 sits between two term tokens, and the term is made certain at frames 30 and 32 so that
    // both real tokens can score 0.
    c.vocabTokens = {kKubernetes, -1, kKubernetes};
    auto logProbs = logProbsWithTermAt(80, 30);
    logProbs[32][kKubernetes] = 0;
    const auto result = rescorer.evaluateCTCMatch(c, logProbs, 0.04, 0.0F, 0.5);
    ASSERT_TRUE(result.rawVocabularyCTCScore.has_value());
    // A raw score of 0 shows that the -1 slot added no log-probability of its own.
    EXPECT_NEAR(*result.rawVocabularyCTCScore, 0.0F, 1e-4);
    (void)kCabernet;
}

}  // namespace
}  // namespace tessaphone
