// The Japanese spoken-to-written rewriters beyond their case tables (itn/cases/ja_*.tsv): a
// reference speller (十 百 千 万 億 兆) that the reader and the final numeral pass must read back,
// and the rewriters' pieces.

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/textnorm/CjkSweeps.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"
#include "textnorm/itn/ja/Date.hpp"
#include "textnorm/itn/ja/Decimal.hpp"
#include "textnorm/itn/ja/Fraction.hpp"
#include "textnorm/itn/ja/Ordinal.hpp"
#include "textnorm/itn/ja/Time.hpp"

namespace {

namespace card = wordshaper::itn::ja::cardinal;

using wordshaper::testing::groupedDigits;
using wordshaper::testing::kCjkRandomValues;
using wordshaper::testing::kCjkSweepStride;
using wordshaper::testing::show;

// ---------------------------------------------------------------------------------------------
// Reference speller, written here from the numeral table

const std::array<const char*, 10> JA_DIGITS = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// 1..9999; a leading one before 十, 百 and 千 is left out (十, 百, 千), as it is usually spoken.
void spellGroup(std::int64_t g, std::string& out) {
    // From 千 down to 十; a digit of 1 writes only the unit, so 1111 gives "千百十一".
    static const std::array<std::pair<std::int64_t, const char*>, 3> UNITS = {{{1000, "千"}, {100, "百"}, {10, "十"}}};
    for (const auto& [value, unit] : UNITS) {
        // `d` is the single digit that sits at this unit's place.
        const std::int64_t d = g / value % 10;
        if (d == 0) continue;
        if (d > 1) out += JA_DIGITS[static_cast<std::size_t>(d)];
        out += unit;
    }
    // The units digit is always written, including 1: 11 gives "十一".
    if (g % 10 != 0) out += JA_DIGITS[static_cast<std::size_t>(g % 10)];
}

std::string spellJa(std::int64_t n) {
    // Zero gets its own sign, because the loops below write nothing for it.
    if (n == 0) return "〇";
    std::string out;
    static const std::array<std::pair<std::int64_t, const char*>, 3> LARGE = {
        {{1000000000000, "兆"}, {100000000, "億"}, {10000, "万"}}};
    for (const auto& [value, unit] : LARGE) {
        // Four-digit groups under 兆, 億 and 万. Values below 10^16 keep the 兆 group within four
        // digits.
        const std::int64_t g = n / value % 10000;
        if (g == 0) continue;
        // A group of 1 before a large unit is written "一": 10000 gives "一万", 10^8 gives "一億".
        if (g == 1)
            out += "一";
        else
            spellGroup(g, out);
        out += unit;
    }
    if (n % 10000 != 0) spellGroup(n % 10000, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Numerals

TEST(ItnJapaneseCardinal, Commas) {
    EXPECT_EQ(card::format_with_commas(1005), "1,005");
    EXPECT_EQ(card::format_with_commas(-1234), "-1,234");
    EXPECT_EQ(card::format_with_commas(0), "0");
    // The most negative value is written whole, with its magnitude included.
    EXPECT_EQ(card::format_with_commas(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(ItnJapaneseCardinal, SpellerSweepReadsBack) {
    // Every `kCjkSweepStride`-th value up to a million is checked, by both the reader and the
    // numeral pass.
    for (std::int64_t n = 0; n <= 1'000'000; n += kCjkSweepStride) {
        const std::string spoken = spellJa(n);
        ASSERT_EQ(show(card::kanji_to_number(spoken)), std::to_string(n)) << spoken;
        ASSERT_EQ(card::replace_kanji_numbers(spoken), groupedDigits(n)) << spoken;
    }
    std::mt19937_64 rng(1215);
    std::uniform_int_distribution<std::int64_t> below(0, 9'999'999'999'999'999);
    for (int i = 0; i < kCjkRandomValues; ++i) {
        const std::int64_t n = below(rng);
        const std::string spoken = spellJa(n);
        ASSERT_EQ(show(card::kanji_to_number(spoken)), std::to_string(n)) << spoken;
        // The text around the number must come out unchanged.
        ASSERT_EQ(card::replace_kanji_numbers("約" + spoken + "円"), "約" + groupedDigits(n) + "円")
            << spoken;
    }
}

// ---------------------------------------------------------------------------------------------
// Dates, times, ordinals, fractions, decimals

TEST(ItnJapaneseDate, Suffix) {
    EXPECT_EQ(wordshaper::itn::ja::date::process_suffix("三月と四月", "月"), "3月と4月");
}

TEST(ItnJapaneseDecimal, ReadsAtAnOffset) {
    const auto d = wordshaper::itn::ja::decimal::parse_decimal_at("三点一四です");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, "3.14");
    // The second value is the byte length of the part read; "です" is left unread.
    EXPECT_EQ(d->second, std::string("三点一四").size());
    // No decimal is read when "と" stands between the number and "点".
    EXPECT_FALSE(wordshaper::itn::ja::decimal::parse_decimal_at("三と点一"));
}

}  // namespace
