// Text tools of the vocabulary rescorer and the BK-tree over terms.

#include <gtest/gtest.h>

#include "platform/text/CaseMapping.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {
namespace {

using R = VocabularyRescorer;
using Range = VocabularyRescorer::IndexRange;

// Together the cases show lowercasing, commas, periods and the em dash removed, apostrophes and
// hyphens kept inside a word, and whitespace runs collapsed to one space and trimmed. The no-break
// space is dropped rather than turned into a space, input of only punctuation becomes empty, and a
// combining mark is left in place.
TEST(RescorerTextTest, NormalizeForSimilarity) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, World!", "hello world"},
        {"rock'n'roll", "rock'n'roll"},
        {"COVID-19", "covid-19"},
        {"A.B.C.", "abc"},
        {"rock\xE2\x80\x94roll", "rockroll"},  // em dash
        {"new\xC2\xA0york", "newyork"},        // no-break space
        {"one\t\n two", "one two"},
        {"  Caf\xC3\x89  ", "caf\xC3\xA9"},
        {"?!...", ""},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // combining mark kept
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::normalizeForSimilarity(input), expected) << input;
}

TEST(RescorerTextTest, SimilarityAndCapitalization) {
    EXPECT_FLOAT_EQ(R::stringSimilarity("", ""), 1.0F);
    // Case is ignored and only the last letter differs; the expected 0.75 equals one edit over
    // four characters.
    EXPECT_FLOAT_EQ(R::stringSimilarity("cafe", "Caf\xC3\xA9"), 0.75F);
    // Unlike normalizeForSimilarity, which keeps a combining mark, the similarity treats the
    // precomposed and the decomposed spelling as equal.
    EXPECT_FLOAT_EQ(R::stringSimilarity("caf\xC3\xA9", "cafe\xCC\x81"), 1.0F);
    EXPECT_FLOAT_EQ(R::stringSimilarity("abc", ""), 0.0F);

    // Each tuple is original, replacement and expected result. A capitalized original, all-caps
    // included, capitalizes only the replacement's first letter, while a lowercase or empty
    // original, or a replacement starting with a digit, leaves it unchanged. A first letter whose
    // uppercase is two letters expands in place, giving SSa. The literals are split after a hex
    // escape so that a following hex digit is not read into it.
    const std::vector<std::tuple<std::string, std::string, std::string>> capitalization = {
        {"Cabernet", "iPhone", "IPhone"},
        {"CABERNET", "kubernetes", "Kubernetes"},
        {"cabernet", "kubernetes", "kubernetes"},
        {"", "kubernetes", "kubernetes"},
        {"Cabernet", "4chan", "4chan"},
        {"Cabernet", "Kubernetes", "Kubernetes"},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {"Stra\xC3\x9F"
         "e",
         "\xC3\x9F"
         "a",
         "SSa"},
    };
    for (const auto& [original, replacement, expected] : capitalization)
        EXPECT_EQ(R::preserveCapitalization(original, replacement), expected)
            << original << " " << replacement;

    // A leading three-byte marker or a plain space marks the start of a word;
    // stripWordBoundaryPrefix removes only that prefix.
    EXPECT_TRUE(isWordBoundary("\xE2\x96\x81hel"));
    EXPECT_TRUE(isWordBoundary(" hel"));
    EXPECT_FALSE(isWordBoundary("lo"));
    EXPECT_EQ(stripWordBoundaryPrefix("\xE2\x96\x81hel"), "hel");
    EXPECT_EQ(stripWordBoundaryPrefix(" hel"), "hel");
    EXPECT_EQ(stripWordBoundaryPrefix("lo"), "lo");
}

// Ranges are half-open byte offsets. The two-byte opening quote fills bytes 0 and 1 and the word
// fills bytes 2 to 11, so trimming the wrappers and the comma leaves {2, 12}.
TEST(RescorerTextTest, LexicalRangesAndSubstrings) {
    const std::string quoted =
        "\xC2\xAB"
        "Kubernetes"
        "\xC2\xBB,";  // «Kubernetes»,
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, static_cast<int64_t>(quoted.size())}, quoted), (Range{2, 12}));
    // A lone hyphen counts as lexical but a lone exclamation mark does not. An empty range, or one
    // holding only quotes and periods, gives nullopt.
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 1}, "!"), std::nullopt);
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 1}, "-"), (Range{0, 1}));
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 0}, "abc"), std::nullopt);
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 3}, "\"\".\""), std::nullopt);
    // A word ending in a question mark yields nullopt, while in $5. only the trailing period is
    // trimmed.
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 4}, "why?"), std::nullopt);
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 3}, "$5."), (Range{0, 2}));
    EXPECT_EQ(R::lexicalUTF8Range(Range{0, 3}, "a\"b"), (Range{0, 3}));  // inner wrapper kept

    const std::string cafe = "caf\xC3\xA9";
    // The five-byte string ends in a two-byte character, so an end of 4 splits it and is refused.
    // An end past the size, a negative start and a start after the end are refused too.
    EXPECT_EQ(R::substring(cafe, Range{0, 4}), std::nullopt);
    EXPECT_EQ(R::substring(cafe, Range{0, 5}), cafe);
    EXPECT_EQ(R::substring(cafe, Range{0, 6}), std::nullopt);
    EXPECT_EQ(R::substring(cafe, Range{-1, 2}), std::nullopt);
    EXPECT_EQ(R::substring(cafe, Range{3, 2}), std::nullopt);
    EXPECT_EQ(R::substring(cafe, Range{1, 3}), "af");
}

// Each base word maps to its letters only, so "Hello," covers bytes 0 to 4 and "world." covers
// bytes 7 to 11. Matching is case-sensitive, and a word that cannot be placed, an empty word or
// leftover text makes every entry nullopt.
TEST(RescorerTextTest, AlignBaseWordsToUTF8Ranges) {
    using Ranges = std::vector<std::optional<Range>>;
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello,", "world."}),
              (Ranges{Range{0, 5}, Range{7, 12}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"hello,", "world."}),
              (Ranges{std::nullopt, std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a a", {"a"}), (Ranges{std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a b", {"a", ""}), (Ranges{std::nullopt, std::nullopt}));
    EXPECT_TRUE(R::alignBaseWordsToUTF8Ranges("anything", {}).empty());
    // Leading and trailing non-letters are passed over; a trailing letter is not.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("\"go\" now!", {"go", "now"}),
              (Ranges{Range{1, 3}, Range{5, 8}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("go now x", {"go", "now"}), (Ranges{std::nullopt, std::nullopt}));
    // Two placements are ambiguous.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("ab ab", {"ab", "ab"}), (Ranges{Range{0, 2}, Range{3, 5}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("caf\xC3\xA9 bar", {"caf\xC3\xA9", "bar"}),
              (Ranges{Range{0, 5}, Range{6, 9}}));
}

// The term's own form comes first with no matched alias, then each alias with its original
// spelling as matchedAlias. An alias that normalizes to the term's form, or to nothing as "?!"
// does, is dropped. The middle field is 2 for the two-word form and 1 for the others.
TEST(RescorerTextTest, NormalizedFormsShareAliasesAcrossCase) {
    using Form = VocabularyRescorer::NormalizedForm;
    EXPECT_EQ(R::normalizedForms("Kubernetes", {"K8s", "kubernetes"}),
              (std::vector<Form>{{"kubernetes", 1, std::nullopt}, {"k8s", 1, "K8s"}}));
    EXPECT_EQ(R::normalizedForms("New York", {"NYC", "?!"}),
              (std::vector<Form>{{"new york", 2, std::nullopt}, {"nyc", 1, "NYC"}}));

    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"K8s"}),
                        CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"kube"})};
    // Both terms normalize to the same spelling, so each list also gathers the other term's alias,
    // while the map keys still tell the two terms apart by exact text and aliases.
    const auto forms = R::prepareNormalizedForms(vocabulary);
    ASSERT_EQ(forms.size(), 2U);
    const auto& upper = forms.at({"Kubernetes", {"K8s"}});
    ASSERT_EQ(upper.size(), 3U);  // kubernetes, k8s, kube
    EXPECT_EQ(upper[2].matchedAlias, "kube");
    EXPECT_EQ(forms.at({"kubernetes", {"kube"}}).size(), 3U);

    VocabularyRescorer rescorer;
    rescorer.vocabulary = vocabulary;
    rescorer.normalizedTermForms = forms;
    EXPECT_EQ(rescorer.buildNormalizedForms(vocabulary.terms[0]), upper);
    // A term outside the prepared forms gathers the aliases of the vocabulary's terms of its spelling.
    const auto outside = rescorer.buildNormalizedForms(CustomVocabularyTerm("KUBERNETES"));
    ASSERT_EQ(outside.size(), 3U);
    EXPECT_EQ(outside[1].normalized, "k8s");
}

std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& text : texts)
        terms.emplace_back(text);
    return terms;
}

// Formats each hit as text:distance and sorts the list, so results compare the same whatever order
// the tree is walked in.
std::vector<std::string> foundTexts(const BKTree& tree, std::string_view query, int64_t distance) {
    std::vector<std::string> texts;
    for (const auto& result : tree.search(query, distance))
        texts.push_back(result.term.text + ":" + std::to_string(result.distance));
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(BKTreeTest, SearchFindsExactlyTheTermsWithinTheDistance) {
    const BKTree empty(std::vector<CustomVocabularyTerm>{});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("anything", 10).empty());

    const BKTree tree(termsOf({"kubernetes", "Kubernetes", "cafe", "caf\xC3\xA9", "helm", "hello", "istio"}));
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 7);
    using Texts = std::vector<std::string>;
    // Matching ignores case, so both casings sit at distance 0. The query's trailing period is not
    // stripped and costs one edit.
    EXPECT_EQ(foundTexts(tree, "Kubernetes", 0), (Texts{"Kubernetes:0", "kubernetes:0"}));
    EXPECT_EQ(foundTexts(tree, "kubernetes.", 1), (Texts{"Kubernetes:1", "kubernetes:1"}));
    // The decomposed query matches the precomposed term exactly, so composition is unified before
    // distances are taken.
    EXPECT_EQ(foundTexts(tree, "cafe\xCC\x81", 0), (Texts{"caf\xC3\xA9:0"}));
    EXPECT_EQ(foundTexts(tree, "cafe", 1), (Texts{"cafe:0", "caf\xC3\xA9:1"}));
    EXPECT_EQ(foundTexts(tree, "helo", 1), (Texts{"hello:1", "helm:1"}));
    EXPECT_TRUE(tree.search("helm", -1).empty());

    // The tree agrees with a full scan at every distance.
    const std::vector<std::string> texts = {"kubernetes", "Kubernetes", "cafe", "caf\xC3\xA9",
                                            "helm",       "hello",      "istio"};
    // For each query and each bound from 0 to 6, the expected set comes from a full Levenshtein
    // scan over lowercased text, so the tree's pruning may neither drop nor add a term.
    for (const std::string query : {"hel", "kube", "istoi", "c"}) {
        for (int64_t distance = 0; distance <= 6; ++distance) {
            Texts expected;
            for (const auto& text : texts) {
                const auto d = StringUtils::levenshteinDistance(platform::text::lowercased(query),
                                                                platform::text::lowercased(text));
                if (d <= distance) expected.push_back(text + ":" + std::to_string(d));
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(foundTexts(tree, query, distance), expected) << query << " " << distance;
        }
    }
}

// All 3000 keys lie at distance 0 from one another. Every copy must be stored and returned for the
// uppercased query, and none for a distant one.
TEST(BKTreeTest, LongChainOfEqualKeys) {
    const BKTree tree(std::vector<CustomVocabularyTerm>(3000, CustomVocabularyTerm("helm")));
    EXPECT_EQ(tree.count(), 3000);
    EXPECT_EQ(tree.search("HELM", 0).size(), 3000U);
    EXPECT_TRUE(tree.search("kubernetes", 2).empty());
}

}  // namespace
}  // namespace tessaphone
