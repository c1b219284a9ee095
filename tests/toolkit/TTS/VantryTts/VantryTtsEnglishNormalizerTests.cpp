/*
 * Checks the English normalizer by table. Each case feeds a string to normalize, normalizeNumbers,
 * cardinalWords, ordinalize or ordinalWords and compares the exact output, spaces included. The
 * number cases record the padding the number pass leaves around each spoken number, so any change
 * to that spacing changes every expected string here.
 */
#include <gtest/gtest.h>

#include "toolkit/TTS/VantryTts/G2p/VantryTtsEnglishNormalizer.hpp"

namespace tessaphone {
namespace {

// One table row: the text given to the normalizer and the exact string it must return.
struct Example {
    std::string input;
    std::string expected;
};

// Abbreviations match with or without a trailing dot and in any case, and the dot stays in place
// ("Mr." gives "mister."). A word already spelled out passes unchanged. In the escaped rows each
// multi-byte mark turns into the ASCII mark at the same position, and three dots and the other
// escaped runs all map to one shared escaped sequence.
TEST(VantryTtsEnglishNormalizerTest, AbbreviationsAndPunctuation) {
    const std::vector<Example> cases = {
        {"Mr. Smith", "mister. Smith"},
        {"DR", "doctor"},
        {"Mrs Jones and Drs Who", "misess Jones and doctors Who"},
        {"co-op", "company-op"},
        {"btw, etc.", "by the way, et cetera."},
        {"mister", "mister"},
        {"\xEF\xBC\x8C\xE3\x80\x82\xEF\xBC\x81\xEF\xBC\x9F\xEF\xBC\x9B\xEF\xBC\x9A\xE3\x80\x81", ",.!?;:,"},
        {"\xE2\x80\x98" "a\xE2\x80\x99 \xE2\x80\x9C" "b\xE2\x80\x9D", "'a' \"b\""},
        {"a...b\xE2\x8B\xAF" "c\xC2\xB7\xC2\xB7\xC2\xB7" "d\xE3\x83\xBB\xE3\x83\xBB\xE3\x83\xBB",
         "a\xE2\x80\xA6" "b\xE2\x80\xA6" "c\xE2\x80\xA6" "d\xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(VantryTtsEnglishNormalizer::normalize(c.input), c.expected) << c.input;
}

// "1,2" drops the comma and reads twelve. "$5.5" reads the cents digits as written, five, not
// fifty. A four-digit number is read as two pairs ("1984", or "1905" with "oh") unless it ends in
// 000 or lies in 2001–2009. "2th" shows the suffix letters are not checked against the number. The
// largest int64 reads in full with no scale word above trillion, while the 20-digit run, which no
// int64 holds, reads zero.
TEST(VantryTtsEnglishNormalizerTest, Numbers) {
    const std::vector<Example> cases = {
        {"1st", " first "},
        {"1,000", " one thousand "},
        {"1,2", " twelve "},
        {"$5.50", "  five  dollars,  fifty  cents "},
        {"$5.5", "  five  dollars,  five  cents "},
        {"$1", "  one  dollar "},
        {"$0.01", "  one  cent "},
        {"$0", " zero dollars "},
        {"$.5", "  five  cents "},
        {"\xC2\xA3" "100", " one hundred  pounds"},
        {"1/2", " one half "},
        {"1/4", " one quarter "},
        {"3/4", " three quarters "},
        {"3/2", " three halves "},
        {"1/3", " one third "},
        {"3/8", " three eighth "},
        {"1/0", " one zeroth "},
        {"3.14", " three  point  fourteen "},
        {"50%", " fifty  percent"},
        {"21st", " twenty-first "},
        {"12th", " twelfth "},
        {"3rd", " third "},
        {"2th", " second "},
        {"2000", " two thousand "},
        {"2005", " two thousand five "},
        {"1001", " ten oh one "},
        {"1900", " nineteen hundred "},
        {"1905", " nineteen oh five "},
        {"1984", " nineteen eighty-four "},
        {"2024", " twenty twenty-four "},
        {"2999", " twenty-nine ninety-nine "},
        {"1000", " one thousand "},
        {"3000", " three thousand "},
        {"1234567", " one million, two hundred thirty-four thousand, five hundred sixty-seven "},
        {"12345678901234567890", " zero "},
        {"9223372036854775807", " nine million, two hundred twenty-three thousand, three hundred seventy-two "
                                "trillion, thirty-six billion, eight hundred fifty-four million, seven hundred "
                                "seventy-five thousand, eight hundred seven "},
        {"-5", "- five "},
        {"no digits", "no digits"},
    };
    for (const auto& c : cases) EXPECT_EQ(VantryTtsEnglishNormalizer::normalize(c.input), c.expected) << c.input;
}

// Digit runs far longer than any number take one pass each, whatever follows them; a run that
// no integer fits reads as zero, as a too-large number always has.
TEST(VantryTtsEnglishNormalizerTest, LongDigitRuns) {
    const std::string run(10'000, '7');
    const std::vector<Example> cases = {
        {run, " zero "},
        {run + "%", " zero  percent"},
        {run + ".5%", " zero  point  five  percent"},
        {run + ".", " zero ."},
        {run + "/", " zero /"},
        {run + "x", " zero x"},
        {run + "th", "  zero th "},
        {"1/2 " + run, " one half   zero "},
        {std::string(100'000, '7') + ".,%", " zero .,%"},
    };
    // Only the last eight characters of the input go into the failure message, so a failing case
    // does not print thousands of digits.
    for (const auto& c : cases) EXPECT_EQ(VantryTtsEnglishNormalizer::normalizeNumbers(c.input), c.expected) << c.input.substr(c.input.size() - 8);
}

TEST(VantryTtsEnglishNormalizerTest, WordsAndOrdinals) {
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(0), "zero");
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(42), "forty-two");
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(305), "three hundred five");
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(1234), "one thousand, two hundred thirty-four");
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(1000000), "one million");
    // INT64_MIN has a magnitude that exceeds INT64_MAX, so its reading is checked only by its
    // opening words.
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(-7), "minus seven");
    EXPECT_EQ(VantryTtsEnglishNormalizer::cardinalWords(INT64_MIN).rfind("minus nine million, two hundred", 0), 0u);
    // ordinalize changes only the last word: "twenty-one" becomes "twenty-first", a final "y"
    // becomes "ieth", and "twelve" becomes "twelfth". ordinalWords returns text with no number in
    // it unchanged.
    for (const auto& [cardinal, ordinal] : std::vector<std::pair<std::string, std::string>>{
             {"twenty-one", "twenty-first"}, {"twenty", "twentieth"}, {"one hundred", "one hundredth"},
             {"eleven", "eleventh"}, {"zero", "zeroth"}, {"twelve", "twelfth"}}) {
        EXPECT_EQ(VantryTtsEnglishNormalizer::ordinalize(cardinal), ordinal);
    }
    EXPECT_EQ(VantryTtsEnglishNormalizer::ordinalWords("abc"), "abc");
}

}  // namespace
}  // namespace tessaphone
