// The English spoken-to-written taggers: one table of cases per tagger, the faults they must not
// have, and whole sentences through the C interface.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnEnglishTargets.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"
#include "textnorm/itn/en/Date.hpp"
#include "textnorm/itn/en/Decimal.hpp"
#include "textnorm/itn/en/Electronic.hpp"
#include "textnorm/itn/en/Fraction.hpp"
#include "textnorm/itn/en/Measure.hpp"
#include "textnorm/itn/en/Money.hpp"
#include "textnorm/itn/en/Ordinal.hpp"
#include "textnorm/itn/en/Punctuation.hpp"
#include "textnorm/itn/en/Telephone.hpp"
#include "textnorm/itn/en/Time.hpp"
#include "textnorm/itn/en/Whitelist.hpp"
#include "textnorm/itn/en/Word.hpp"
#include "textnorm/itn/es/Punctuation.hpp"

namespace {

namespace cardinal = wordshaper::itn::en::cardinal;
using wordshaper::itn::writeDigits;

std::string show(const std::optional<__int128>& v) { return v ? writeDigits(*v) : "none"; }
std::string show(const std::optional<std::string>& v) { return v ? *v : "none"; }

struct Case {
    std::string input;
    std::string expected;  // "none" for no result
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(show(f(c.input)), c.expected) << "input: " << c.input;
}

std::string normalize(char* (*fn)(const char*), const std::string& text) {
    char* out = fn(text.c_str());
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Number words

TEST(ItnEnCardinal, GeneralReading) {
    expectTable({{"one hundred and five", "105"},
                 {"one two three", "123"},
                 {"oh five", "5"},
                 {"oh", "none"},
                 {"zero", "0"},
                 {"nineteen hundred one two", "1912"},
                 {"twenty one hundred", "2100"},
                 {"nineteen hundred", "1900"},
                 {"nineteen hundred and five", "1905"},
                 {"two million three hundred thousand", "2300000"},
                 {"a hundred", "100"},
                 {"One Thousand Two Hundred Thirty Four", "1234"},
                 {"one\xC2\xA0million", "1000000"},
                 {"and", "none"},
                 {"", "none"},
                 {"twenty cats", "none"},
                 {"ten lakh", "1000000"},
                 {"one crore twenty lakh", "12000000"}},
                cardinal::words_to_number);
}

TEST(ItnEnCardinal, RunsThatAreNotOneNumberAreRefused) {
    expectTable({{"twenty twenty", "none"},
                 {"nineteen eighty four", "none"},
                 {"one thousand million", "none"},
                 {"one million one million", "none"},
                 {"five five hundred", "none"},  // "five" then "five hundred"
                 {"three twelve", "none"},
                 {"one hundred hundred", "none"},
                 {"thousand million", "none"},
                 {"one zero hundred", "none"},
                 {"twenty five", "25"},
                 {"one million one thousand", "1001000"}},
                cardinal::words_to_number);
}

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

TEST(ItnEnCardinal, AviationReading) {
    expectTable({{"twenty seven zero", "270"},
                 {"one twenty", "120"},
                 {"twenty one", "21"},
                 {"nineteen oh five", "none"},
                 {"one two three", "123"},
                 {"two thousand", "2000"},
                 {"seventy seventy", "7070"}},
                cardinal::words_to_number_aviation);
}

TEST(ItnEnCardinal, Tagger) {
    expectTable({{"zero", "zero"},
                 {"Twelve", "Twelve"},
                 {"twelve", "12"},
                 {"negative twenty one", "-21"},
                 {"minus zero", "-0"},
                 {"one million", "1000000"},
                 {"minus", "none"},
                 {"  Twenty Five ", "25"}},
                cardinal::parse);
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

TEST(ItnEnMoney, Forms) {
    expectTable({{"five dollars", "$5"},
                 {"one dollar", "$1"},
                 {"one dollars", "none"},
                 {"fifteen hundred dollars", "$1500"},
                 {"twenty five hundred dollars", "$2500"},
                 {"five fifty dollars", "$550"},
                 {"twenty five dollars and fifty cents", "$25.50"},
                 {"one dollar and five cents", "$1.05"},
                 {"five dollars twenty", "$5.20"},
                 {"five dollars and fifty", "$5.50"},
                 {"fifty cents", "$0.50"},
                 {"five cents", "$0.05"},
                 {"one cent", "$0.01"},
                 {"two cent", "none"},
                 {"one point five dollars", "$1.5"},
                 {"point five dollars", "$.5"},
                 {"one point fifty dollars", "none"},
                 {"Three Million Dollars", "$3 Million"},
                 {"two point five million dollars", "$2.5 million"},
                 {"five million won", "\u20A95 million"},
                 {"three billion yen", "\u00A53 billion"},
                 {"two million yuan", "2 million yuan"},
                 {"one point five billion yuan", "1.5 billion yuan"},
                 {"  \xC4\xB0 Million Dollars", "none"},
                 {"twenty twenty dollars", "none"},
                 {"the dollar", "none"}},
                wordshaper::itn::en::money::parse);
}

TEST(ItnEnMoney, Faults) {
    // The hundreds form applies only to a head of 1 to 99.
    EXPECT_EQ(show(wordshaper::itn::en::money::parse("two thousand five hundred dollars")), "$2500");
    // A hundred cents or more is refused instead of written after the point.
    expectTable({{"five dollars and one hundred fifty cents", "none"},
                 {"five dollars one hundred fifty cents", "none"},
                 {"one hundred fifty cents", "none"},
                 {"five dollars one hundred", "none"}},
                wordshaper::itn::en::money::parse);
    // Amounts beyond 64 bits give no value, never their low bits.
    EXPECT_EQ(show(wordshaper::itn::en::money::parse("ten sextillion dollars")), "none");
}

// ---------------------------------------------------------------------------------------------
// Decimals

TEST(ItnEnDecimal, Forms) {
    expectTable({{"two point five", "2.5"},
                 {"zero point five", "0.5"},
                 {"point five", ".5"},
                 {"negative two point oh five", "-2.05"},
                 {"three point one four one five nine", "3.14159"},
                 {"one point fifteen", "1.15"},
                 {"five million", "5 million"},
                 {"one point five billion", "1.5 billion"},
                 {"one thousand", "1 thousand"},
                 {"Two Point Five Million", "2.5 Million"},
                 {"million", "none"},
                 {"minus five million", "none"},
                 {"two point", "none"},
                 {"two point five point six", "none"},
                 {"five cats", "none"},
                 // The scale word is cut from the typed text through the lowered text's map.
                 {"\xE2\x84\xAA point five Million", "none"},
                 {"five \xC4\xB0 point two", "none"}},
                wordshaper::itn::en::decimal::parse);
    // Past 64 bits there is no value, never its low bits.
    EXPECT_EQ(show(wordshaper::itn::en::decimal::parse("ten sextillion point five")), "none");
    EXPECT_EQ(show(wordshaper::itn::en::decimal::parse("two point five \xC3\xA9million")), "none");
}

// ---------------------------------------------------------------------------------------------
// Measures

TEST(ItnEnMeasure, Forms) {
    expectTable({{"five kilograms", "5 kg"},
                 {"two point five kilograms", "2.5 kg"},
                 {"minus forty degrees celsius", "-40 \u00B0C"},
                 {"sixty miles per hour", "60 mph"},
                 {"sixty kilometers per hour", "60 km/h"},
                 {"five square feet", "5 sq ft"},
                 {"three square kilometers", "3 km\u00B2"},
                 {"three cubic meters", "3 m\u00B3"},
                 {"fifty percent", "50 %"},
                 {"five kilobyte", "none"},
                 {"minus five miles per hour", "-5 mph"},
                 {"five inches", "none"},
                 {"miles per hour", "none"},
                 {"ten kilograms force per square centimeter", "10 kgf/cm\u00B2"},
                 {"five newtons per square meter", "none"},
                 {"five people per square meter", "none"},
                 {"two per square meter", "2 /m\u00B2"},
                 {"five liters per second", "5 l/s"},
                 {"Five Kilo Watt Hours", "5 kWh"},
                 {"twenty twenty meters", "none"}},
                wordshaper::itn::en::measure::parse);
    namespace measure = wordshaper::itn::en::measure;
    EXPECT_EQ(show(measure::get_unit_symbol("kilobyte")), "kb");
    EXPECT_EQ(show(measure::get_unit_symbol("litres")), "l");
    EXPECT_EQ(show(measure::get_unit_symbol("inch")), "none");
    EXPECT_EQ(measure::get_unit_mappings().size(), 90u);
}

// ---------------------------------------------------------------------------------------------
// Telephone numbers and digit sequences

TEST(ItnEnTelephone, Forms) {
    expectTable({{"five five five one two three four", "555-1234"},
                 {"one eight hundred five five five one two one two", "none"},
                 {"plus four four two zero seven nine four six", "+44 207-946"},
                 {"plus four four one", "+44 1"},
                 {"plus one", "none"},
                 {"one two", "none"},
                 {"one two three", "123"},
                 {"two one two five five five one two three four", "212-555-1234"},
                 {"one two one two five five five one two three four", "1 212-555-1234"},
                 {"double five triple zero one two", "550-0012"},
                 {"one two dot three four dot five", "12.34.5"},
                 {"one dot dot two", "none"},
                 {"one two, three four five", "none"},
                 {"one two point three four five", "none"},
                 {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
                 {"My Ssn one two three four five six seven eight", "none"},
                 {"My Ssn one two three four five six seven eight nine", "my Ssn is 123-45-6789"},
                 {"r t x three zero eight zero", "RTX 3080"},
                 {"x one", "x1"},
                 {"double", "none"}},
                wordshaper::itn::en::telephone::parse);
    namespace tel = wordshaper::itn::en::telephone;
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("double ten")), "1010");
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("triple zero")), "000");
    EXPECT_EQ(show(tel::parse_digit_sequence_with_double("one two double")), "12");
}

TEST(ItnEnTelephone, OrdinaryTextIsNotANumber) {
    expectTable({{"we have one cat and two dogs and three birds", "none"},
                 {"please call five five five one two three four", "none"},
                 {"a dog and one cat", "none"},
                 {"ssn is one two three four five six seven eight nine zero", "none"},
                 {"ssn is one two three four five six seven eight nine and more", "none"},
                 {"one two three dot four cats", "none"},
                 {"one and two three", "none"}},
                wordshaper::itn::en::telephone::parse);
    EXPECT_EQ(normalize(vesk_normalize, "we have one cat and two dogs and three birds"),
              "we have one cat and two dogs and three birds");
    // The words before the number are no longer dropped.
    EXPECT_EQ(normalize(vesk_normalize, "please call five five five one two three four"),
              "please call five five five one two three four");
    EXPECT_EQ(normalize(vesk_normalize, "five five five one two three four"), "555-1234");
}

// ---------------------------------------------------------------------------------------------
// Ordinals and fractions

TEST(ItnEnOrdinal, Forms) {
    expectTable({{"second", "2nd"},
                 {"hundredth", "100th"},
                 {"zeroth", "0th"},
                 {"eleventh", "11th"},
                 {"twenty first", "21st"},
                 {"one hundred and twelfth", "112th"},
                 {"two thousandth", "2000th"},
                 {"one hundred twenty third", "123rd"},
                 {"twenty tenth", "none"},
                 {"three twentieth", "none"},
                 {"Twenty-First", "none"},
                 {"a hundredth", "none"},
                 {"cats", "none"},
                 // Past 64 bits: no value, never the low bits.
                 {"ten sextillion first", "none"},
                 {"ten quintillion thousandth", "none"}},
                wordshaper::itn::en::ordinal::parse);
}

TEST(ItnEnFraction, Forms) {
    expectTable({{"one half", "1/2"},
                 {"three quarters", "3/4"},
                 {"two thirds", "2/3"},
                 {"one third", "1/3"},
                 {"five hundredths", "5/100"},
                 {"twenty one fiftieths", "21/50"},
                 {"two third", "none"},
                 {"one thirds", "1/3"},
                 {"zero halves", "none"},
                 {"one hundredth", "none"},
                 {"a half", "none"},
                 {"half", "none"},
                 {"one second", "none"},
                 // A whole number before "and a" is written before the fraction.
                 {"one and a half", "1 1/2"},
                 {"twenty five and a quarter", "25 1/4"},
                 {"two and a thirds", "none"},
                 {"and a half", "none"}},
                wordshaper::itn::en::fraction::parse);
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TEST(ItnEnDate, Forms) {
    expectTable({{"january fifth", "january 5"},
                 {"January fifth twenty twenty", "January 5 2020"},
                 {"january twenty fifth twenty twenty", "january 25 2020"},
                 {"january five", "january 5"},
                 {"january forty", "none"},
                 {"January twenty twenty", "January 2020"},
                 {"the fifth of january", "5 january"},
                 {"the fifth of January twenty twenty", "5 January 2020"},
                 {"the twenty first of March nineteen ninety", "21 March 1990"},
                 {"the fifth of monday", "none"},
                 {"first quarter of twenty twenty", "Q1 2020"},
                 {"fourth quarter of two thousand and five", "Q4 2005"},
                 {"nineties", "90s"},
                 {"nineteen nineties", "1990s"},
                 {"twenty twenties", "2020s"},
                 {"the nineties", "none"},
                 {"five hundred b c", "500BC"},
                 {"forty four b c", "4004BC"},
                 {"ten sixty six a d", "1066AD"},
                 {"nineteen eighty four", "1984"},
                 {"twenty nineteen", "2019"},
                 {"twenty twenty", "none"},
                 {"twenty twenty one", "2021"},
                 {"two thousand five", "2005"},
                 {"nineteen", "none"},
                 // Years past 64 bits give no value, never their low bits.
                 {"ten sextillion b c", "none"},
                 {"two thousand ten sextillion", "none"}},
                wordshaper::itn::en::date::parse);
    namespace date = wordshaper::itn::en::date;
    expectTable({{"nineteen oh five", "1905"},
                 {"twenty one", "2001"},
                 {"two thousand and five", "2005"},
                 {"nineteen hundred", "1900"},
                 {"eleven hundred", "1100"}},
                [](const std::string& t) -> std::optional<std::string> {
                    const auto y = date::parse_year_number(t);
                    if (!y) return std::nullopt;
                    return std::to_string(*y);
                });
}

TEST(ItnEnTime, Forms) {
    expectTable({{"seven thirty", "07:30"},
                 {"seven oh five", "07:05"},
                 {"seven forty five", "07:45"},
                 {"ten thirty", "none"},
                 {"ten oh five", "10:05"},
                 {"ten thirty p m", "10:30 p.m."},
                 {"seven thirty p m", "07:30 p.m."},
                 {"three p m", "03:00 p.m."},
                 {"three", "none"},
                 {"seven in the evening", "07:00 p.m."},
                 {"seven in the morning", "07:00 a.m."},
                 {"four in the afternoon", "04:00 p.m."},
                 {"Seven thirty P M", "07:30 P.M."},
                 {"seven thirty P m", "07:30 p.m."},
                 {"three o'clock", "03:00"},
                 {"three oclock", "03:00"},
                 {"half past three", "03:30"},
                 {"quarter past three", "03:15"},
                 {"quarter to three", "02:45"},
                 {"quarter to one", "12:45"},
                 {"ten to three", "02:50"},
                 {"twenty five minutes to four", "03:35"},
                 {"ten to three to four", "none"},
                 {"seven thirty p m e s t", "07:30 p.m. est"},
                 {"nine a m g m t", "09:00 a.m. gmt"},
                 {"nine a m GMT", "09:00 a.m. GMT"},
                 {"twelve fifteen", "none"},
                 {"twelve fifteen a m", "12:15 a.m."},
                 {"thirteen thirty", "none"},
                 {"Meet ten to three p m", "Meet 02:50 p.m."},
                 // Hours and minutes outside the clock give no value.
                 {"quarter past thirty", "none"},
                 {"half past ninety", "none"},
                 {"seventy to three", "none"},
                 {"ten to thirty", "none"},
                 {"fifty o'clock", "none"},
                 {"quarter to zero", "none"}},
                wordshaper::itn::en::time::parse);
}

// ---------------------------------------------------------------------------------------------
// Whitelist and Spanish punctuation

TEST(ItnEnWhitelist, Forms) {
    expectTable({{"the doctor said", "the dr. said"},
                 {"Doctor Smith", "Dr. Smith"},
                 {"doctor doctor", "dr. doctor"},
                 {"For example", "E.g."},
                 {"mister and misses Brown", "mr. and mrs. Brown"},
                 {"doctors", "dr.s"},
                 {"the saints", "the st.s"},
                 {"c u d n n", "cuDNN"},
                 {"C U D N N", "cuDNN"},
                 {"the r t x card", "none"},
                 {"cat five e", "CAT5e"},
                 {"buy s and p five hundred funds", "buy S&P 500 funds"},
                 {"seven eleven", "7-eleven"},
                 {"nothing listed here", "none"},
                 // Characters whose lower case has another length before the phrase keep the cut
                 // in place.
                 {"\xC4\xB0stanbul doctor visit", "\xC4\xB0stanbul dr. visit"},
                 {"\xE2\x84\xAA\xE2\x84\xAA mister X", "\xE2\x84\xAA\xE2\x84\xAA mr. X"},
                 {"STRA\xE1\xBA\x9E\xE1\xBA\x9E Saint Paul", "STRA\xE1\xBA\x9E\xE1\xBA\x9E St. Paul"}},
                wordshaper::itn::en::whitelist::parse);
}

TEST(ItnEsPunctuation, Forms) {
    expectTable({{"punto", "."},
                 {"Punto y coma", ";"},
                 {"signo de interrogaci\u00F3n", "?"},
                 {" Signo de exclamaci\u00F3n ", "!"},
                 {"gui\u00F3n", "-"},
                 {"guion", "none"},
                 {"el punto", "none"}},
                wordshaper::itn::es::punctuation::parse);
}

// ---------------------------------------------------------------------------------------------
// Electronic addresses

TEST(ItnEnElectronic, Forms) {
    expectTable({{"john dot smith at example dot com", "john.smith@example.com"},
                 {"h t t p s colon slash slash example dot com", "https://example.com"},
                 {"http colon slash slash example dot org slash docs", "http://example.org/docs"},
                 {"w w w dot example dot com", "www.example.com"},
                 {"example dot com", "example.com"},
                 {"the dot is red", "none"},
                 {"meet at noon", "none"},
                 {"J Oak dot com", "jOak.com"},
                 {"J dot com", "J.com"},
                 {"b o b at mail dot com", "b0b@mail.com"},  // "o" is a digit before "at"
                 {"mail at b o b dot com", "mail@bob.com"},      // and a letter after it
                 {"john underscore doe two at mail dot com", "john_doe2@mail.com"},
                 {"Mail dot Example dot com is down", "Mail.Example.com is down"},
                 {"site one dot com", "site1.com"},
                 // The split point is found in the lowered text and cut in the typed one: a
                 // character that changes length when lowered must not shift it.
                 {"\xC4\xB0\xC4\xB0x at Example dot com", "\xC4\xB0\xC4\xB0x@Example.com"},
                 {"\xE2\x84\xAA\xE2\x84\xAA at Example dot com", "\xE2\x84\xAA\xE2\x84\xAA@Example.com"},
                 {"\xE1\xBA\x9E\xE1\xBA\x9E at Example dot com", "\xE1\xBA\x9E\xE1\xBA\x9E@Example.com"}},
                wordshaper::itn::en::electronic::parse);
}

// ---------------------------------------------------------------------------------------------
// Spelled words and punctuation

TEST(ItnEnPunctuationAndWord, Forms) {
    expectTable({{"Question Mark", "?"},
                 {"question  mark", "none"},
                 {" ellipsis ", "..."},
                 {"back slash", "\\"},
                 {"pipe", "|"},
                 {"questions", "none"}},
                wordshaper::itn::en::punctuation::parse);
    expectTable({{"b two", "b2"},
                 {"A B C one", "ABC1"},
                 {"b twenty five", "none"},
                 {"twenty one,", "21 ,"},
                 {",", "none"},
                 {"a dog", "none"},
                 {"hello!", "none"}},
                wordshaper::itn::en::word::parse);
    EXPECT_EQ(wordshaper::itn::en::punctuation::PUNCTUATION.size(), 38u);
}

// ---------------------------------------------------------------------------------------------
// End to end

TEST(ItnEnEndToEnd, Sentences) {
    const std::vector<Case> cases = {
        {"i have twenty five cats", "i have 25 cats"},
        {"it was nineteen hundred five", "it was 1905"},
        {"it cost twenty five dollars and fifty cents", "it cost $25.50"},
        {"pi is about three point one four", "pi is about 3.14"},
        {"we drove sixty miles per hour for two hours", "we drove 60 mph for 2 h"},
        {"see you at seven thirty p m on the fifth of January twenty twenty",
         "see you at 07:30 p.m. on 5 January 2020"},
        {"add three quarters of a cup", "add 3/4 of a cup"},
        {"she came twenty first", "she came 21st"},
        {"john dot smith at example dot com is my address",
         "john.smith@example.com is my address"},
        {"is it ready question mark", "is it ready ?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(vesk_normalize_sentence, c.input), c.expected) << c.input;
}

std::string withOptions(const std::string& text, int aviation, int keepSecond) {
    char* out = vesk_normalize_with_options(text.c_str(), aviation, keepSecond);
    std::string result(out);
    vesk_free_string(out);
    return result;
}

TEST(ItnEnEndToEnd, ExpressionsAndOptions) {
    const std::vector<Case> expressions = {{"twenty five dollars and fifty cents", "$25.50"},
                                           {"seven thirty p m", "07:30 p.m."},
                                           {"the fifth of January twenty twenty", "5 January 2020"},
                                           {"two point five kilograms", "2.5 kg"},
                                           {"one and a half", "1 1/2"},
                                           {"second", "2nd"},
                                           {"one two three", "123"}};
    for (const auto& c : expressions)
        EXPECT_EQ(normalize(vesk_normalize, c.input), c.expected) << c.input;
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
    int results = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = seeds[rng() % seeds.size()];
        const int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 4) {
                case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
                case 1: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
                case 2: text.insert(at, seeds[rng() % seeds.size()]); break;
                default: text = text.substr(at); break;
            }
        }
        results += wordshaper::itn::en::fuzzing::runAll(text);
    }
    for (int i = 0; i < 500; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() % 256);
        results += wordshaper::itn::en::fuzzing::runAll(bytes);
    }
    EXPECT_GT(results, 0);
}

}  // namespace
