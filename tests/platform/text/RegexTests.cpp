/*
 * Checks the Regex wrapper: matches and capture groups reported as UTF-8 byte ranges, absent
 * groups, empty matches, matching options, replacement templates, escaping, and the exceptions for
 * invalid patterns, invalid templates and exhausted backtracking. A Range is a start byte and a
 * byte length, and group(text, i) cuts that span out of the text it is given.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/text/Regex.hpp"

namespace platform::text {
namespace {

using Range = Regex::Range;

TEST(RegexTest, ReportsMatchesAndGroupsAsUtf8ByteRanges) {
    // The emoji is 4 bytes and 2 UTF-16 units, "é" 2 bytes and 1 unit: byte offsets differ.
    const std::string text = "\U0001F600 caf\u00E9 42 \u00FCber 7";
    const Regex regex("(\\p{L}+) (\\d+)");
    const auto match = regex.firstMatch(text);
    ASSERT_TRUE(match);
    // The emoji and the space take 5 bytes before "café 42", which is 3 + 2 + 1 + 2 = 8 bytes
    // long.
    EXPECT_EQ(match->range, (Range{5, 8}));
    // Group 0 is the whole match, followed by the two captures.
    ASSERT_EQ(match->groups.size(), 3u);
    EXPECT_EQ(match->group(text, 0), "caf\u00E9 42");
    EXPECT_EQ(match->group(text, 1), "caf\u00E9");
    EXPECT_EQ(match->group(text, 2), "42");
    // An index past the last group gives std::nullopt rather than failing.
    EXPECT_EQ(match->group(text, 3), std::nullopt);

    const auto all = regex.matches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].group(text, 0), "\u00FCber 7");
    // The second match runs to the end of the text, so its end equals the byte size.
    EXPECT_EQ(all[1].range.end(), text.size());
    EXPECT_EQ(regex.numberOfMatches(text), 2);
    EXPECT_EQ(regex.numberOfCaptureGroups(), 2);
}

TEST(RegexTest, GroupsThatDoNotTakePartAreAbsent) {
    const std::string text = "b";
    const auto match = Regex("(a)?(b)").firstMatch(text);
    ASSERT_TRUE(match);
    // The optional first group did not take part, so its slot holds no range.
    EXPECT_FALSE(match->groups[1].has_value());
    EXPECT_EQ(match->group(text, 1), std::nullopt);
    EXPECT_EQ(match->group(text, 2), "b");
}

TEST(RegexTest, NoMatchAndEmptyMatches) {
    EXPECT_FALSE(Regex("z").firstMatch("abc"));
    EXPECT_FALSE(Regex("z").isMatch("abc"));
    // An empty match advances by one scalar; offsets stay on scalar boundaries.
    const auto empties = Regex("x*").matches("\u00E9\U0001F600");
    // "é" is 2 bytes and the emoji 4, so the empty matches sit at bytes 0, 2 and 6, the last one
    // at the end of the text.
    ASSERT_EQ(empties.size(), 3u);
    EXPECT_EQ(empties[0].range, (Range{0, 0}));
    EXPECT_EQ(empties[1].range, (Range{2, 0}));
    EXPECT_EQ(empties[2].range, (Range{6, 0}));
}

TEST(RegexTest, OptionsChangeMatching) {
    EXPECT_TRUE(Regex("CAF\u00C9", {.caseInsensitive = true}).isMatch("un caf\u00E9"));
    EXPECT_FALSE(Regex("CAF\u00C9").isMatch("un caf\u00E9"));

    Regex::Options anchorsMatchLines;
    anchorsMatchLines.anchorsMatchLines = true;
    EXPECT_EQ(Regex("^\\w+$", anchorsMatchLines).numberOfMatches("one\ntwo\nthree"), 3);
    // Without the option, ^ and $ bind to the whole text, and \w+ cannot span the newlines.
    EXPECT_EQ(Regex("^\\w+$").numberOfMatches("one\ntwo\nthree"), 0);

    Regex::Options dotAll;
    dotAll.dotMatchesLineSeparators = true;
    EXPECT_TRUE(Regex("a.b", dotAll).isMatch("a\nb"));
    EXPECT_FALSE(Regex("a.b").isMatch("a\nb"));

    Regex::Options literal;
    literal.ignoreMetacharacters = true;
    EXPECT_TRUE(Regex("a.b", literal).isMatch("xa.by"));
    EXPECT_FALSE(Regex("a.b", literal).isMatch("axb"));
}

TEST(RegexTest, ReplacesWithTemplates) {
    const Regex regex("(\\w+)@(\\w+)");
    EXPECT_EQ(regex.replaceAll("mail \u00E9l\u00E8ve@\u00E9cole and bob@home", "$2 at $1"),
              "mail \u00E9cole at \u00E9l\u00E8ve and home at bob");
    // $0 inserts the whole match, and a backslash before $ makes it a literal dollar.
    EXPECT_EQ(regex.replaceAll("a@b", "[$0] costs \\$5"), "[a@b] costs $5");
    EXPECT_EQ(regex.replaceAll("no address", "$1"), "no address");
    EXPECT_EQ(Regex("(?<user>\\w+)@").replaceAll("bob@x", "${user}:"), "bob:x");
    // The pattern has only two groups, so a reference to group 7 is rejected.
    EXPECT_THROW(regex.replaceAll("a@b", "$7"), std::invalid_argument);
}

TEST(RegexTest, EscapesPatternsAndTemplates) {
    const std::string literal = "1+1=2? (a.b) [x] $5 \\ {3} ^|*";
    const Regex regex(Regex::escapedPattern(literal));
    const std::string text = "so " + literal + " !";
    const auto match = regex.firstMatch(text);
    ASSERT_TRUE(match);
    // The literal starts after the 3 bytes of "so " and is matched in full.
    EXPECT_EQ(match->range, (Range{3, literal.size()}));
    EXPECT_FALSE(regex.isMatch("1+1=2? (axb) [x] $5 \\ {3} ^|*"));

    // escapedTemplate keeps the $ and the backslash literal in the replacement.
    EXPECT_EQ(Regex("x").replaceAll("axb", Regex::escapedTemplate("$1\\")), "a$1\\b");
}

TEST(RegexTest, InvalidPatternThrows) {
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
    EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);
}

TEST(RegexTest, MatchesThatRunOutOfBacktrackingRoomThrowTheirOwnError) {
    // A backslash class repeated outside brackets keeps one backtrack entry per character.
    const std::string digits(1'000'000, '7');
    const std::string spaces = "a" + std::string(1'000'000, ' ') + "b";
    // Each text is a million characters long, and each of the four matching calls must throw
    // RegexMatchLimitError on it.
    const std::pair<std::string, std::string> exhausting[] = {{"\\d+", digits}, {"a\\s*b", spaces}};
    for (const auto& [pattern, text] : exhausting) {
        const Regex regex(pattern);
        EXPECT_THROW(regex.matches(text), RegexMatchLimitError) << pattern;
        EXPECT_THROW(regex.firstMatch(text), RegexMatchLimitError) << pattern;
        EXPECT_THROW(regex.numberOfMatches(text), RegexMatchLimitError) << pattern;
        EXPECT_THROW(regex.replaceAll(text, "x"), RegexMatchLimitError) << pattern;
    }
    // The bracketed form of the same class matches the same text without running out.
    const std::pair<std::string, std::string> bracketed[] = {{"[\\d]+", digits}, {"a[\\s]*b", spaces}};
    for (const auto& [pattern, text] : bracketed) {
        const auto matches = Regex(pattern).matches(text);
        ASSERT_EQ(matches.size(), 1u) << pattern;
        EXPECT_EQ(matches[0].range, (Range{0, text.size()})) << pattern;
        EXPECT_EQ(Regex(pattern).replaceAll(text, "x"), "x") << pattern;
    }
}

TEST(RegexTest, IllFormedTextKeepsOriginalByteOffsets) {
    const std::string text =
        "a\xF0\x9F"
        "b12";  // two ill-formed bytes read as one U+FFFD
    const auto match = Regex("\\d+").firstMatch(text);
    ASSERT_TRUE(match);
    // a is byte 0, the ill-formed pair bytes 1 and 2, b byte 3, so "12" starts at byte 4.
    EXPECT_EQ(match->range, (Range{4, 2}));
    // The pattern's U+FFFD matches the two ill-formed bytes at offset 1 and keeps their length of
    // 2, not the 3 bytes of a real U+FFFD.
    EXPECT_EQ(Regex("\uFFFD").firstMatch(text)->range, (Range{1, 2}));
}

}  // namespace
}  // namespace platform::text
