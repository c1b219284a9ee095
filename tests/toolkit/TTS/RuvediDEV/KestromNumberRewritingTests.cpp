/*
 * Checks the number helpers of KestromTextRewriter one word at a time. Each test builds UTF-32
 * words with w, calls one helper and compares its optional result with a table, streaming the
 * input into the failure message so a broken row is named. splitSuffix and suffix separate
 * trailing punctuation. numberWords returns the spoken form plus the punctuation it leaves over,
 * while numbers and currency rewrite a whole word or decline with nullopt. digitRun and endingIn
 * take a list of words built by words() and also report how many of them they consumed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextRewriter.hpp"

namespace tessaphone {
namespace {

namespace R = KestromTextRewriter;
using Text = std::optional<std::string>;

// Converts UTF-8 test text into the Unicode scalars the rewriter works on, so every table can be
// written as plain strings.
std::u32string w(const std::string& text) { return platform::text::scalars(text); }

// Splits at the space character only and drops empty pieces, so "a  b" yields two words; tabs and
// other whitespace stay inside a word.
std::vector<std::u32string> words(const std::string& text) {
    std::vector<std::u32string> result;
    std::string current;
    // The appended space flushes the last word, so no separate step is needed after the loop.
    for (const char c : text + " ") {
        if (c == ' ') {
            if (!current.empty()) result.push_back(w(current));
            current.clear();
        } else {
            current += c;
        }
    }
    return result;
}

TEST(KestromNumberRewritingTest, Helpers) {
    // splitSuffix cuts off the trailing run of punctuation; for "..." the whole word is suffix and
    // the stem is empty.
    EXPECT_EQ(R::splitSuffix(w("007,!")), std::pair(w("007"), w(",!")));
    EXPECT_EQ(R::splitSuffix(w("...")), std::pair(w(""), w("...")));
    EXPECT_EQ(R::suffix(w("")), w(""));
    // suffix returns nullopt once a letter follows the punctuation, as in ".a".
    EXPECT_EQ(R::suffix(w(".a")), std::nullopt);
    // spell reads digits one by one and drops the dash: A-12 becomes "A one two".
    EXPECT_EQ(R::spell(w("A-12")), "A one two");
}

// words is nullopt when numberWords declines, and rest is the punctuation it leaves over, so "12,"
// gives "12" and ",". Leading zeros ("05"), ordinals ("3rd"), a lone sign, empty input and
// anything of a trillion or more are declined.
TEST(KestromNumberRewritingTest, NumberWords) {
    const struct {
        const char* input;
        Text words;
        std::string rest;
    } cases[] = {
        {"05", std::nullopt, ""},
        {"0", "0", ""},
        {"0.5", "0 point 5", ""},
        {"-7", "minus 7", ""},
        {"2024", "2024", ""},
        {"1,000,000", "1 million", ""},
        {"1234567", "1 million 234 thousand 567", ""},
        {"10000", "10 thousand", ""},
        {"3.05", "3 point 05", ""},
        {"999,999,999,999", "999 billion 999 million 999 thousand 999", ""},
        {"1,000,000,000,000", std::nullopt, ""},
        {"5.", "5", "."},
        {"3rd", std::nullopt, ""},
        {"-", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"12,", "12", ","},
    };
    // Only a non-empty result has a rest to compare; for a declined input the words column alone
    // is checked.
    for (const auto& c : cases) {
        const auto result = R::numberWords(w(c.input));
        EXPECT_EQ(result ? Text(result->first) : std::nullopt, c.words) << c.input;
        if (result) {
            EXPECT_EQ(platform::text::fromScalars(result->second), c.rest) << c.input;
        }
    }
}

// numbers reads a word with leading zeros digit by digit ("05" becomes zero five) and keeps a
// range's short end as written (2010-15 becomes 2010 to 15). A descending range such as 20-10, and
// 3-5, are declined.
TEST(KestromNumberRewritingTest, NumbersAndRanges) {
    const struct {
        const char* input;
        Text output;
    } cases[] = {
        {"05", "zero five"},         {"007,", "zero zero seven,"},   {"5.", "5."},
        {"3rd", std::nullopt},       {"10-20", "10 to 20"},          {"20-10", std::nullopt},
        {"1999-00", std::nullopt},   {"2010-15", "2010 to 15"},      {"1990-95", "1990 to 95"},
        {"1990-2000", "1990 to 2000"}, {"3-5", std::nullopt},        {"1500-page", "1 thousand 500-page"},
        {"1,500,000", "1 million 500 thousand"},
    };
    for (const auto& c : cases) EXPECT_EQ(R::numbers(w(c.input)), c.output) << c.input;
}

// A whole amount of 1 takes the singular, and two cent digits split into units and cents ($1.50).
// Zero units drop out ($0.99), a single decimal digit reads as a decimal amount ($1.5), and a
// scale suffix such as bn or m puts the unit after the scale word.
TEST(KestromNumberRewritingTest, Currency) {
    const struct {
        const char* input;
        Text output;
    } cases[] = {
        {"$5", "5 dollars"},
        {"$5.", "5 dollars."},
        {"$1", "1 dollar"},
        {"50\u00A2", "50 cents"},
        {"\u00A5100", "100 yen"},
        {"$1.50", "1 dollar and 50 cents"},
        {"\u20AC2.05", "2 euros and 5 cents"},
        {"$0.99", "99 cents"},
        {"$3.00", "3 dollars"},
        {"$0.01", "1 cents"},
        {"$1.5", "1 point 5 dollars"},
        {"$1,23.45", "123 point 45 dollars"},
        {"$.50", std::nullopt},
        {"\u00A32.50", "2 pounds and 50 cents"},
        {"$2.5bn", "2 point 5 billion dollars"},
        {"$5m", "5 million dollars"},
        {"-$5", "minus 5 dollars"},
        {"5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(R::currency(w(c.input)), c.output) << c.input;
}

// Each row gives the spoken text and how many words were consumed. A full stop after the last
// taken group ends the run ("12 34 56. 78"), but one before the third group declines it. Of the
// two-group rows, only those starting with + or 0 are taken.
TEST(KestromNumberRewritingTest, DigitRunsAndEndings) {
    const struct {
        const char* input;
        std::optional<std::pair<std::string, int>> output;
    } runs[] = {
        {"+1 555 123 4567", std::pair{std::string("plus one, five five five, one two three, four five six seven"), 4}},
        {"12 34 56", std::pair{std::string("one two, three four, five six"), 3}},
        {"12 34 56. 78", std::pair{std::string("one two, three four, five six."), 3}},
        {"12 34. 56", std::nullopt},
        {"2019 2020", std::nullopt},
        {"+44 2019", std::pair{std::string("plus four four, two zero one nine"), 2}},
        {"020 7946", std::pair{std::string("zero two zero, seven nine four six"), 2}},
        {"555 1234", std::nullopt},
        {"+44", std::nullopt},
    };
    for (const auto& c : runs) EXPECT_EQ(R::digitRun(words(c.input)), c.output) << c.input;

    // The trigger word before "in" may be Ending or ends, and the code must start with a dash. The
    // code is spelled, its trailing full stop is kept and two words are consumed.
    EXPECT_EQ(R::endingIn("Ending", words("in -4242.")), std::pair(std::string("in four two four two."), 2));
    EXPECT_EQ(R::endingIn("ends", words("in -AB12")), std::pair(std::string("in A B one two"), 2));
    EXPECT_EQ(R::endingIn("ending", words("in 4242")), std::nullopt);
    // A trigger word of card, or none at all, declines.
    EXPECT_EQ(R::endingIn("card", words("in -4242")), std::nullopt);
    EXPECT_EQ(R::endingIn(std::nullopt, words("in -4242")), std::nullopt);
}

}  // namespace
}  // namespace tessaphone
