// The vocabulary bias trie: usable surfaces, boosts, piece forms and the candidates it proposes as
// tokens are emitted.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

namespace tessaphone {
namespace {

// The boost used when a term has no weight or its weight is out of range.
constexpr float defaultBoost = 4.5f;
// The word-start marker that piece forms put before each word.
const std::string marker = "\u2581";

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt,
                          std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), weight, std::move(aliases));
}

/// A vocabulary from pieces, ids in order.
std::unordered_map<int64_t, std::string> vocabulary(const std::vector<std::string>& pieces) {
    // Piece i gets id i, so tests can refer to pieces by their position.
    std::unordered_map<int64_t, std::string> result;
    for (size_t i = 0; i < pieces.size(); ++i)
        result[static_cast<int64_t>(i)] = pieces[i];
    return result;
}

/// The candidates as piece → boost, by the vocabulary's pieces.
std::map<std::string, float> named(const std::vector<NemotronVocabularyBias::Candidate>& candidates,
                                   const std::unordered_map<int64_t, std::string>& pieces) {
    // The key includes the id, so the comparison checks ids as well as text. Pieces with equal
    // text but different ids stay separate, and the ordered map makes candidate order irrelevant.
    std::map<std::string, float> result;
    for (const auto& candidate : candidates)
        result[pieces.at(candidate.tokenId) + "#" + std::to_string(candidate.tokenId)] = candidate.boost;
    return result;
}

std::string utf8(const std::u32string& scalars) {
    // pieceForm returns Unicode scalars; this turns them into UTF-8 for comparison with string
    // literals.
    return platform::text::fromScalars(scalars);
}

TEST(NemotronVocabularyBiasTest, SurfacesNeedThreeVisibleCharactersOrTwoCJK) {
    // "AI" has only two Latin characters and "  ab  " has two once spaces are dropped, so both
    // give no surface. "a b c" has three visible characters. Two CJK or Hangul characters are
    // enough. The alias "NY" is too short, so "New York" with its aliases gives two surfaces.
    const std::pair<CustomVocabularyTerm, size_t> cases[] = {
        {term("AI"), 0},
        {term("東京"), 1},
        {term("a b c"), 1},
        {term("  ab  "), 0},
        {term("New York", std::nullopt, std::vector<std::string>{"NYC", "NY"}), 2},
        {term("안녕"), 1},
    };
    for (const auto& [t, usable] : cases)
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(t, defaultBoost).size(), usable) << t.text;
    // Each one-letter word still gets its own marker.
    EXPECT_EQ(utf8(NemotronVocabularyBias::pieceForm("a b c")), marker + "a" + marker + "b" + marker + "c");
}

TEST(NemotronVocabularyBiasTest, PieceFormsMarkWordsUnlessTheyStartWithCJK) {
    // Forms are lowercased and split on any run of whitespace, tabs included. Every word is marked
    // unless the form starts with CJK, in which case the space between the words disappears.
    // "Tokyo 東京" starts with Latin, so its kanji word is marked too. ß stays as it is. E with a
    // combining acute becomes a single lowercase é.
    const std::pair<const char*, std::string> cases[] = {
        {"Kubernetes", marker + "kubernetes"},
        {"New York", marker + "new" + marker + "york"},
        {"東京 タワー", "東京タワー"},
        {"Tokyo 東京", marker + "tokyo" + marker + "東京"},
        {"  Straße\tZwei ", marker + "straße" + marker + "zwei"},
        {"E\u0301TE", marker + "\u00e9te"},
    };
    for (const auto& [surface, form] : cases)
        EXPECT_EQ(utf8(NemotronVocabularyBias::pieceForm(surface)), form) << surface;
}

TEST(NemotronVocabularyBiasTest, WeightsBecomeBoostsUpToSix) {
    const auto pieces = vocabulary({marker + "ku", marker + "kub"});
    // 6 is allowed as a boost and anything above it falls back to the default, as NaN does. A
    // weight of zero or less drops the term; here that leaves no term, so make() returns null.
    const std::pair<std::optional<float>, std::optional<float>> cases[] = {
        {std::nullopt, defaultBoost},
        {6.0f, 6.0f},
        {2.0f, 2.0f},
        {6.5f, defaultBoost},
        {std::numeric_limits<float>::quiet_NaN(), defaultBoost},
        {0.0f, std::nullopt},
        {-1.0f, std::nullopt},
    };
    for (const auto& [weight, boost] : cases) {
        SCOPED_TRACE(weight ? std::to_string(*weight) : "none");
        auto bias = NemotronVocabularyBias::make({term("Kubernetes", weight)}, pieces, defaultBoost);
        // A bias exists exactly when a boost is expected.
        ASSERT_EQ(bias != nullptr, boost.has_value());
        if (!bias) continue;
        for (const auto& candidate : bias->candidates())
            EXPECT_EQ(candidate.boost, *boost);
    }
    // Every term is unusable here: two too short and one weighted zero. No bias is built.
    EXPECT_EQ(NemotronVocabularyBias::make({term("AI"), term("x", 3.0f), term("Kubernetes", 0.0f)}, pieces,
                                           defaultBoost),
              nullptr);
}

TEST(NemotronVocabularyBiasTest, ProposesStartsAndContinuationsAsTokensAreObserved) {
    // Ids: 0 ▁k, 1 ▁ku, 2 ▁kub, 3 er, 4 ern, 5 etes, 6 <blank>, 7 <en>, 8 x.
    const auto pieces =
        vocabulary({marker + "k", marker + "ku", marker + "kub", "er", "ern", "etes", "<blank>", "<en>", "x"});
    auto bias = NemotronVocabularyBias::make({term("Kubernetes")}, pieces, defaultBoost);
    ASSERT_NE(bias, nullptr);
    // 11 is the scalar length of the term's piece form: the marker plus "kubernetes".
    EXPECT_EQ(bias->tailCap(), 11u);
    using Named = std::map<std::string, float>;
    // ▁k has only one real character, so at the start only ▁ku and ▁kub are proposed.
    const Named start = {{marker + "ku#1", 4.5f}, {marker + "kub#2", 4.5f}};
    EXPECT_EQ(named(bias->candidates(), pieces), start);

    bias->observe(2);  // ▁kub
    Named afterKub = start;
    // After "▁kub" the rest is "ernetes", so "er" and "ern" continue the term but "etes" does not.
    // The start candidates stay in the list.
    afterKub["er#3"] = 4.5f;
    afterKub["ern#4"] = 4.5f;
    EXPECT_EQ(named(bias->candidates(), pieces), afterKub);

    // Special pieces and unknown ids change nothing, the cached list included.
    const auto* cached = &bias->candidates();
    bias->observe(6);
    bias->observe(7);
    bias->observe(1000);
    // Pointer identity shows that the list was not rebuilt.
    EXPECT_EQ(&bias->candidates(), cached);
    EXPECT_EQ(named(*cached, pieces), afterKub);

    bias->observe(4);  // ern
    Named afterErn = start;
    // After "▁kubern" the remaining "etes" is offered. "er" and "ern" no longer fit.
    afterErn["etes#5"] = 4.5f;
    EXPECT_EQ(named(bias->candidates(), pieces), afterErn);

    // The tail keeps the last 11 scalars whatever is observed.
    for (int i = 0; i < 20; ++i)
        bias->observe(8);
    EXPECT_EQ(bias->tail().size(), 11u);
    // Twenty unrelated pieces break the match, so only the start candidates remain.
    EXPECT_EQ(named(bias->candidates(), pieces), start);

    bias->observe(2);
    // Reset empties the tail even right after a matching piece.
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_EQ(named(bias->candidates(), pieces), start);
}

TEST(NemotronVocabularyBiasTest, EveryIdKeepsTheLargestBoostThatReachesIt) {
    const auto pieces = vocabulary({marker + "kub", marker + "The", marker + "the", marker + "th"});
    // Kubernetes (3) and Kubectl (5) both reach ▁kub, so ▁kub keeps 5. "the end" reaches ▁The,
    // ▁the and ▁th at 1.
    auto bias = NemotronVocabularyBias::make({term("Kubernetes", 3.0f), term("Kubectl", 5.0f), term("the end", 1.0f)},
                                             pieces, defaultBoost);
    ASSERT_NE(bias, nullptr);
    // ▁The and ▁the share one normalised piece; ▁th starts a word with two real characters.
    const std::map<std::string, float> expected = {
        {marker + "kub#0", 5.0f}, {marker + "The#1", 1.0f}, {marker + "the#2", 1.0f}, {marker + "th#3", 1.0f}};
    EXPECT_EQ(named(bias->candidates(), pieces), expected);
    // Listed in increasing id.
    const auto& candidates = bias->candidates();
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(),
                               [](const auto& a, const auto& b) { return a.tokenId < b.tokenId; }));
}

TEST(NemotronVocabularyBiasTest, LaterWordsOfATermNeedNoTwoCharacterStart) {
    // Ids: 0 ▁new, 1 ▁y, 2 ▁yo, 3 ▁york, 4 ▁nyc, 5 ▁ny, 6 東, 7 京.
    const auto pieces = vocabulary({marker + "new", marker + "y", marker + "yo", marker + "york", marker + "nyc",
                                    marker + "ny", "東", "京"});
    auto bias = NemotronVocabularyBias::make({term("New York", std::nullopt, std::vector<std::string>{"NYC"}),
                                              term("東京", 2.0f)},
                                             pieces, defaultBoost);
    ASSERT_NE(bias, nullptr);
    // At the start: ▁new, ▁ny and ▁nyc (two real characters at least), and the first kanji alone,
    // since a form without markers has no word-start rule.
    using Named = std::map<std::string, float>;
    const Named start = {{marker + "new#0", 4.5f}, {marker + "nyc#4", 4.5f}, {marker + "ny#5", 4.5f}, {"東#6", 2.0f}};
    EXPECT_EQ(named(bias->candidates(), pieces), start);
    bias->observe(0);
    Named afterNew = start;
    // Once "▁new" is observed, the second word may start with one character, so ▁y, ▁yo and ▁york
    // are all offered.
    afterNew[marker + "y#1"] = 4.5f;
    afterNew[marker + "yo#2"] = 4.5f;
    afterNew[marker + "york#3"] = 4.5f;
    EXPECT_EQ(named(bias->candidates(), pieces), afterNew);
    // Reset drops the "New York" match before the kanji case.
    bias->resetMatchState();
    bias->observe(6);
    Named afterEast = start;
    // After 東, 京 is offered at its term's boost of 2.
    afterEast["京#7"] = 2.0f;
    EXPECT_EQ(named(bias->candidates(), pieces), afterEast);
}

}  // namespace
}  // namespace tessaphone
