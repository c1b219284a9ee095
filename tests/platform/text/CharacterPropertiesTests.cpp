/*
 * Tests per-Character property queries, where a Character is one grapheme cluster held as UTF-8
 * and may contain several scalars. flagsOf packs eleven boolean predicates into a string of '1'
 * and '.', so each table row states all of them at once. Each row's optional numbers give the
 * expected whole-number, hex-digit and ASCII values. Each is-query is checked to be true exactly
 * when its value query returns a value.
 */
#include <gtest/gtest.h>
#include <optional>

#include "platform/text/CharacterProperties.hpp"

namespace platform::text {
namespace {

// One row per Character; `flags` has '1' or '.' for, in order: letter (L), number (N),
// whitespace (W), newline (n), punctuation (P), symbol (S), math (M), currency (C), uppercase (u),
// lowercase (l), cased (c).
struct Row {
    const char* name;
    std::string character;
    std::string flags;
    // Expected wholeNumberValue; nullopt where there is no whole value, as for the vulgar half or
    // the keycap sequence.
    std::optional<int64_t> wholeNumber;
    // Expected hexDigitValue, which also covers fullwidth forms: fullwidth capital A gives 10, the
    // same as A.
    std::optional<int64_t> hexDigit;
    // Expected asciiValue; CR LF counts as ASCII with the line feed's value 10.
    std::optional<uint8_t> ascii;
};

// The predicate order here must match the flag positions in every row; e.g. "1.......1.1" for
// capital A sets letter, uppercase and cased.
std::string flagsOf(std::string_view c) {
    const bool values[] = {isLetter(c),      isNumber(c),    isWhitespace(c), isNewline(c),
                           isPunctuation(c), isSymbol(c),    isMathSymbol(c), isCurrencySymbol(c),
                           isUppercase(c),   isLowercase(c), isCased(c)};
    std::string result;
    for (bool value : values)
        result += value ? '1' : '.';
    return result;
}

// A combining mark takes the properties of its base, so E with a combining acute is uppercase like
// E. A multi-scalar emoji or keycap sequence is still judged as one Character. The empty string
// has no property at all.
TEST(CharacterPropertiesTest, FollowSwiftCharacterRules) {
    // Flag key by position: L N W n P S M C u l c, as listed above Row.
    const Row rows[] = {
        {"capital A", "A", "1.......1.1", std::nullopt, 10, 65},
        {"small a", "a", "1........11", std::nullopt, 10, 97},
        {"small g is not hex", "g", "1........11", std::nullopt, std::nullopt, 103},
        {"precomposed e acute", "\u00E9", "1........11", std::nullopt, std::nullopt, std::nullopt},
        {"e and combining acute", "e\u0301", "1........11", std::nullopt, std::nullopt, std::nullopt},
        {"capital E and combining acute", "E\u0301", "1.......1.1", std::nullopt, std::nullopt, std::nullopt},
        {"sharp s", "\u00DF", "1........11", std::nullopt, std::nullopt, std::nullopt},
        {"titlecase dz", "\u01C5", "1.........1", std::nullopt, std::nullopt, std::nullopt},
        {"digit seven", "7", ".1.........", 7, 7, 55},
        {"Arabic-Indic three", "\u0663", ".1.........", 3, std::nullopt, std::nullopt},
        {"vulgar half", "\u00BD", ".1.........", std::nullopt, std::nullopt, std::nullopt},
        {"superscript two", "\u00B2", ".1.........", 2, std::nullopt, std::nullopt},
        {"ideograph five", "\u4E94", "11.........", 5, std::nullopt, std::nullopt},
        {"roman numeral twelve", "\u216B", "11......1.1", 12, std::nullopt, std::nullopt},
        {"keycap one", "1\uFE0F\u20E3", ".1.........", std::nullopt, std::nullopt, std::nullopt},
        {"fullwidth capital A", "\uFF21", "1.......1.1", std::nullopt, 10, std::nullopt},
        {"fullwidth digit nine", "\uFF19", ".1.........", 9, 9, std::nullopt},
        {"space", " ", "..1........", std::nullopt, std::nullopt, 32},
        {"no-break space", "\u00A0", "..1........", std::nullopt, std::nullopt, std::nullopt},
        {"tab", "\t", "..1........", std::nullopt, std::nullopt, 9},
        {"line feed", "\n", "..11.......", std::nullopt, std::nullopt, 10},
        {"CR LF", "\r\n", "..11.......", std::nullopt, std::nullopt, 10},
        {"next line", "\u0085", "..11.......", std::nullopt, std::nullopt, std::nullopt},
        {"line separator", "\u2028", "..11.......", std::nullopt, std::nullopt, std::nullopt},
        {"exclamation mark", "!", "....1......", std::nullopt, std::nullopt, 33},
        {"inverted question mark", "\u00BF", "....1......", std::nullopt, std::nullopt, std::nullopt},
        {"em dash", "\u2014", "....1......", std::nullopt, std::nullopt, std::nullopt},
        {"plus", "+", ".....11....", std::nullopt, std::nullopt, 43},
        {"circumflex is Math but Sk", "^", ".....11....", std::nullopt, std::nullopt, 94},
        {"dollar", "$", ".....1.1...", std::nullopt, std::nullopt, 36},
        {"euro", "\u20AC", ".....1.1...", std::nullopt, std::nullopt, std::nullopt},
        {"integral", "\u222B", ".....11....", std::nullopt, std::nullopt, std::nullopt},
        {"thumbs up with skin tone", "\U0001F44D\U0001F3FD", ".....1.....", std::nullopt, std::nullopt,
         std::nullopt},
        {"empty", "", "...........", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(flagsOf(row.character), row.flags);
        EXPECT_EQ(wholeNumberValue(row.character), row.wholeNumber);
        // Each is-query is compared with whether its value query returned a value, so the paired
        // functions cannot disagree.
        EXPECT_EQ(isWholeNumber(row.character), row.wholeNumber.has_value());
        EXPECT_EQ(hexDigitValue(row.character), row.hexDigit);
        EXPECT_EQ(isHexDigit(row.character), row.hexDigit.has_value());
        EXPECT_EQ(asciiValue(row.character), row.ascii);
        EXPECT_EQ(isASCII(row.character), row.ascii.has_value());
    }
}

}  // namespace
}  // namespace platform::text
