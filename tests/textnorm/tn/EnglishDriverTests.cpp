// English sentences through the C interface: the taggers inside the sentence driver, with the
// words around each expression kept; and the faults a long or malformed span could cause.

#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/textnorm/FailingAllocation.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/tn/Chains.hpp"

namespace {

using wordshaper::testing::taken;

TEST(EnglishTaggersInDriver, SentencesKeepTheWordsAround) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Dr. Lee paid $1,234.56 on March 5, 2020 at 5:30 pm.",
         "doctor Lee paid one thousand two hundred and thirty four dollars fifty six cents on march fifth, "
         "twenty twenty at five thirty PM."},
        {"The 3rd runner ran 5 km in 1:02:03 and won $50 today.",
         "The third runner ran five kilometers in one hour two minutes and three seconds and won fifty "
         "dollars today."},
        {"Mail info@example.com or call +1 (555) 123-4567 before 5pm EST.",
         "Mail info at example dot com or call plus one, five five five, one two three, four five six seven "
         "before five PM EST."},
        {"About 1.5 million people live at 123 N Main St, Springfield, IL 62704.",
         "About one point five million people live at one twenty three North Main Street, Springfield, "
         "Illinois six two seven zero four."},
        {"Read Chapter IV about the 1980s, 3/4 of it.",
         "Read Chapter four about the nineteen eighties, three quarters of it."},
        {"It was 50% off, 3 ft wide, -3 °C outside and the year 1984.",
         "It was fifty percent off, three feet wide, minus three degrees Celsius outside and the year "
         "nineteen eighty four."},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(taken(vesk_tn_normalize_sentence(in.c_str())), expected) << in;
    }
}

// Readings at their most words, read whole inside a longer sentence: a tagger refuses a span of
// more words before reading it, so a bound one word short splits them. Measures: a two-word
// number, a two-word unit, a slash and another two-word unit; decimals: a number and its scale;
// money: a sign, an amount and its scale, a slash and a rate.
TEST(EnglishTaggersInDriver, LongestReadingsAmongOtherWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"we paid 12345 million today", "we paid twelve thousand three hundred forty five million today"},
        {"we paid -12345 billion today",
         "we paid minus twelve thousand three hundred forty five billion today"},
        {"we paid 12345 M today", "we paid twelve thousand three hundred forty five M today"},
        {"we paid $ 5 million / hr today", "we paid five million dollars per hour today"},
        {"we paid US$ 1.5 B / yr today", "we paid one point five billion us dollars per year today"},
        {"it covers 5 million sq km / sq m of land today",
         "it covers five million square kilometers per square meter of land today"},
        {"it covers - 5 sq km / sq m of land today",
         "it covers minus five square kilometers per square meter of land today"},
        {"so 5 million sq km / sq m", "so five million square kilometers per square meter"},
        {"a 5 km / h b", "a five kilometers per hour b"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(taken(vesk_tn_normalize_sentence(in.c_str())), expected) << in;
    }
}

// A long label is cut into known words in linear time (no prefix longer than the longest known
// word is tried): sixty thousand letters read at once.
TEST(EnglishTaggerFaults, LongLabelSegmentsInLinearTime) {
    std::string label;
    for (int i = 0; i < 15000; ++i) label += "help";
    const std::string words = wordshaper::tn::en::electronic::case_word(label, true, false);
    EXPECT_EQ(words.size(), label.size() + 14999);
    EXPECT_EQ(words.substr(0, 15), "help help help ");
    const auto address = wordshaper::tn::en::electronic::parse(label + "x@example.com");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->substr(address->size() - 20), "x at example dot com");
}

// Malformed UTF-8 (a truncated euro sign, a stray 0xFF, a lone continuation byte) is one
// ordinary character: no tagger reads it as a digit, letter or space, or reads past the end.
TEST(EnglishTaggerFaults, MalformedBytesAreOrdinaryCharacters) {
    namespace en = wordshaper::tn::en;
    using Parse = std::optional<std::string> (*)(std::string_view);
    const Parse taggers[] = {en::cardinal::parse, en::ordinal::parse, en::decimal::parse, en::money::parse,
                             en::measure::parse,  en::date::parse,    en::time::parse,    en::telephone::parse,
                             en::electronic::parse, en::whitelist::parse, en::fraction::parse, en::math::parse,
                             en::range::parse,    en::roman::parse,   en::word::parse,    en::serial::parse};
    const std::string inputs[] = {"\xE2\x82", "12\xE2\x82", "\xFF", "5\xFF", "\x80" "1st", "$\xE2\x82" "5",
                                  std::string("5\0km", 4)};
    for (Parse parse : taggers) {
        for (const std::string& input : inputs) {
            const auto result = parse(input);
            EXPECT_FALSE(result.has_value()) << input << " gave " << result.value_or("");
            // Cut at every byte: still nothing read past the end.
            for (std::size_t n = 0; n < input.size(); ++n) (void)parse(std::string_view(input).substr(0, n));
        }
    }
    // A truncated euro sign is no currency symbol, and the whole euro sign is.
    EXPECT_FALSE(en::money::parse("\xE2\x82" "5").has_value());
    EXPECT_EQ(en::money::parse("\xE2\x82\xAC" "5").value_or(""), "five euros");
}

// Very long digit runs: read digit by digit where the reading allows it, none where a value
// is needed beyond the reader's range.
TEST(EnglishTaggerFaults, LongDigitRuns) {
    namespace en = wordshaper::tn::en;
    const std::string digits(30, '9');
    EXPECT_FALSE(en::measure::parse(digits + " km").has_value());
    EXPECT_FALSE(en::cardinal::parse("1," + digits).has_value());
    EXPECT_FALSE(en::cardinal::parse("-" + digits).has_value());
    EXPECT_EQ(en::cardinal::parse(std::string(4096, '1'))->size(), 4096 * 4 - 1);
    EXPECT_FALSE(en::money::parse("$" + digits).has_value());
    EXPECT_FALSE(en::ordinal::parse(digits + "th").has_value());
}

// Plain words go through the whole English span chain without one allocation: every tagger
// rejects them before building anything.
TEST(EnglishTaggerFaults, RejectedWordsAllocateNothing) {
    namespace en = wordshaper::tn::en;
    using Parse = std::optional<std::string> (*)(std::string_view);
    const Parse chain[] = {en::whitelist::parse, en::math::parse,     en::roman::parse,    en::money::parse,
                           en::measure::parse,   en::address::parse,  en::date::parse,     en::time::parse,
                           en::fraction::parse,  en::electronic::parse, en::range::parse,  en::telephone::parse,
                           en::ordinal::parse,   en::decimal::parse,  en::cardinal::parse, en::serial::parse,
                           en::word::parse};
    const std::string_view words[] = {"Yesterday", "the", "committee", "paid", "for", "next", "hall",
                                      "measured", "rooms", "and", "lunch", "extraordinarily-understand"};
    for (Parse parse : chain) (void)parse("warm");  // tables built on first use
    for (std::string_view word : words) {
        for (std::size_t i = 0; i < std::size(chain); ++i) {
            bool rejected = false;
            try {
                tessaphone::testing::FailingAllocation noMemory;
                rejected = !chain[i](word).has_value();
            } catch (const std::bad_alloc&) {
                ADD_FAILURE() << "tagger " << i << " allocated for '" << word << "'";
                continue;
            }
            EXPECT_TRUE(rejected) << "tagger " << i << " read '" << word << "'";
        }
    }
}

// Seeded random texts over the characters the taggers look at (digits, separators, letters,
// currency and degree signs, malformed bytes): every English, whitelist and telephone tagger
// answers or declines, and an answer is never empty.
TEST(EnglishTaggerFaults, SeededRandomTexts) {
    namespace tn = wordshaper::tn;
    using Parse = std::optional<std::string> (*)(std::string_view);
    const Parse taggers[] = {
        tn::en::cardinal::parse, tn::en::ordinal::parse,  tn::en::decimal::parse,   tn::en::money::parse,
        tn::en::measure::parse,  tn::en::date::parse,     tn::en::time::parse,      tn::en::telephone::parse,
        tn::en::electronic::parse, tn::en::whitelist::parse, tn::en::fraction::parse, tn::en::math::parse,
        tn::en::range::parse,    tn::en::roman::parse,    tn::en::word::parse,      tn::en::serial::parse,
        tn::en::address::parse,  tn::de::telephone::parse, tn::es::telephone::parse, tn::fr::telephone::parse,
        tn::hi::telephone::parse, tn::ja::telephone::parse, tn::zh::telephone::parse, tn::de::whitelist::parse,
        tn::es::whitelist::parse, tn::fr::whitelist::parse, tn::hi::whitelist::parse, tn::ja::whitelist::parse,
        tn::zh::whitelist::parse};
    const std::vector<std::string> pieces = {
        "0", "1", "2", "5", "9", "00", "1999", ",", ".", "-", "+", "/", ":", "@", "x", "X", " ", "  ", "$",
        "US$", "\xE2\x82\xAC", "\xE2\x82", "\xC2\xA3", "\xFF", "\x80", "\xC2\xB0", "C", "km", "s", "st", "th",
        "am", "p.m.", "est", "IV", "M", "Chapter ", "Henry ", "www.", "com", "de", "help", "nvidia", "N ",
        "St", "Ave", "IL", "Q", "BC", "March", "mid-", "'", "#", "%", "&", "=", "*", "(", ")", "\t", "e.g."};
    std::mt19937 random(46);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        for (Parse parse : taggers) {
            const auto result = parse(text);
            if (result) {
                EXPECT_FALSE(result->empty()) << "'" << text << "'";
            }
        }
    }
}

}  // namespace
