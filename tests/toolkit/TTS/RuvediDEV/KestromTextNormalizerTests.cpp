/*
 * Runs KestromTextNormalizer::normalize over tables of input and expected output, one table per
 * theme: spacing and punctuation, quotes and typography, symbols, ratings and degrees, money and
 * word rewrites, and ill-formed UTF-8. A last table checks prepareTextPrompt, which also
 * capitalises the start, closes the sentence and returns a frames-after-EOS count.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"

namespace tessaphone {
namespace {

// One normalize expectation; input is raw bytes and may hold invalid UTF-8.
struct Case {
    std::string input;
    std::string expected;
};

// Streams the input into each failure so the failing row is named.
void expectNormalizes(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(KestromTextNormalizer::normalize(c.input), c.expected) << c.input;
}

// Whitespace of any kind, including the ideographic space, collapses to single spaces. Colons,
// semicolons and brackets become commas, but a colon between digits stays (10:30). Dashes,
// bullets, arrows, control characters, zero-width joiners and emoji are dropped, and a space
// before a comma is removed while one before "!" stays.
TEST(KestromTextNormalizerTest, SpacingAndPunctuation) {
    expectNormalizes({
        {"", ""},
        {" \t\n\u3000 ", ""},
        {"  a \t b\n\nc  ", "a b c"},
        {"Hello , world !", "Hello, world !"},
        {"Wait!, no", "Wait, no"},
        {"He left (quietly).", "He left, quietly."},
        {"Note: this; that", "Note, this, that"},
        {"at 10:30", "at 10:30"},
        {"Wait\u2026", "Wait."},
        {"a\u2013b \u2014 c", "a b c"},
        {"[x] {y} \u2022 z \u2192 w", "x y z w"},
        {"a\u0007b\u200Dc", "a b c"},
        {"nice \U0001F600 day", "nice day"},
    });
}

// Curly and angle quotes become straight ones, and a closing quote that ends the text is dropped
// in the rows shown. Diacritics are removed from some letters and kept on others, as the row with
// é and Ł shows. Subscript digits and letters become plain ones.
TEST(KestromTextNormalizerTest, QuotesAndTypography) {
    expectNormalizes({
        {"\u201CHello,\u201D she said \u2014 it\u2019s 25\u00B0C. \u2605\u2605\u2605\u2605\u2606",
         "\"Hello,\" she said it's 25 degrees Celsius. 4 out of 5 stars"},
        {"\u00ABoui\u00BB", "\"oui"},  // a closing quote at the end goes
        {"`tick\u00B4 \u2018a\u2019", "'tick' 'a'"},
        {"well\u2010known \u2011 \u2012 \u2015", "well-known - - -"},
        {"\"Go!'", "\"Go!"},
        {"the dogs'", "the dogs'"},
        {"He said 'stop.'\"", "He said 'stop."},
        {"He said \"stop.\"'", "He said \"stop.\"'"},
        {"\u00CCsl\u0101nd \u0148o \u00E9t\u00E9 \u0141\u00F3d\u017A",
         "Island no \u00E9t\u00E9 \u0141\u00F3dz"},
        {"H\u2082O and x\u1D62", "H2O and xi"},
    });
}

// Superscript 2 and 3 after a base read as squared and cubed, and other exponents as "to the power
// of". A bare superscript, or one after a space, is just its digits. An asterisk reads as star
// only at word start, and ~ reads as about only before a digit.
TEST(KestromTextNormalizerTest, SymbolsAndSigns) {
    expectNormalizes({
        {"E=mc\u00B2", "E equals mc squared"},
        {"\u03B1", "alpha"},
        {"\u2264", "less than or equal to"},
        {"I \u2764\uFE0F it", "I love it"},
        {"I \u2665 it", "I love it"},
        {"x\u00B2", "x squared"},
        {"10\u00B3", "10 cubed"},
        {"2\u2075", "2 to the power of 5"},
        {"f(x)\u00B2", "f, x, squared"},
        {"\u00B2", "2"},
        {"x \u00B9\u2070", "x 10"},
        {"e\u207B\u00B9", "e to the power of minus 1"},
        {"3 \u00D7 4 \u00F7 2", "3 times 4 divided by 2"},
        {"*5 stars", "star 5 stars"},
        {"a*5", "a 5"},
        {"~5 min", "about 5 min"},
        {"~x", "~x"},
        {"5 \u00B1 1", "5 plus or minus 1"},
        {"\u221A9 \u2248 3 \u2260 4", "square root of 9 approximately 3 is not equal to 4"},
    });
}

// Filled stars are counted, and ½ adds a half that the word rules then read as a decimal. "out of
// N" appears only when an empty star follows. The degree sign reads as degrees, singular after 1,
// and adds Celsius or Fahrenheit only when that letter ends the word (5°Cats). N° and n° before a
// number become Number and number, while º after a digit stays.
TEST(KestromTextNormalizerTest, RatingsDegreesAndNumberSigns) {
    expectNormalizes({
        {"\u2605\u2605\u2605\u2605\u2606", "4 out of 5 stars"},
        {"\u2605\u2605", "2 stars"},
        // The first pass writes 3.5; the word rules then read the decimal.
        {"\u2605\u2605\u2605\u2606\u00BD", "3 point 5 out of 5 stars"},
        {"\u2605", "1 stars"},
        {"\u2606", "0 out of 1 stars"},
        {"\u2605\u2605\u2605\u00BD\u2606", "3 point 5 stars 0 out of 1 stars"},
        {"25\u00B0C.", "25 degrees Celsius."},
        {"1\u00B0F", "1 degree Fahrenheit"},
        {"21\u00B0", "21 degrees"},
        {"5\u00B0Cats", "5 degrees Cats"},
        {"N\u00B0 5", "Number 5"},
        {"n\u00B0 7", "number 7"},
        {"n.\u00BA 7", "number 7"},
        {"No. 7", "No. 7"},
        {"in\u00B0", "in degrees"},
        {"1\u00BA", "1\u00BA"},
    });
}

// A currency sign after a number reads as its unit, but a sign followed by a space ($ 5) stays as
// it is. Phone runs, web addresses, ranks, abbreviations and elongated words are rewritten through
// the word rules.
TEST(KestromTextNormalizerTest, MoneyAndWords) {
    expectNormalizes({
        {"It costs $5.", "It costs 5 dollars."},
        {"5 $", "5 dollars"},
        {"20 \u20AC", "20 euros"},
        {"$ 5", "$ 5"},
        {"5 $5", "5 5 dollars"},
        {"Call +1 555 123 4567.", "Call plus one, five five five, one two three, four five six seven."},
        {"Visit www.example.com today", "Visit W-W-W dot example dot com today"},
        {"Lt Col. Smith w/ Sgt Jones, Jan. 5", "Lieutenant Colonel. Smith with Sergeant Jones, January 5"},
        {"Sooo good!!!", "So good!!!"},
    });
}

// A truncated sequence gives one U+FFFD, while an encoded surrogate gives one per byte. The
// length-3 constructor keeps the NUL byte, which becomes a space.
TEST(KestromTextNormalizerTest, IllFormedUtf8ReadsAsReplacementCharacters) {
    expectNormalizes({
        {std::string("a\xFF"
                     "b"),
         "a\uFFFDb"},
        {std::string("\xC3"), "\uFFFD"},
        {std::string("x\xE2\x82"), "x\uFFFD"},
        {std::string("\xED\xA0\x80 ok"), "\uFFFD\uFFFD\uFFFD ok"},
        {std::string("a\0b", 3), "a b"},
    });
    // Whatever mix of broken bytes goes in, the output must be valid UTF-8.
    const std::string mixed = "\xF0\x9F \xC0\xAF $5 \xFE\xFF\xE2\x80\x9C";
    EXPECT_TRUE(platform::text::isValidUtf8(KestromTextNormalizer::normalize(mixed)));
}

// Four words keep 3 frames after EOS while five give 1, and empty or blank input gives empty text.
// The first letter is upper-cased (ß becomes SS, the fi ligature FI), and a full stop is added
// unless the text already ends in ? or a quote.
TEST(KestromTextNormalizerTest, PrepareTextPrompt) {
    // One prepareTextPrompt expectation: the cleaned prompt text and its frames-after-EOS count.
    struct PromptCase {
        std::string input;
        std::string text;
        int framesAfterEos;
    };
    const std::vector<PromptCase> cases = {
        {"  hello world ", "Hello world.", 3},
        {"\u00DF is a letter", "SS is a letter.", 3},
        {"one two three four five", "One two three four five.", 1},
        {"one two three four", "One two three four.", 3},
        {"is it?", "Is it?", 3},
        {"a\r\nb\tc\u00A0 d", "A b c d.", 3},
        {"", "", 3},
        {" \n ", "", 3},
        {"\u00E9t\u00E9 2", "\u00C9t\u00E9 2.", 3},
        {"\"quoted\"", "\"quoted\"", 3},
        {"\uFB01ne", "FIne.", 3},
    };
    for (const auto& c : cases) {
        const auto prompt = KestromTextNormalizer::prepareTextPrompt(c.input);
        EXPECT_EQ(prompt.text, c.text) << c.input;
        EXPECT_EQ(prompt.framesAfterEos, c.framesAfterEos) << c.input;
    }
}

}  // namespace
}  // namespace tessaphone
