// The English spoken-to-written taggers beyond their case tables (itn/cases/en_*.tsv): the faults
// they must not have, a reference speller's sweep, the options of the C interface and generated
// inputs.

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnEnglishTargets.hpp"
#include "tests/textnorm/EditedInputs.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"
#include "textnorm/itn/en/Decimal.hpp"
#include "textnorm/itn/en/Measure.hpp"
#include "textnorm/itn/en/Money.hpp"
#include "textnorm/itn/en/Punctuation.hpp"
#include "textnorm/itn/en/Telephone.hpp"

namespace {

namespace cardinal = wordshaper::itn::en::cardinal;
using wordshaper::itn::writeDigits;

using wordshaper::testing::normalizeExpression;
using wordshaper::testing::show;

// ---------------------------------------------------------------------------------------------
// Number words

TEST(ItnEnCardinal, DigitStringsAndOverflowGiveNoValue) {
    std::string thirtyEightNines, thirtyNineNines;
    for (int i = 0; i < 38; ++i) thirtyEightNines += "nine ";
    thirtyNineNines = thirtyEightNines + "nine";
    EXPECT_EQ(show(cardinal::words_to_number(thirtyEightNines)), std::string(38, '9'));
    EXPECT_EQ(show(cardinal::words_to_number(thirtyNineNines)), "none");
    // "hundred" repeated used to multiply past 2^127; scale words past the range give none.
    std::string hundreds = "one";
    for (int i = 0; i < 25; ++i) hundreds += " hundred";
    EXPECT_EQ(show(cardinal::words_to_number(hundreds)), "none");
    EXPECT_EQ(show(cardinal::words_to_number("nine hundred ninety nine sextillion")),
              "999000000000000000000000");
}

TEST(ItnEnCardinal, LongYearLikeChainsDoNotRecurse) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "nineteen hundred ";
    // Each level adds its 1900 to the reading of the rest, as the nested form reads.
    EXPECT_EQ(show(cardinal::words_to_number(text)), "190000000");
    // A short chain keeps the year-like reading: 19 × 100 + (19 × 100 + 5).
    EXPECT_EQ(show(cardinal::words_to_number("nineteen hundred nineteen hundred five")), "3805");
}

TEST(ItnEnCardinal, Tagger) {
    EXPECT_EQ(show(cardinal::parse_aviation("one twenty")), "120");
    EXPECT_EQ(cardinal::single_digit_char("oh"), '0');
    EXPECT_FALSE(cardinal::single_digit_char("Oh"));
    EXPECT_FALSE(cardinal::single_digit_char("ten"));
}

// A reference speller built from the reader's own word tables.
std::string spell(__int128 n) {
    static const char* ones[] = {"zero",    "one",     "two",       "three",    "four",
                                 "five",    "six",     "seven",     "eight",    "nine",
                                 "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* tens[] = {"", "", "twenty", "thirty", "forty",
                                 "fifty", "sixty", "seventy", "eighty", "ninety"};
    static const char* scales[] = {"", "thousand", "million", "billion", "trillion",
                                   "quadrillion", "quintillion", "sextillion"};
    if (n == 0) return "zero";
    auto below1000 = [&](int v) {
        std::string s;
        if (v >= 100) s += std::string(ones[v / 100]) + " hundred";
        v %= 100;
        if (v == 0) return s;
        if (!s.empty()) s += ' ';
        if (v < 20) return s + ones[v];
        s += tens[v / 10];
        if (v % 10) s += std::string(" ") + ones[v % 10];
        return s;
    };
    std::vector<int> groups;
    while (n > 0) {
        groups.push_back(static_cast<int>(n % 1000));
        n /= 1000;
    }
    std::string out;
    for (std::size_t i = groups.size(); i-- > 0;) {
        if (groups[i] == 0) continue;
        if (!out.empty()) out += ' ';
        out += below1000(groups[i]);
        if (i > 0) out += std::string(" ") + scales[i];
    }
    return out;
}

TEST(ItnEnCardinal, ReadsEverySpelledNumber) {
    for (int n = 0; n <= 200000; ++n) {
        const std::string words = spell(n);
        ASSERT_EQ(show(cardinal::words_to_number(words)), std::to_string(n)) << words;
        if (n % 97 == 0) {  // the tagger's extra steps on a sample
            ASSERT_EQ(show(cardinal::parse(words)), n == 0 ? "zero" : std::to_string(n)) << words;
        }
    }
    std::mt19937_64 rng(49);
    for (int i = 0; i < 20000; ++i) {
        // Below 10^24: up to eight groups of three digits.
        __int128 n = 0;
        for (int g = 0; g < 8; ++g) n = n * 1000 + static_cast<__int128>(rng() % 1000);
        const std::string words = spell(n);
        ASSERT_EQ(show(cardinal::words_to_number(words)), writeDigits(n)) << words;
        ASSERT_EQ(show(cardinal::parse_with_reading(words, cardinal::words_to_number)),
                  n == 0 ? "zero" : writeDigits(n))
            << words;
    }
}

// ---------------------------------------------------------------------------------------------
// Money

TEST(ItnEnMoney, Faults) {
    // The hundreds form applies only to a head of 1 to 99.
    EXPECT_EQ(show(wordshaper::itn::en::money::parse("two thousand five hundred dollars")), "$2500");
    // Amounts beyond 64 bits give no value, never their low bits.
    EXPECT_EQ(show(wordshaper::itn::en::money::parse("ten sextillion dollars")), "none");
}

// ---------------------------------------------------------------------------------------------
// Decimals

TEST(ItnEnDecimal, Past64BitsThereIsNoValue) {
    // Never its low bits.
    EXPECT_EQ(show(wordshaper::itn::en::decimal::parse("ten sextillion point five")), "none");
    EXPECT_EQ(show(wordshaper::itn::en::decimal::parse("two point five \xC3\xA9million")), "none");
}

// ---------------------------------------------------------------------------------------------
// Measures

TEST(ItnEnMeasure, UnitSymbols) {
    namespace measure = wordshaper::itn::en::measure;
    EXPECT_EQ(show(measure::get_unit_symbol("kilobyte")), "kb");
    EXPECT_EQ(show(measure::get_unit_symbol("litres")), "l");
    EXPECT_EQ(show(measure::get_unit_symbol("inch")), "none");
    EXPECT_EQ(measure::get_unit_mappings().size(), 90u);
}

// ---------------------------------------------------------------------------------------------
// Telephone numbers and digit sequences

TEST(ItnEnTelephone, DigitSequencesWithDouble) {
    namespace tel = wordshaper::itn::en::telephone;
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("double ten")), "1010");
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("triple zero")), "000");
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("one two double")), "12");
}

TEST(ItnEnTelephone, OrdinaryTextIsNotANumber) {
    EXPECT_EQ(normalizeExpression("we have one cat and two dogs and three birds"),
              "we have one cat and two dogs and three birds");
    // The words before the number are no longer dropped.
    EXPECT_EQ(normalizeExpression("please call five five five one two three four"),
              "please call five five five one two three four");
    EXPECT_EQ(normalizeExpression("five five five one two three four"), "555-1234");
}

// ---------------------------------------------------------------------------------------------
// Spelled words and punctuation

TEST(ItnEnPunctuation, TableSize) {
    EXPECT_EQ(wordshaper::itn::en::punctuation::PUNCTUATION.size(), 38u);
}

// ---------------------------------------------------------------------------------------------
// End to end

std::string withOptions(const std::string& text, int aviation, int keepSecond) {
    char* out = vesk_normalize_with_options(text.c_str(), aviation, keepSecond);
    std::string result(out);
    vesk_free_string(out);
    return result;
}

TEST(ItnEnEndToEnd, Options) {
    // Aviation reads runs of numbers as digit groups side by side.
    EXPECT_EQ(withOptions("one twenty", 1, 0), "120");
    EXPECT_EQ(withOptions("twenty seven zero", 1, 0), "270");
    EXPECT_EQ(withOptions("one twenty", 0, 0), "01:20");  // without it, a clock time
    // keep-second leaves a bare "second" a word.
    EXPECT_EQ(withOptions("second", 0, 1), "second");
    EXPECT_EQ(withOptions("second", 0, 0), "2nd");
    EXPECT_EQ(withOptions("twenty second", 0, 1), "22nd");
}

// The fuzz target's calls over generated inputs: spoken phrases cut, spliced and salted with
// ill-formed bytes, and plain random bytes.
TEST(ItnEnFuzz, TaggersSurviveArbitraryBytes) {
    const std::vector<std::string> seeds = {
        "twenty five dollars and fifty cents", "seven thirty p m e s t",
        "the fifth of January twenty twenty", "john dot smith at example dot com",
        "plus four four double five triple zero", "one and a half",
        "r t x three zero eight zero", "minus forty degrees celsius per square meter",
        "quarter to one", "ssn is one two three", "h t t p s colon slash slash",
        "\xC4\xB0 \xE2\x84\xAA \xE1\xBA\x9E doctor"};
    std::mt19937 rng(4949);
    const auto run = [](const std::string& text) { return wordshaper::itn::en::fuzzing::runAll(text); };
    EXPECT_GT(wordshaper::testing::runOnEditedSeedsThenRandomBytes(rng, seeds, 3000, run), 0);
}

}  // namespace
