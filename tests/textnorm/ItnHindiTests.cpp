// The Hindi spoken-to-written rewriters beyond their case tables (itn/cases/hi_*.tsv): the faults
// they must not have, and a reference speller (Indian grouping up to अरब) that the reader and the
// cardinal rewriter must read back.

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/hi/Cardinal.hpp"
#include "textnorm/itn/hi/Date.hpp"
#include "textnorm/itn/hi/Decimal.hpp"
#include "textnorm/itn/hi/Money.hpp"
#include "textnorm/itn/hi/Time.hpp"
#include "textnorm/itn/hi/Word.hpp"

namespace {

namespace card = wordshaper::itn::hi::cardinal;
using wordshaper::itn::splitWords;

using wordshaper::testing::show;

std::string normalize(const std::string& text) {
    return wordshaper::testing::normalizeSentence(text, "hi");
}

// ---------------------------------------------------------------------------------------------
// Reference speller, from the number word table: every spoken form of 0..99.

const std::array<std::vector<std::string_view>, 100> HI_WORDS = {{
    {"शून्य", "शुन्य"}, {"एक"}, {"दो"}, {"तीन"}, {"चार"}, {"पाँच", "पांच", "पांचो"},
    {"छह", "छः", "छे"}, {"सात"}, {"आठ"}, {"नौ"}, {"दस"}, {"ग्यारह"}, {"बारह"}, {"तेरह"}, {"चौदह"},
    {"पंदरह", "पंडरह", "पंद्रह", "पन्द्रह"}, {"सोलह"}, {"सत्रह"}, {"अठारह", "अठाहर", "अठाहरवीं"},
    {"उन्नीस"}, {"बीस"}, {"इक्कीस"}, {"बाईस"}, {"तेईस"}, {"चौबीस"}, {"पच्चीस"}, {"छब्बीस"},
    {"सत्ताईस"}, {"अट्ठाईस"}, {"उनतीस"}, {"तीस"}, {"इकतीस", "इकत्तीस"}, {"बत्तीस"}, {"तैंतीस"},
    {"चौंतीस"}, {"पैंतीस", "पैंतिस"}, {"छतीस", "छत्तीस"}, {"सैंतीस"}, {"अड़तीस"}, {"उनतालीस"},
    {"चालीस"}, {"इकतालीस"}, {"बयालीस"}, {"तैंतालीस"}, {"चौवालीस"}, {"पैंतालीस", "पैंतालिस"},
    {"छियालीस"}, {"सैंतालीस"}, {"अड़तालीस"}, {"उनचास"}, {"पचास"}, {"इक्यावन"}, {"बावन"},
    {"तिरपन", "तिरेपन"}, {"चौवन", "चौंवन"}, {"पचपन"}, {"छप्पन"}, {"सत्तावन"}, {"अट्ठावन"},
    {"उनसठ"}, {"साठ"}, {"इकसठ"}, {"बासठ"}, {"तिरसठ"}, {"चौंसठ"}, {"पैंसठ"}, {"छियासठ"},
    {"सरसठ", "सड़सठ"}, {"अड़सठ"}, {"उनहत्तर"}, {"सत्तर"}, {"इकहत्तर"}, {"बहत्तर"}, {"तिहत्तर"},
    {"चौहत्तर"}, {"पिछत्तर", "पचहत्तर"}, {"छिहत्तर"}, {"सतत्तर"}, {"अठत्तर", "अठहत्तर"},
    {"उनासी", "उन्नासी"}, {"अस्सी"}, {"इक्यासी"}, {"बयासी"}, {"तिरासी"}, {"चौरासी"},
    {"पचासी", "पच्चासी"}, {"छियासी"}, {"सत्तासी"}, {"अठासी"}, {"नवासी"}, {"नब्बे"},
    {"इक्यानबे", "इक्यानवे"}, {"बानवे"}, {"तिरानवे"}, {"चौरानवे"}, {"पिचानवे", "पंचानवे"},
    {"छियानवे"}, {"सत्तानवे"}, {"अट्ठानवे"}, {"निन्यानवे", "निन्यानवें"},
}};

// n in words with Indian grouping (अरब, करोड़, लाख, हज़ार, सौ); `pick` chooses among the variants.
template <class Pick>
void spell(std::int64_t n, std::vector<std::string_view>& out, Pick&& pick) {
    out.clear();
    if (n == 0) {
        out.push_back(pick(HI_WORDS[0]));
        return;
    }
    static const std::vector<std::string_view> THOUSAND = {"हज़ार", "हजार"};
    struct Group {
        std::int64_t unit, modulo;
        std::string_view scale;
    };
    const std::array<Group, 5> groups = {{{1000000000, 100, "अरब"},
                                          {10000000, 100, "करोड़"},
                                          {100000, 100, "लाख"},
                                          {1000, 100, "हज़ार"},
                                          {100, 10, "सौ"}}};
    for (const auto& g : groups) {
        const std::int64_t count = (n / g.unit) % g.modulo;
        if (count == 0) continue;
        out.push_back(pick(HI_WORDS[static_cast<std::size_t>(count)]));
        out.push_back(g.unit == 1000 ? pick(THOUSAND) : g.scale);
    }
    if (n % 100 != 0) out.push_back(pick(HI_WORDS[static_cast<std::size_t>(n % 100)]));
}

// n in Devanagari digits, written here digit by digit.
std::string devanagari(std::int64_t n) {
    static constexpr std::array<std::string_view, 10> DIGITS = {"०", "१", "२", "३", "४",
                                                                "५", "६", "७", "८", "९"};
    std::string out;
    for (const char c : std::to_string(n)) out += DIGITS[static_cast<std::size_t>(c - '0')];
    return out;
}

// Under the address sanitizer every call costs many times more: the instrumented build walks a
// sample of the sweep; the plain build walks it all.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kSweepStride = 97;
constexpr int kRandomValues = 2'000;
constexpr int kLongRunWords = 20'000;
#else
constexpr std::int64_t kSweepStride = 1;
constexpr int kRandomValues = 20'000;
constexpr int kLongRunWords = 100'000;
#endif

// ---------------------------------------------------------------------------------------------
// Number reader

TEST(ItnHindiCardinal, ScaleWords) {
    EXPECT_EQ(card::find_lowest_scale(std::vector<std::string_view>{}), 1);
    EXPECT_EQ(card::find_lowest_scale(splitWords("दो लाख तीन सौ")), 100);
    EXPECT_FALSE(card::words_to_number(std::vector<std::string_view>{}));
    EXPECT_TRUE(card::is_hi_number_word("करोड़"));
    EXPECT_FALSE(card::is_hi_number_word("सवा"));
    EXPECT_TRUE(card::is_modifier("पौन"));
}

TEST(ItnHindiCardinal, DigitWriters) {
    EXPECT_EQ(card::to_devanagari(0), "०");
    EXPECT_EQ(card::to_devanagari(250310), "२५०३१०");
    EXPECT_EQ(card::to_devanagari(-42), "-४२");
    // The most negative value: its magnitude is written whole.
    EXPECT_EQ(card::to_devanagari(INT64_MIN), "-" + devanagari(922337203) + devanagari(6854775808));
    EXPECT_EQ(card::to_devanagari(INT64_MAX), devanagari(INT64_MAX));
    EXPECT_EQ(card::to_devanagari_str("a1.5 ३"), "a१.५ ३");
    EXPECT_EQ(card::to_devanagari_digit(7), "७");
    EXPECT_EQ(card::strip_trailing_punct("पचास."), (std::pair<std::string_view, std::string_view>{"पचास", "."}));
    EXPECT_EQ(card::strip_trailing_punct("दो।"), (std::pair<std::string_view, std::string_view>{"दो।", ""}));
    EXPECT_EQ(card::strip_trailing_punct(""), (std::pair<std::string_view, std::string_view>{"", ""}));
}

TEST(ItnHindiCardinal, NoSpanIsLongerThanFifteenWords) {
    // Sixteen words: "सौ" fifteen times is one span (1500), the sixteenth is a number of its own.
    std::string text;
    for (int i = 0; i < 16; ++i) text += "सौ ";
    EXPECT_EQ(card::process(text), "१५०० १००");
}

TEST(ItnHindiCardinal, SpellerSweepReadsBack) {
    std::vector<std::string_view> words;
    std::string text;
    auto first = [](const std::vector<std::string_view>& forms) { return forms[0]; };
    for (std::int64_t n = 0; n <= 10'000'000; n += kSweepStride) {
        spell(n, words, first);
        const auto value = card::words_to_number(words);
        ASSERT_TRUE(value && *value == n) << n << " read as " << show(value);
        // The rewriter costs more: it walks every 31st value, and the random ones below.
        if (n % 31 != 0) continue;
        text.clear();
        for (const auto w : words) (text += w) += ' ';
        ASSERT_EQ(card::process(text), devanagari(n)) << n;
    }
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<std::int64_t> below(0, 99'999'999'999);
    for (int i = 0; i < kRandomValues; ++i) {
        const std::int64_t n = below(rng);
        spell(n, words, [&rng](const std::vector<std::string_view>& forms) { return forms[rng() % forms.size()]; });
        text.clear();
        for (const auto w : words) (text += w) += ' ';
        ASSERT_EQ(show(card::words_to_number(words)), std::to_string(n)) << text;
        ASSERT_EQ(card::process(text), devanagari(n)) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Money, dates, times, measures

TEST(ItnHindiMoney, Paise) {
    const auto paise = wordshaper::itn::hi::money::try_parse_paise(splitWords("पांच पैसे"), 0);
    ASSERT_TRUE(paise);
    EXPECT_EQ(paise->first, "०५");
    EXPECT_EQ(paise->second, 2u);
}

TEST(ItnHindiTime, Writers) {
    EXPECT_EQ(wordshaper::itn::hi::time::format_two_digit_devanagari(5), "०५");
    EXPECT_EQ(wordshaper::itn::hi::time::format_two_digit_devanagari(100), "१००");
    EXPECT_EQ(wordshaper::itn::hi::time::format_time(7, 5, 9), "७:०५:०९");
}

// ---------------------------------------------------------------------------------------------
// Telephone numbers, addresses, whitelist, word

TEST(ItnHindiWord, LeavesTextAlone) {
    EXPECT_EQ(wordshaper::itn::hi::word::process("  दो  सौ "), "  दो  सौ ");
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST(ItnHindiFaults, LongRunsAreBoundedAndLinear) {
    // 100,000 x "सौ": every rewriter reads at most 15 words as one number, so the chain is linear
    // (it took minutes when every run was read whole).
    std::string text;
    for (int i = 0; i < kLongRunWords; ++i) text += "सौ ";
    text += "बजे दशमलव पाँच मई";
    const std::string out = normalize(text);
    EXPECT_FALSE(out.empty());
    // The date's number span stops after 15 words.
    const auto words = splitWords("एक एक एक एक एक एक एक एक एक एक एक एक एक एक एक सौ मई");
    const auto span = wordshaper::itn::hi::date::find_number_span(words, 0);
    EXPECT_FALSE(span);  // fifteen plain number words make no number
    const auto tail = wordshaper::itn::hi::date::find_number_span(words, 14);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->first, 16u);
    EXPECT_EQ(tail->second, 100);
    // A decimal looks back 15 words at most: "सौ" x 16 before the point reads the last 15.
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "सौ ";
    EXPECT_EQ(wordshaper::itn::hi::decimal::process(sixteen + "दशमलव पाँच"),
              "सौ " + devanagari(1500) + ".५");
    // So does the hour before "बजे": the sixteenth word before it is left alone.
    EXPECT_EQ(wordshaper::itn::hi::time::process(sixteen + "बजे"), "सौ " + devanagari(1500) + ":००");
}

TEST(ItnHindiFaults, OverflowGivesNoValue) {
    // The amount of all three words does not read; from "करोड़" on it does.
    EXPECT_EQ(normalize("लाख करोड़ अरब रुपये"), "१००००० ₹" + devanagari(10'000'000'000'000'000));
    EXPECT_EQ(wordshaper::itn::hi::date::process("सन लाख करोड़ अरब"), "सन लाख करोड़ अरब");
}

}  // namespace
