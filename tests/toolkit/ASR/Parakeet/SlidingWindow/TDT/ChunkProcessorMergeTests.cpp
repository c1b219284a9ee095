/*
 * Tests how ChunkProcessor merges the decoded token streams of two overlapping chunks, and the
 * helpers that feed the merge. The helpers build splice-safe id sets and case-variant canonical
 * ids, collapse duplicated seam words and make timestamps monotonic. The MergeChunks table drives
 * mergeChunks with left and right streams whose confidence and duration show which side each value
 * came from. A row can add the splice-safe set built from a shared word-piece vocabulary, a seam
 * window pair and its own overlap length. The other tests call the static builders directly and
 * pass their results into mergeChunks or check them alone.
 */
#include <gtest/gtest.h>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace tessaphone {
namespace {

using Tokens = std::vector<DecodedToken>;
using Seam = ChunkProcessor::SeamWindows;

// Left tokens carry confidence 0.9 and duration 1, right tokens 0.8 and 2, so
// the expected streams show which side each value came from.
DecodedToken L(int64_t id, int64_t frame) {
    // Fields in order: id, frame, confidence, duration.
    return {id, frame, 0.9f, 1};
}
DecodedToken R(int64_t id, int64_t frame) {
    return {id, frame, 0.8f, 2};
}
/// A matched token: the left id and confidence with the right timing.
DecodedToken LR(int64_t id, int64_t frame) {
    return {id, frame, 0.9f, 2};
}

// Renders each token as "(id@frame dN)". Confidence is left out, so two streams that differ only
// in confidence print the same.
std::string describe(const Tokens& tokens) {
    std::string text;
    for (const DecodedToken& t : tokens) {
        text += "(" + std::to_string(t.token) + "@" + std::to_string(t.timestamp) + " d" +
                std::to_string(t.duration) + ") ";
    }
    return text;
}

// Word pieces used by the splice-safe cases.
const ChunkProcessor::Vocabulary& vocabulary() {
    // Pieces starting with "▁" begin a word, while "phant", "s", "ing", "b", "ph" and "an"
    // continue the word before them. This is what the splice-safe rows test against.
    static const ChunkProcessor::Vocabulary pieces = {
        {1, "▁the"}, {2, "▁cat"},  {3, "▁sat"},  {4, "▁on"}, {10, "▁ele"}, {11, "phant"},
        {12, "s"},   {13, "▁big"}, {20, "ing"},  {30, "▁a"}, {31, "b"},    {32, "▁c"},
        {40, "ph"},  {41, "an"},   {50, "▁dog"}, {51, ","},
    };
    return pieces;
}

// seam holds two frame ranges, one for each chunk's window. overlapSeconds defaults to 2.0, and
// only the half-overlap rows set 4.0.
struct MergeCase {
    const char* name;
    Tokens left;
    Tokens right;
    bool spliceSafe = false;
    std::optional<Seam> seam;
    Tokens expected;
    double overlapSeconds = 2.0;
};

TEST(ChunkProcessorMergeTest, MergeChunks) {
    const Tokens exampleLeft = {L(10, 100), L(11, 110), L(12, 120), L(13, 130), L(14, 140)};
    const Tokens exampleRight = {R(12, 121), R(13, 131), R(14, 141), R(15, 150), R(16, 160)};
    // In the first row, ids 12, 13 and 14 lie one frame apart in the two streams and form the
    // matched run. The merge keeps left 10 to 14 with their left timing and appends only right 15
    // and 16.
    const MergeCase cases[] = {
        {"worked example: the run of three joins with the left timing",
         exampleLeft,
         exampleRight,
         false,
         std::nullopt,
         {L(10, 100), L(11, 110), L(12, 120), L(13, 130), L(14, 140), R(15, 150), R(16, 160)}},
        {"worked example with a seam: pairs deep in the right window take its timing",
         exampleLeft,
         exampleRight,
         false,
         Seam{{0, 145}, {118, 300}},
         {L(10, 100), L(11, 110), L(12, 120), LR(13, 131), LR(14, 141), R(15, 150), R(16, 160)}},
        {"a right token deeper in its window than the left one is in its own takes the right timing",
         exampleLeft,
         exampleRight,
         false,
         Seam{{0, 122}, {118, 300}},
         {L(10, 100), L(11, 110), LR(12, 121), LR(13, 131), LR(14, 141), R(15, 150), R(16, 160)}},
        {"empty left gives the right", {}, {R(1, 5), R(2, 6)}, false, std::nullopt, {R(1, 5), R(2, 6)}},
        {"empty right gives the left", {L(1, 5)}, {}, false, std::nullopt, {L(1, 5)}},
        {"a left stream ending where the right begins is concatenated without matching",
         {L(1, 40), L(2, 50)},
         {R(2, 51), R(3, 60)},
         false,
         std::nullopt,
         {L(1, 40), L(2, 50), R(2, 51), R(3, 60)}},
        {"a single left overlap token goes to the midpoint cut",
         {L(1, 0), L(2, 100)},
         {R(2, 100), R(3, 110)},
         false,
         std::nullopt,
         {L(1, 0), L(2, 100), R(3, 110)}},
        {"of two equally long runs the earlier in the left overlap wins",
         {L(1, 100), L(2, 101), L(9, 102), L(1, 103), L(2, 104)},
         {R(1, 102), R(2, 103), R(7, 110)},
         false,
         std::nullopt,
         {L(1, 100), L(2, 101), R(7, 110)}},
        {"with four left overlap tokens a run of two suffices",
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103)},
         {R(1, 101), R(2, 102), R(9, 103), R(4, 104), R(5, 105)},
         false,
         std::nullopt,
         {L(1, 100), L(2, 101), R(9, 103), R(4, 104), R(5, 105)}},
        {"with six a run of two falls short and the subsequence joins, keeping the longer left gaps",
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103), L(5, 104), L(6, 105)},
         {R(1, 101), R(2, 102), R(9, 103), R(4, 104), R(8, 105), R(6, 106), R(7, 107)},
         false,
         std::nullopt,
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103), L(5, 104), L(6, 105), R(7, 107)}},
        {"a longer right gap is taken instead of the left one",
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103), L(5, 104), L(6, 105)},
         {R(1, 100), R(7, 101), R(8, 102), R(3, 103), R(9, 104), R(10, 105), R(5, 106), R(6, 107)},
         false,
         std::nullopt,
         {L(1, 100), R(7, 101), R(8, 102), L(3, 102), R(9, 104), R(10, 105), L(5, 104), L(6, 105)}},
        {"with a seam, gap timings move with their pair and stay between the pairs (upper bound wins)",
         {L(1, 100), L(2, 101), L(3, 102), L(4, 103), L(5, 104), L(6, 105)},
         {R(1, 101), R(2, 102), R(9, 103), R(4, 110), R(8, 105), R(6, 106), R(7, 107)},
         false,
         Seam{{0, 110}, {98, 300}},
         {L(1, 100), L(2, 101), L(3, 102), LR(4, 110), {5, 106, 0.9f, 1}, LR(6, 106), R(7, 107)}},
        {"start times exactly half the overlap apart do not match",
         {L(1, 100), L(2, 101), L(8, 135)},
         {R(7, 120), R(1, 125), R(2, 126), R(3, 140)},
         false,
         Seam{{0, 200}, {110, 300}},
         {L(1, 100), L(2, 101), R(3, 140)},
         4.0},
        {"start times just under half the overlap apart match",
         {L(1, 100), L(2, 101), L(8, 135)},
         {R(7, 119), R(1, 124), R(2, 125), R(3, 139)},
         false,
         Seam{{0, 200}, {110, 300}},
         {LR(1, 124), LR(2, 125), R(3, 139)},
         4.0},
        {"a right tail inside a word takes the seam word whole from the right",
         {L(1, 100), L(10, 110), L(40, 113), L(41, 116)},
         {R(1, 101), R(10, 111), R(11, 114), R(12, 117), R(3, 130)},
         true,
         std::nullopt,
         {L(1, 100), R(10, 111), R(11, 114), R(12, 117), R(3, 130)}},
        {"without word knowledge the same tail is appended after the matched tokens",
         {L(1, 100), L(10, 110), L(40, 113), L(41, 116)},
         {R(1, 101), R(10, 111), R(11, 114), R(12, 117), R(3, 130)},
         false,
         std::nullopt,
         {L(1, 100), L(10, 110), R(11, 114), R(12, 117), R(3, 130)}},
        {"no word start to take: the right resumes at its next word start",
         {L(11, 100), L(12, 105)},
         {R(11, 101), R(12, 106), R(20, 110), R(3, 120)},
         true,
         std::nullopt,
         {L(11, 100), L(12, 105), R(3, 120)}},
        {"a right tail that begins a word is appended as it is",
         {L(1, 100), L(2, 110)},
         {R(1, 101), R(2, 111), R(3, 120)},
         true,
         std::nullopt,
         {L(1, 100), L(2, 110), R(3, 120)}},
        {"midpoint cut keeps the straddling left word whole with word knowledge",
         {L(1, 90), L(13, 100), L(10, 110), L(11, 118)},
         {R(20, 105), R(3, 115), R(4, 125)},
         true,
         std::nullopt,
         {L(1, 90), L(13, 100), L(10, 110), L(11, 118), R(3, 115), R(4, 125)}},
        {"midpoint cut without word knowledge cuts at the midpoint",
         {L(1, 90), L(13, 100), L(10, 110), L(11, 118)},
         {R(20, 105), R(3, 115), R(4, 125)},
         false,
         std::nullopt,
         {L(1, 90), L(13, 100), L(10, 110), R(3, 115), R(4, 125)}},
        {"a midpoint cut at the left's start stays there; the right moves to a word start",
         {L(20, 110), L(3, 112)},
         {R(30, 100), R(31, 107), R(32, 120)},
         true,
         std::nullopt,
         {R(32, 120)}},
        {"a right cut with no later word start stays at the midpoint",
         {L(20, 110), L(3, 112)},
         {R(30, 100), R(31, 107), R(12, 120)},
         true,
         std::nullopt,
         {R(31, 107), R(12, 120)}},
    };
    // A fresh processor per row keeps one row's overlap length from leaking into the next.
    for (const MergeCase& c : cases) {
        ChunkProcessor processor;
        processor.overlapSeconds = c.overlapSeconds;
        // Rows without word knowledge pass nullopt, which mergeChunks treats differently from an
        // empty set. Case variants are always nullopt in this table.
        const auto safe = c.spliceSafe ? ChunkProcessor::spliceSafeTokenIds(vocabulary()) : std::nullopt;
        const Tokens merged = processor.mergeChunks(c.left, c.right, safe, std::nullopt, c.seam);
        // On failure the message names the row and prints both streams token by token.
        EXPECT_EQ(merged, c.expected)
            << c.name << "\n got " << describe(merged) << "\nwant " << describe(c.expected);
    }
}

TEST(ChunkProcessorMergeTest, CaseVariantsMatch) {
    // Left hears "▁The" (12) where the right hears "▁the" (22) after a shared "▁cat".
    const ChunkProcessor::Vocabulary pieces = {
        {2, "▁cat"}, {3, "▁sat"}, {10, "▁a"}, {12, "▁The"}, {22, "▁the"}};
    const Tokens left = {L(10, 100), L(2, 110), L(12, 120)};
    const Tokens right = {R(2, 111), R(22, 121), R(3, 131)};
    const ChunkProcessor processor;
    // "▁The" and "▁the" share a canonical id, so they pair with each other and the left piece is
    // kept.
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(pieces);
    ASSERT_TRUE(variants.has_value());
    EXPECT_EQ(processor.mergeChunks(left, right, std::nullopt, variants, std::nullopt),
              (Tokens{L(10, 100), L(2, 110), L(12, 120), R(3, 131)}));
    // Without the map only "▁cat" pairs and both copies of the word remain in some form.
    EXPECT_EQ(processor.mergeChunks(left, right, std::nullopt, std::nullopt, std::nullopt),
              (Tokens{L(10, 100), L(2, 110), R(22, 121), R(3, 131)}));
    // An empty map is no map.
    EXPECT_EQ(
        processor.mergeChunks(left, right, std::nullopt, ChunkProcessor::CaseVariantIds{}, std::nullopt),
        (Tokens{L(10, 100), L(2, 110), R(22, 121), R(3, 131)}));
}

TEST(ChunkProcessorMergeTest, SpliceSafeTokenIds) {
    const ChunkProcessor::Vocabulary pieces = {
        {0, "▁word"}, {1, " a"},  {2, ","}, {3, "$"},  {4, "▁"},       {5, "…!"},  // members
        {10, "abc"},  {11, "a,"}, {12, ""}, {13, "7"}, {14, "\u0301"},             // not members
    };
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(pieces), (ChunkProcessor::SpliceSafeIds{0, 1, 2, 3, 4, 5}));
    // An empty vocabulary gives nullopt, meaning no word knowledge, while a vocabulary with no
    // members gives an empty set.
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}).has_value());
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "abc"}}), ChunkProcessor::SpliceSafeIds{});
}

TEST(ChunkProcessorMergeTest, CaseVariantCanonicalIds) {
    // Only pieces that have a variant are mapped; "▁cat" is absent. The all-lowercase piece is the
    // canonical one when it exists; otherwise, as with "Ab" and "AB", the lower id 5 wins.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "▁The"}, {2, "▁the"}, {3, "▁THE"}, {4, "▁cat"}}),
              (ChunkProcessor::CaseVariantIds{{1, 2}, {2, 2}, {3, 2}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{7, "Ab"}, {5, "AB"}}),
              (ChunkProcessor::CaseVariantIds{{7, 5}, {5, 5}}));
    // Full lowercasing: "Straße" and "STRASSE" are not variants, "ÉTÉ" and "été" are.
    EXPECT_EQ(
        ChunkProcessor::caseVariantCanonicalIds({{1, "ÉTÉ"}, {2, "été"}, {3, "STRASSE"}, {4, "straße"}}),
        (ChunkProcessor::CaseVariantIds{{1, 2}, {2, 2}}));
    // With no variant pairs the result is nullopt rather than an empty map.
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "▁a"}, {2, "▁b"}}).has_value());
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}).has_value());
}

TEST(ChunkProcessorMergeTest, CollapseSeamWordDuplicates) {
    const ChunkProcessor::Vocabulary pieces = {
        {1, "▁and"}, {2, "▁the"}, {3, "▁The"},  {4, "▁cat"},  {5, "▁end."},  {6, "▁End"},  {7, "▁2nd"},
        {8, "▁2ND"}, {9, "▁,"},   {10, "▁THE"}, {11, "▁ele"}, {12, "phant"}, {13, "▁Ele"}, {14, "▁the,"},
    };
    struct Case {
        const char* name;
        Tokens tokens;
        Tokens expected;
    };
    // Confidence and duration are fixed, so only id and frame decide each row.
    auto t = [](int64_t id, int64_t frame) { return DecodedToken{id, frame, 0.5f, 1}; };
    const Case cases[] = {
        {"the capitalised later copy goes",
         {t(1, 130), t(2, 140), t(3, 142), t(4, 150)},
         {t(1, 130), t(2, 140), t(4, 150)}},
        {"the capitalised earlier copy goes",
         {t(1, 130), t(3, 140), t(2, 142), t(4, 150)},
         {t(1, 130), t(2, 142), t(4, 150)}},
        {"of two capitalised copies the later goes", {t(10, 140), t(3, 142)}, {t(10, 140)}},
        {"a sentence end keeps both", {t(5, 140), t(6, 142)}, {t(5, 140), t(6, 142)}},
        {"punctuation after the core still compares the cores", {t(14, 140), t(3, 142)}, {t(14, 140)}},
        {"exact repeats stay", {t(2, 140), t(2, 142)}, {t(2, 140), t(2, 142)}},
        {"a core starting with a digit stays", {t(7, 140), t(8, 142)}, {t(7, 140), t(8, 142)}},
        {"25 frames apart is a duplicate", {t(2, 140), t(3, 165)}, {t(2, 140)}},
        {"26 frames apart is not", {t(2, 140), t(3, 166)}, {t(2, 140), t(3, 166)}},
        {"a punctuation-only word stops the comparison",
         {t(2, 140), t(9, 141), t(3, 142)},
         {t(2, 140), t(9, 141), t(3, 142)}},
        {"words of several tokens go whole",
         {t(11, 140), t(12, 141), t(13, 143), t(12, 144), t(4, 150)},
         {t(11, 140), t(12, 141), t(4, 150)}},
        {"an unknown id joins the word before it",
         {t(2, 140), t(99, 141), t(3, 142)},
         {t(2, 140), t(99, 141)}},
        {"a single token is unchanged", {t(3, 1)}, {t(3, 1)}},
    };
    const ChunkProcessor processor;
    for (const Case& c : cases) {
        EXPECT_EQ(processor.collapseSeamWordDuplicates(c.tokens, pieces), c.expected) << c.name;
    }
    const Tokens twice = {t(2, 140), t(3, 142)};
    // With no vocabulary no word can be read, so even a case-variant pair is left alone.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(twice, {}), twice)
        << "an empty vocabulary changes nothing";
}

TEST(ChunkProcessorMergeTest, EnforceMonotonicTimestamps) {
    // Each timestamp is raised to the largest one before it, so 5, 3, 4, 7 become 5, 5, 5, 7,
    // while ids, confidences and durations stay as they were.
    const Tokens tokens = {{1, 5, 0.5f, 2}, {2, 3, 0.6f, 0}, {3, 4, 0.7f, 1}, {4, 7, 0.8f, 3}};
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(tokens),
              (Tokens{{1, 5, 0.5f, 2}, {2, 5, 0.6f, 0}, {3, 5, 0.7f, 1}, {4, 7, 0.8f, 3}}));
    // An empty stream stays empty.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({}), Tokens{});
}

}  // namespace
}  // namespace tessaphone
