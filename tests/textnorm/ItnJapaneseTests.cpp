// The Japanese spoken-to-written rewriters: one table of cases per rewriter, the faults they must
// not have, a reference speller (十 百 千 万 億 兆) that the reader and the final numeral pass must
// read back, and whole sentences through the C interface.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/ja/Cardinal.hpp"
#include "textnorm/itn/ja/Date.hpp"
#include "textnorm/itn/ja/Decimal.hpp"
#include "textnorm/itn/ja/Fraction.hpp"
#include "textnorm/itn/ja/Ordinal.hpp"
#include "textnorm/itn/ja/Time.hpp"

namespace {

namespace card = wordshaper::itn::ja::cardinal;

struct Case {
    std::string input;
    std::string expected;
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(f(c.input), c.expected) << "input: " << c.input;
}

std::string normalize(const std::string& text) {
    char* out = vesk_normalize_sentence_lang(text.c_str(), "ja");
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }

// ---------------------------------------------------------------------------------------------
// Reference speller and grouped digits, written here from the numeral table

const std::array<const char*, 10> JA_DIGITS = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// 1..9999; a leading one before 十, 百 and 千 is left out (十, 百, 千), as it is usually spoken.
void spellGroup(std::int64_t g, std::string& out) {
    static const std::array<std::pair<std::int64_t, const char*>, 3> UNITS = {{{1000, "千"}, {100, "百"}, {10, "十"}}};
    for (const auto& [value, unit] : UNITS) {
        const std::int64_t d = g / value % 10;
        if (d == 0) continue;
        if (d > 1) out += JA_DIGITS[static_cast<std::size_t>(d)];
        out += unit;
    }
    if (g % 10 != 0) out += JA_DIGITS[static_cast<std::size_t>(g % 10)];
}

std::string spellJa(std::int64_t n) {
    if (n == 0) return "〇";
    std::string out;
    static const std::array<std::pair<std::int64_t, const char*>, 3> LARGE = {
        {{1000000000000, "兆"}, {100000000, "億"}, {10000, "万"}}};
    for (const auto& [value, unit] : LARGE) {
        const std::int64_t g = n / value % 10000;
        if (g == 0) continue;
        if (g == 1)
            out += "一";
        else
            spellGroup(g, out);
        out += unit;
    }
    if (n % 10000 != 0) spellGroup(n % 10000, out);
    return out;
}

std::string grouped(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kSweepStride = 17;
constexpr int kRandomValues = 2'000;
#else
constexpr std::int64_t kSweepStride = 1;
constexpr int kRandomValues = 20'000;
#endif

// ---------------------------------------------------------------------------------------------
// Numerals

TEST(ItnJapaneseCardinal, Reader) {
    const std::vector<Case> cases = {
        {"三百二十五", "325"}, {"一億二千万", "120000000"}, {"万", "10000"}, {"兆", "1000000000000"},
        {"二〇二四", "none"}, {"千〇五", "none"},         {"百百", "none"},   {"一万二億", "none"},
        {"", "none"},          {"三a", "none"},           {"零", "0"},        {"千五", "1005"},
        {"九千九百九十九兆九千九百九十九億九千九百九十九万九千九百九十九", "9999999999999999"},
    };
    expectTable(cases, [](const std::string& s) { return show(card::kanji_to_number(s)); });
    EXPECT_EQ(card::format_with_commas(1005), "1,005");
    EXPECT_EQ(card::format_with_commas(-1234), "-1,234");
    EXPECT_EQ(card::format_with_commas(0), "0");
    EXPECT_EQ(card::format_with_commas(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(ItnJapaneseCardinal, FinalNumeralPass) {
    const std::vector<Case> cases = {
        {"三百二十五円", "325円"},
        {"一億二千万人", "120,000,000人"},
        {"万", "10,000"},
        {"二〇二四", "二〇二四"},
        {"千〇五", "千〇五"},
        {"百百", "百百"},
        {"一人", "1人"},
        {"１２３と456", "１２３と456"},
        {"", ""},
    };
    expectTable(cases, card::replace_kanji_numbers);
}

TEST(ItnJapaneseCardinal, SpellerSweepReadsBack) {
    for (std::int64_t n = 0; n <= 1'000'000; n += kSweepStride) {
        const std::string spoken = spellJa(n);
        ASSERT_EQ(show(card::kanji_to_number(spoken)), std::to_string(n)) << spoken;
        ASSERT_EQ(card::replace_kanji_numbers(spoken), grouped(n)) << spoken;
    }
    std::mt19937_64 rng(1215);
    std::uniform_int_distribution<std::int64_t> below(0, 9'999'999'999'999'999);
    for (int i = 0; i < kRandomValues; ++i) {
        const std::int64_t n = below(rng);
        const std::string spoken = spellJa(n);
        ASSERT_EQ(show(card::kanji_to_number(spoken)), std::to_string(n)) << spoken;
        ASSERT_EQ(card::replace_kanji_numbers("約" + spoken + "円"), "約" + grouped(n) + "円") << spoken;
    }
}

// ---------------------------------------------------------------------------------------------
// Dates, times, ordinals, fractions, decimals

TEST(ItnJapaneseDate, Table) {
    const std::vector<Case> cases = {
        {"二千二十四年三月十五日", "2024年3月15日"},
        {"二十一世紀", "21世紀"},
        {"三から五日", "3〜5日"},
        {"三日から五日", "3日から5日"},
        {"三月三日月曜日", "3月3日(月)"},
        {"日曜日", "(日)"},
        {"二〇二四年", "二〇二四年"},
        {"三日間", "3日間"},
        {"九十年代", "90年代"},
        {"八十から九十年代", "80〜90年代"},
        {"今日はいい天気", "今日はいい天気"},
        {"（日）", "（日）"},
    };
    expectTable(cases, wordshaper::itn::ja::date::process);
    EXPECT_EQ(wordshaper::itn::ja::date::process_suffix("三月と四月", "月"), "3月と4月");
}

TEST(ItnJapaneseTime, Table) {
    const std::vector<Case> cases = {
        {"午後三時十五分", "午後3時15分"},
        {"零時", "0時"},
        {"三時半", "3時半"},
        {"十分の", "十分の"},
        {"三時間", "3時間"},
        {"こんにちは", "こんにちは"},
    };
    expectTable(cases, wordshaper::itn::ja::time::process);
}

TEST(ItnJapaneseOrdinal, Table) {
    const std::vector<Case> cases = {
        {"三番目", "3番目"},     {"第三章", "第3章"},         {"第二十一回", "第21回"},
        {"第千二百", "第1200"},  {"第一", "第1"},             {"第", "第"},
        {"第章", "第章"},        {"番目", "番目"},            {"第二〇二四", "第二〇二四"},
        {"こんにちは", "こんにちは"},
    };
    expectTable(cases, wordshaper::itn::ja::ordinal::process);
}

TEST(ItnJapaneseFractionDecimal, Tables) {
    const std::vector<Case> fractions = {
        {"三分の一", "1/3"},
        {"マイナス三分の一", "-1/3"},
        {"二と三分の一", "2 1/3"},
        {"マイナス二と三分の一", "-2 1/3"},
        {"二荷三分の一", "2 1/3"},
        {"分の一", "分の一"},
        {"三分の", "三分の"},
        {"三分の一と四分の三", "1/3と3/4"},
    };
    expectTable(fractions, wordshaper::itn::ja::fraction::process);
    const std::vector<Case> decimals = {
        {"三点一四", "3.14"},
        {"マイナス三点五", "-3.5"},
        {"二万点五", "20000.5"},
        {"百点満点", "百点満点"},
        {"一二三点五", "一二3.5"},
        {"点五", "点五"},
        {"三点一四点五", "3.14点五"},
        {"零点〇五", "0.05"},
    };
    expectTable(decimals, wordshaper::itn::ja::decimal::process);
    const auto d = wordshaper::itn::ja::decimal::parse_decimal_at("三点一四です");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, "3.14");
    EXPECT_EQ(d->second, std::string("三点一四").size());
    EXPECT_FALSE(wordshaper::itn::ja::decimal::parse_decimal_at("三と点一"));
}

TEST(ItnJapaneseFaults, DecimalScanIsLinear) {
    // A megabyte of numerals: the point is looked for only at the end of each run, and only the
    // last 64 numerals before it are tried as a start (it took minutes when every numeral looked
    // for a point in the whole rest of the text).
    namespace decimal = wordshaper::itn::ja::decimal;
    std::string numerals;
    for (int i = 0; i < 350'000; ++i) numerals += "一";
    std::string out = decimal::process(numerals + "点五");
    EXPECT_TRUE(out == numerals.substr(0, numerals.size() - 3) + "1.5") << out.substr(out.size() - 12);
    out = decimal::process(numerals + "。点五");
    EXPECT_TRUE(out == numerals + "。点五");
    std::string runs;
    for (int i = 0; i < 100'000; ++i) runs += "一二三点。";
    out = decimal::process(runs);
    EXPECT_TRUE(out == runs);
}

// ---------------------------------------------------------------------------------------------
// The chain through the C interface

TEST(ItnJapaneseChain, SentencesWhereOrderMatters) {
    const std::vector<Case> cases = {
        {"二千二十四年三月十五日に一億二千万人", "2024年3月15日に120,000,000人"},
        {"三分の一を食べた", "1/3を食べた"},       // a fraction before its 分 is a minute
        {"午後三時十五分に三点五キロ", "午後3時15分に3.5キロ"},
        {"第三章の三番目", "第3章の3番目"},
        {"一万二千円", "12,000円"},
        {"三時十分の電車", "3時10分の電車"},     // a "分の" is no minute; the final pass reads 十
        {"二千二十四年一月一日", "2024年1月1日"},
        {"三月十五日の午後三時に一億二千万人が見た映画の話を友だちと夜遅くまで長くしました",
         "3月15日の午後3時に120,000,000人が見た映画の話を友だちと夜遅くまで長くしました"},
    };
    expectTable(cases, normalize);
}

}  // namespace
