// The English number reader: fixed readings, the range guard, and sweeps that every reading is
// made of the reader's own words with single spaces.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/tn/en/Cardinal.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace en = wordshaper::tn::en;

namespace {

// Built once; "and" is listed for number_to_words_and and "minus" for negative values.
const std::set<std::string>& readerWords() {
    static const std::set<std::string> words = {
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
        "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
        "hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion",
        "minus", "and"};
    return words;
}

// Empty when the text is words of the reader joined by single spaces, else what is wrong.
std::string wellFormed(const std::string& text) {
    // A word passes only when it is one whole entry of readerWords; nothing is split into pieces.
    return wordshaper::testing::spacedWordsFault(
        text, [](const std::string& word) { return readerWords().count(word) != 0; });
}

TEST(EnglishNumberReader, FixedReadings) {
    // The plain reader joins tens and units with a space and puts no "and" after hundred, as 21
    // and 110 show.
    EXPECT_EQ(en::number_to_words(21), "twenty one");
    EXPECT_EQ(en::number_to_words(110), "one hundred ten");
    EXPECT_EQ(en::number_to_words(1000000), "one million");
    // The smallest int64 reads its full magnitude, 9223372036854775808, which is one past the
    // largest positive value.
    EXPECT_EQ(en::number_to_words(std::numeric_limits<std::int64_t>::min()),
              "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two "
              "trillion thirty six billion eight hundred fifty four million seven hundred seventy five "
              "thousand eight hundred eight");
    // The three cases show "and" after "hundred" for 1234, but none for 1005 or 120000.
    EXPECT_EQ(en::number_to_words_and(1234).value(), "one thousand two hundred and thirty four");
    EXPECT_EQ(en::number_to_words_and(1005).value(), "one thousand five");
    EXPECT_EQ(en::number_to_words_and(120000).value(), "one hundred twenty thousand");
    // chunk_to_words reads 1500 as "fifteen hundred" rather than "one thousand five hundred", and
    // 0 as the empty string.
    EXPECT_EQ(en::chunk_to_words(1500), "fifteen hundred");
    EXPECT_EQ(en::chunk_to_words(0), "");
    // Characters that are not digits are dropped: "4a-2" gives "four two", and "abc", with no
    // digits, gives "".
    EXPECT_EQ(en::spell_digits_text("4a-2"), "four two");
    EXPECT_EQ(en::spell_digits_text("abc"), "");
    // Runs of spaces collapse and only the last word becomes ordinal, "twenty" to "twentieth".
    EXPECT_EQ(en::cardinal_to_ordinal("one hundred   twenty"), "one hundred twentieth");
    EXPECT_EQ(en::cardinal_to_ordinal("two quadrillion"), "two quadrillionth");
    EXPECT_EQ(en::cardinal_to_ordinal(""), "");
    EXPECT_EQ(en::number_to_ordinal_words(1), "first");
    EXPECT_EQ(en::number_to_ordinal_words(0), "zeroth");
    // A negative keeps "minus" and turns only the magnitude into an ordinal.
    EXPECT_EQ(en::number_to_ordinal_words(-3), "minus third");
}

// Above its range the reader gives none instead of indexing its tables with the quintillion
// count; a chunk above 1999 reads as nothing.
TEST(EnglishNumberReader, RangeIsGuarded) {
    // NUMBER_TO_WORDS_AND_MAX is the largest value accepted; one above it and the all-ones u128
    // both give nullopt.
    EXPECT_TRUE(en::number_to_words_and(en::NUMBER_TO_WORDS_AND_MAX).has_value());
    EXPECT_FALSE(en::number_to_words_and(en::NUMBER_TO_WORDS_AND_MAX + 1).has_value());
    EXPECT_FALSE(en::number_to_words_and(~static_cast<en::u128>(0)).has_value());
    EXPECT_EQ(en::chunk_to_words(2000), "");
    EXPECT_EQ(en::chunk_to_words(std::numeric_limits<std::uint32_t>::max()), "");
}

// Each value goes through three paths: the plain reader, the "and" reader and the cardinal tagger
// on its decimal string.
TEST(EnglishNumberReader, SweepZeroToHundredThousand) {
    for (std::int64_t n = 0; n <= 100000; ++n) {
        const std::string plain = en::number_to_words(n);
        ASSERT_EQ(wellFormed(plain), "") << n << ": " << plain;
        // Padding with spaces lets find(" and ") also match "and" as the first or last word.
        ASSERT_EQ((" " + plain + " ").find(" and "), std::string::npos) << n;
        const auto british = en::number_to_words_and(static_cast<en::u128>(n));
        ASSERT_TRUE(british.has_value()) << n;
        ASSERT_EQ(wellFormed(*british), "") << n << ": " << *british;
        const auto cardinal = en::cardinal::parse(std::to_string(n));
        ASSERT_TRUE(cardinal.has_value()) << n;
        ASSERT_EQ(wellFormed(*cardinal), "") << n << ": " << *cardinal;
    }
}

TEST(EnglishNumberReader, SeededSignedSample) {
    // Seed 46 keeps the 20000 values the same on every run.
    std::mt19937_64 random(46);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 0 to 63 bits spreads values over every magnitude; even i keep the value as
        // drawn and odd i negate it.
        const auto n = static_cast<std::int64_t>(random() >> (random() % 64));
        const std::int64_t value = (i % 2 == 0) ? n : -n;
        const std::string words = en::number_to_words(value);
        ASSERT_EQ(wellFormed(words), "") << value << ": " << words;
        // rfind("minus", 0) == 0 tests whether the reading starts with "minus"; that must hold
        // exactly for negative values.
        ASSERT_EQ(words.rfind("minus", 0) == 0, value < 0) << value;
        // Through the tagger with commas (so never digit by digit).
        std::string digits = std::to_string(value);
        // The comma goes right after a sign or at the front: "-123" becomes "-,123" and "123"
        // becomes ",123".
        digits.insert(digits[0] == '-' ? 1 : 0, ",");
        const auto tagged = en::cardinal::parse(digits);
        ASSERT_TRUE(tagged.has_value()) << digits;
        ASSERT_EQ(wellFormed(*tagged), "") << digits << ": " << *tagged;
    }
}

}  // namespace
