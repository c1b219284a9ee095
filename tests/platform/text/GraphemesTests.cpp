/*
 * Tests splitting UTF-8 text into extended grapheme clusters. characterStrings copies the clusters
 * out, characters returns views into the text, and characterCount counts them.
 * characterBoundaryAfter and characterBoundaryBefore step between cluster starts by byte offset.
 * prefix, suffix, dropFirst and dropLast take or remove a count of clusters, clamping at the
 * text's length. Ill-formed bytes each form their own cluster, and splitting from several threads
 * at once must give the same results.
 */
#include <gtest/gtest.h>
#include <thread>

#include "platform/text/Graphemes.hpp"

namespace platform::text {
namespace {

using Characters = std::vector<std::string>;

TEST(GraphemesTest, SplitsExtendedGraphemeClusters) {
    const struct {
        const char* name;
        std::string text;
        Characters expected;
    } cases[] = {
        {"plain ASCII", "abc", {"a", "b", "c"}},
        {"CR LF is one character", "a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
        {"precomposed e acute", "caf\u00E9", {"c", "a", "f", "\u00E9"}},
        {"e and a combining acute", "cafe\u0301!", {"c", "a", "f", "e\u0301", "!"}},
        {"several combining marks", "a\u0308\u0301b", {"a\u0308\u0301", "b"}},
        {"Hangul jamo L V T", "\u1100\u1161\u11A8\u1100", {"\u1100\u1161\u11A8", "\u1100"}},
        {"Hangul syllable plus trailing jamo", "\uD55C\u11A8", {"\uD55C\u11A8"}},
        {"family emoji joined by ZWJ",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x",
         {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "x"}},
        {"flags pair regional indicators",
         "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF",
         {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA", "\U0001F1EF"}},
        {"skin tone modifier", "\U0001F44D\U0001F3FD.", {"\U0001F44D\U0001F3FD", "."}},
        {"keycap sequence", "1\uFE0F\u20E3", {"1\uFE0F\u20E3"}},
        {"Devanagari spacing mark", "\u0928\u093F", {"\u0928\u093F"}},
        {"combining mark at the start", "\u0301a", {"\u0301", "a"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characterStrings(c.text), c.expected);
        EXPECT_EQ(characterCount(c.text), static_cast<int64_t>(c.expected.size()));
        // The views must share the text's storage, so each one must begin exactly where the
        // previous one ends.
        const auto views = characters(c.text);
        ASSERT_EQ(views.size(), c.expected.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i], c.expected[i]);
            // Views point into the text, in order.
            if (i > 0) {
                EXPECT_EQ(views[i].data(), views[i - 1].data() + views[i - 1].size());
            }
        }
    }
}

TEST(GraphemesTest, IllFormedBytesAreCharactersOfTheirOwn) {
    EXPECT_EQ(characterStrings("a\xFF"
                               "b"),
              (Characters{"a", "\xFF", "b"}));
    // A lead byte with no continuation bytes is still counted as one character rather than
    // dropped.
    EXPECT_EQ(characterCount("\xC3"), 1);
}

TEST(GraphemesTest, BoundariesWalkCharactersInBothDirections) {
    const std::string text = "ae\u0301\r\n\U0001F1EB\U0001F1F7z";
    // Cluster starts as byte offsets: a is 1 byte, e plus combining acute is 1 + 2 bytes ending at
    // 4, CR LF ends at 6, the flag's two 4-byte regional indicators end at 14, and z ends at 15.
    const std::size_t boundaries[] = {0, 1, 4, 6, 14, 15};
    for (std::size_t i = 0; i + 1 < std::size(boundaries); ++i) {
        EXPECT_EQ(characterBoundaryAfter(text, boundaries[i]), boundaries[i + 1])
            << "after " << boundaries[i];
        EXPECT_EQ(characterBoundaryBefore(text, boundaries[i + 1]), boundaries[i])
            << "before " << boundaries[i + 1];
    }
    // At either end the walk stays put instead of moving past the text.
    EXPECT_EQ(characterBoundaryAfter(text, text.size()), text.size());
    EXPECT_EQ(characterBoundaryBefore(text, 0), 0u);
    EXPECT_TRUE(isSingleCharacter("e\u0301"));
    EXPECT_TRUE(isSingleCharacter("\r\n"));
    EXPECT_FALSE(isSingleCharacter("ab"));
    // Empty text holds no character, so it is not a single character.
    EXPECT_FALSE(isSingleCharacter(""));
}

TEST(GraphemesTest, PrefixSuffixAndDropCountCharacters) {
    const std::string text = "he\u0301\U0001F1EB\U0001F1F7\r\n!";  // h, é, flag, CR LF, !
    const struct {
        int64_t n;
        std::string prefix, suffix, dropFirst, dropLast;
    } cases[] = {
        {0, "", "", text, text},
        {1, "h", "!", "e\u0301\U0001F1EB\U0001F1F7\r\n!", "he\u0301\U0001F1EB\U0001F1F7\r\n"},
        {2, "he\u0301", "\r\n!", "\U0001F1EB\U0001F1F7\r\n!", "he\u0301\U0001F1EB\U0001F1F7"},
        {3, "he\u0301\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7\r\n!", "\r\n!", "he\u0301"},
        {5, text, text, "", ""},
        {9, text, text, "", ""},
    };
    // Counts of 5 and 9 reach or exceed the five characters, so prefix and suffix give the whole
    // text and both drops give an empty string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(prefix(text, c.n), c.prefix);
        EXPECT_EQ(suffix(text, c.n), c.suffix);
        EXPECT_EQ(dropFirst(text, c.n), c.dropFirst);
        EXPECT_EQ(dropLast(text, c.n), c.dropLast);
    }
    // Without a count, dropFirst and dropLast remove one character, and e with its combining acute
    // goes as a single unit.
    EXPECT_EQ(dropFirst("abc"), "bc");
    EXPECT_EQ(dropLast("abe\u0301"), "ab");
}

TEST(GraphemesTest, ThreadsBreakTextIndependently) {
    // Four clusters: e with an acute, the man–ZWJ–woman sequence, a flag, and a Hangul L and V
    // jamo pair.
    const std::string text = "e\u0301\U0001F468\u200D\U0001F469\U0001F1EB\U0001F1F7\u1100\u1161";
    std::vector<int64_t> counts(8);
    {
        // Each jthread joins when the vector is destroyed at the closing brace, so the counts are
        // final before they are checked. Each thread writes only its own element of counts.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 200; ++round)
                    counts[i] += characterCount(text);
            });
        }
    }
    for (int64_t count : counts)
        EXPECT_EQ(count, 4 * 200);
}

}  // namespace
}  // namespace platform::text
