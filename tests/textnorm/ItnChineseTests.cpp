// The Chinese spoken-to-written rewriters beyond their case tables (itn/cases/zh_*.tsv): a
// reference speller (with 零 fillers and 两) that the reader and the final numeral pass must read
// back, and the writers' pieces.

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/textnorm/CjkSweeps.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"
#include "textnorm/itn/zh/Date.hpp"
#include "textnorm/itn/zh/Decimal.hpp"
#include "textnorm/itn/zh/Fraction.hpp"
#include "textnorm/itn/zh/Money.hpp"
#include "textnorm/itn/zh/Ordinal.hpp"
#include "textnorm/itn/zh/Time.hpp"
#include "textnorm/itn/zh/Whitelist.hpp"
#include "textnorm/itn/zh/Word.hpp"

namespace {

namespace card = wordshaper::itn::zh::cardinal;

using wordshaper::testing::groupedDigits;
using wordshaper::testing::kCjkRandomValues;
using wordshaper::testing::kCjkSweepStride;
using wordshaper::testing::show;

// ---------------------------------------------------------------------------------------------
// Reference speller, written here from the numeral table

const std::array<const char*, 10> ZH_DIGITS = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// 1..9999 with a 零 for each gap before a lower nonzero digit; `bareTen` leaves the one out of
// 一十 at the very start of a number; `two` is "二" or "两" before 百, 千 (and 万, 亿).
void spellGroup(std::int64_t g, bool bareTen, const char* two, std::string& out) {
    static const std::array<std::pair<std::int64_t, const char*>, 3> UNITS = {{{1000, "千"}, {100, "百"}, {10, "十"}}};
    bool gap = false;
    bool started = false;
    for (const auto& [value, unit] : UNITS) {
        const std::int64_t d = g / value % 10;
        if (d == 0) {
            gap = started;
            continue;
        }
        if (gap) out += "零";
        gap = false;
        if (!(value == 10 && d == 1 && bareTen && !started))
            out += d == 2 && value >= 100 ? two : ZH_DIGITS[static_cast<std::size_t>(d)];
        out += unit;
        started = true;
    }
    if (g % 10 != 0) {
        if (gap || (started && g / 10 % 10 == 0 && g >= 100)) out += "零";
        out += ZH_DIGITS[static_cast<std::size_t>(g % 10)];
    }
}

// n below 10^16: groups of four joined by 万, 亿 and 万, with one 零 where a group starts below
// a thousand (or groups are skipped) after a higher one.
std::string spellZh(std::int64_t n, const char* two) {
    if (n == 0) return "零";
    std::string out;
    const std::array<std::int64_t, 4> groups = {n / 1000000000000 % 10000, n / 100000000 % 10000,
                                                n / 10000 % 10000, n % 10000};
    const std::array<const char*, 4> units = {"万", "亿", "万", ""};
    bool started = false;
    bool zero = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::int64_t g = groups[i];
        if (g == 0) {
            zero = zero || started;
            if (i == 1 && started) out += "亿";  // the 亿 closes the part above it
            continue;
        }
        if (started && (zero || g < 1000)) out += "零";
        spellGroup(g, !started, two, out);
        out += units[i];
        started = true;
        zero = false;
    }
    return out;
}

// What the final pass writes for a spelled number below 10^12: a number that ends in a bare
// 万 or 亿 keeps it after its grouped multiplier, every other number is grouped whole.
std::string written(std::int64_t n) {
    if (n >= 100000000 && n % 100000000 == 0) return groupedDigits(n / 100000000) + "亿";
    if (n >= 10000 && n < 100000000 && n % 10000 == 0) return groupedDigits(n / 10000) + "万";
    return groupedDigits(n);
}

// ---------------------------------------------------------------------------------------------
// Numerals

TEST(ItnChineseCardinal, Writers) {
    EXPECT_EQ(card::format_with_commas(0), "0");
    EXPECT_EQ(card::format_with_commas(999), "999");
    EXPECT_EQ(card::format_with_commas(1000), "1,000");
    EXPECT_EQ(card::format_with_commas(100030005), "100,030,005");
    EXPECT_EQ(card::format_with_commas(-1500), "-1,500");
    EXPECT_EQ(show(card::format_zh_money("三万五千")), "35000");
    EXPECT_EQ(show(card::format_zh_ordinal("万")), "1万");
}

TEST(ItnChineseCardinal, SpellerSweepReadsBack) {
    for (std::int64_t n = 0; n <= 1'000'000; n += kCjkSweepStride) {
        const std::string spoken = spellZh(n, n % 2 == 0 ? "两" : "二");
        ASSERT_EQ(show(card::zh_to_number(spoken)), std::to_string(n)) << spoken;
        ASSERT_EQ(card::replace_zh_numbers(spoken), written(n)) << spoken;
    }
    std::mt19937_64 rng(1215);
    std::uniform_int_distribution<std::int64_t> below16(0, 9'999'999'999'999'999);
    std::uniform_int_distribution<std::int64_t> below12(0, 999'999'999'999);
    for (int i = 0; i < kCjkRandomValues; ++i) {
        const std::int64_t big = below16(rng);
        const std::string spokenBig = spellZh(big, i % 2 == 0 ? "两" : "二");
        ASSERT_EQ(show(card::zh_to_number(spokenBig)), std::to_string(big)) << spokenBig;
        const std::int64_t n = below12(rng);
        const std::string spoken = spellZh(n, "两");
        ASSERT_EQ(card::replace_zh_numbers("共" + spoken + "个"), "共" + written(n) + "个") << spoken;
    }
}

// ---------------------------------------------------------------------------------------------
// Word

TEST(ItnChineseWord, LeavesTextAlone) {
    EXPECT_EQ(wordshaper::itn::zh::word::process(" 三 "), " 三 ");
}

}  // namespace
