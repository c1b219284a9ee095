// The Chinese spoken-to-written rewriters: one table of cases per rewriter, the faults they must
// not have, a reference speller (with 零 fillers and 两) that the reader and the final numeral pass
// must read back, and whole sentences through the C interface.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "textnorm/include/wordshaper.h"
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

struct Case {
    std::string input;
    std::string expected;
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(f(c.input), c.expected) << "input: " << c.input;
}

std::string normalize(const std::string& text) {
    char* out = vesk_normalize_sentence_lang(text.c_str(), "zh");
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }
std::string show(const std::optional<std::string>& v) { return v ? *v : "none"; }

std::optional<std::int64_t> subWan(const std::u32string& s) {
    return card::parse_sub_wan(std::span<const char32_t>(s.data(), s.size()));
}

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

std::string grouped(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// What the final pass writes for a spelled number below 10^12: a number that ends in a bare
// 万 or 亿 keeps it after its grouped multiplier, every other number is grouped whole.
std::string written(std::int64_t n) {
    if (n >= 100000000 && n % 100000000 == 0) return grouped(n / 100000000) + "亿";
    if (n >= 10000 && n < 100000000 && n % 10000 == 0) return grouped(n / 10000) + "万";
    return grouped(n);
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

TEST(ItnChineseCardinal, Readers) {
    const std::vector<std::pair<std::u32string, std::string>> subWanCases = {
        {U"零", "0"},       {U"零五", "5"},       {U"十", "10"},        {U"一十", "10"},
        {U"十五", "15"},    {U"一百零五", "105"}, {U"一百五", "105"},   {U"一百十", "110"},
        {U"一千零五十", "1050"}, {U"五十零", "50"}, {U"一千〇五", "none"}, {U"二〇", "none"},
        {U"两", "2"},       {U"壹仟贰佰叁拾肆", "1234"}, {U"千五", "1005"}, {U"一二百", "none"},
        {U"一二三", "none"}, {U"", "none"},
    };
    for (const auto& [input, expected] : subWanCases) EXPECT_EQ(show(subWan(input)), expected);
    const std::vector<Case> numbers = {
        {"三万零五", "30005"},     {"一亿零五", "100000005"},    {"一亿二千万零三百", "120000300"},
        {"一万亿", "1000000000000"}, {"亿五", "100000005"},     {"万", "none"},
        {"万亿", "none"},          {"二零二四", "none"},         {"五万万", "none"},
        {"一亿亿", "none"},        {"", "none"},                {"三个", "none"},
    };
    expectTable(numbers, [](const std::string& s) { return show(card::zh_to_number(s)); });
    const std::vector<Case> cardinals = {
        {"一千二百三十四", "1,234"}, {"三万", "3万"},           {"五万零", "5万"},
        {"十二万", "12万"},          {"三万五千", "35,000"},    {"一亿二千万", "120,000,000"},
        {"九千九百九十九亿", "9,999亿"}, {"三億", "3億"},       {"亿", "none"},
        {"一千二百万", "1,200万"},   {"五萬", "5萬"},           {"一万亿", "none"},
    };
    expectTable(cardinals, [](const std::string& s) { return show(card::format_zh_cardinal(s)); });
    EXPECT_EQ(card::format_with_commas(0), "0");
    EXPECT_EQ(card::format_with_commas(999), "999");
    EXPECT_EQ(card::format_with_commas(1000), "1,000");
    EXPECT_EQ(card::format_with_commas(100030005), "100,030,005");
    EXPECT_EQ(card::format_with_commas(-1500), "-1,500");
    EXPECT_EQ(show(card::format_zh_money("三万五千")), "35000");
    EXPECT_EQ(show(card::format_zh_ordinal("万")), "1万");
}

TEST(ItnChineseCardinal, FinalNumeralPass) {
    const std::vector<Case> cases = {
        {"我有三个苹果", "我有3个苹果"}, {"两千零二十四年", "2,024年"}, {"零点五", "0点5"},
        {"abc 123", "abc 123"},          {"一二三四", "一二三四"},       {"", ""},
        {"一起", "1起"},                 {"万一", "10,001"},             {"十万火急", "10万火急"},
        {"一万亿", "一万亿"},
    };
    expectTable(cases, card::replace_zh_numbers);
}

TEST(ItnChineseCardinal, SpellerSweepReadsBack) {
    for (std::int64_t n = 0; n <= 1'000'000; n += kSweepStride) {
        const std::string spoken = spellZh(n, n % 2 == 0 ? "两" : "二");
        ASSERT_EQ(show(card::zh_to_number(spoken)), std::to_string(n)) << spoken;
        ASSERT_EQ(card::replace_zh_numbers(spoken), written(n)) << spoken;
    }
    std::mt19937_64 rng(1215);
    std::uniform_int_distribution<std::int64_t> below16(0, 9'999'999'999'999'999);
    std::uniform_int_distribution<std::int64_t> below12(0, 999'999'999'999);
    for (int i = 0; i < kRandomValues; ++i) {
        const std::int64_t big = below16(rng);
        const std::string spokenBig = spellZh(big, i % 2 == 0 ? "两" : "二");
        ASSERT_EQ(show(card::zh_to_number(spokenBig)), std::to_string(big)) << spokenBig;
        const std::int64_t n = below12(rng);
        const std::string spoken = spellZh(n, "两");
        ASSERT_EQ(card::replace_zh_numbers("共" + spoken + "个"), "共" + written(n) + "个") << spoken;
    }
}

// ---------------------------------------------------------------------------------------------
// Money, times, dates

TEST(ItnChineseMoney, Table) {
    const std::vector<Case> cases = {
        {"价格是三百元。", "价格是¥300。"},   {"三百元和五十美元", "¥300和US$50"},
        {"五美元五元", "US$5¥5"},             {"一百印度卢布", "₹100"},
        {"两万日元", "JPY¥2万"},              {"五百韩元", "₩500"},
        {"三百欧元", "€300"},                 {"两英镑", "£2"},
        {"三点五元", "¥3.5"},                 {"三點五元", "¥3.5"},
        {"三点五萬元", "¥3.5萬"},             {"三十三点三三三美元", "US$33.333"},
        {"一亿五千万元", "¥150000000"},       {"十亿元", "¥1000000000"},
        {"一千二百万元", "¥1200万"},          {"五万零元", "¥5万"},
        {"十万零五元", "¥100005"},            {"公元二零二四年", "公元二零二四年"},
        {"纪元", "纪元"},                     {"五公元", "五公元"},
        {"公元三百元", "公元¥300"},           {"我有美元", "我有美元"},
        {"元", "元"},                         {"三块钱", "三块钱"},
        {"第五元", "第¥5"},                   {"负五元", "负¥5"},
        {"五元钱", "¥5钱"},                   {"三万元", "¥3万"},
        {"万元", "¥1万"},                     {"三万五千元", "¥35000"},
        {"三点零五元", "¥3.05"},              {"三点五十元", "¥3.5"},
        {"一二三元", "¥一二三"},              {"三点元", "¥三点"},
        {"亿元", "¥亿"},
    };
    expectTable(cases, wordshaper::itn::zh::money::process);
}

TEST(ItnChineseTime, Table) {
    const std::vector<Case> cases = {
        {"三点", "3点"},                     {"三点半", "3点半"},
        {"九点半了", "9点半了"},             {"三点一刻", "3点1刻"},
        {"三点三刻钟", "3点3刻钟"},          {"三点十分", "03:10"},
        {"十二点三十分", "12:30"},           {"三点零五分", "03:05"},
        {"三点零零五分", "03:05"},           {"三点十五分三十秒", "03:15:30"},
        {"零点零分零秒", "00:00:00"},        {"三點十分", "03:10"},
        {"三点钟", "3点钟"},                 {"下午三点", "下午3点"},
        {"三点十", "3点十"},                 {"三点 十分", "3点 十分"},
        {"三点五", "三点五"},                {"三点二十", "三点二十"},
        {"三点零五", "三点零五"},            {"三点〇五分", "三点〇五分"},
        {"一二点半", "一二点半"},            {"点十分", "点十分"},
        {"五分钟", "5分钟"},                 {"三十秒钟", "30秒钟"},
        {"十秒", "十秒"},                    {"三分", "三分"},
        {"十几分钟", "十几分钟"},            {"五分钟五分钟", "5分钟5分钟"},
        {"十点十分钟", "10:10钟"},           {"三点十分二十秒钟", "03:10:20钟"},
        {"三点十分，四点二十分", "03:10，04:20"}, {"三十分钟后三点半", "30分钟后3点半"},
        {"二十五点", "25点"},                {"三点七十分", "03:70"},
    };
    expectTable(cases, wordshaper::itn::zh::time::process);
}

TEST(ItnChineseDate, Table) {
    const std::vector<Case> cases = {
        {"二〇二四年三月五日", "2024年3月5日"},
        {"一九四九年十月一日", "1949年10月1日"},
        {"二零二四年十二月三十一日", "2024年12月31日"},
        {"九八年", "98年"},
        {"壹玖玖零年", "1990年"},
        {"一年", "1年"},
        {"十年", "十年"},
        {"今年", "今年"},
        {"十二月", "12月"},
        {"三月份", "3月份"},
        {"三十一日", "31日"},
        {"一二月", "一二月"},
        {"一月一号", "1月一号"},
        {"纪元前五百年", "公元前五百年"},
        {"纪元二零二四年", "公元2024年"},
        {"公元前二百年", "公元前二百年"},
        {"2024年3月", "2024年3月"},
        // A digit run right after a unit is the end of a numeral with units: left whole.
        {"两千零二十四年", "两千零二十四年"},
        {"一千九百四十九年", "一千九百四十九年"},
    };
    expectTable(cases, wordshaper::itn::zh::date::process);
}

// ---------------------------------------------------------------------------------------------
// Decimals, fractions, ordinals, whitelist, word

TEST(ItnChineseDecimalFraction, Tables) {
    const std::vector<Case> decimals = {
        {"圆周率是三点一四一五九", "圆周率是3.14159"}, {"零点五", "0.5"},
        {"三點一四", "3.14"},                       {"两万点零五", "20,000.05"},
        {"五点〇五", "5.05"},                       {"零点零零", "0.00"},
        {"三点五万", "3.5万"},                      {"十点五个", "10.5个"},
        {"负三点五度", "-3.5度"},                   {"負二點五", "-2.5"},
        {"负一万点五", "-10,000.5"},                {"负五", "负五"},
        {"负点五", "负点五"},                       {"负负三点五", "负-3.5"},
        {"三点十", "三点十"},                       {"现在三点十分", "现在三点十分"},
        {"一点", "一点"},                           {"点五", "点五"},
        {"一二点五", "一2.5"},                      {"三点一四点五", "3.14点五"},
        {"三点二十五", "3.2十五"},                  {"一千二百点五", "1,200.5"},
    };
    expectTable(decimals, wordshaper::itn::zh::decimal::process);
    const std::vector<Case> fractions = {
        {"三分之一", "1/3"},           {"二十分之十九", "19/20"},      {"壹佰分之伍", "5/100"},
        {"三萬分之一", "1/30000"},     {"三分之一万", "10000/3"},      {"零分之零", "0/0"},
        {"三分之一加四分之三", "1/3加3/4"}, {"三又四分之一", "3又1/4"}, {"五又三分之二个", "5又2/3个"},
        {"又三分之一", "又1/3"},       {"一又二又三分之一", "一又2又1/3"}, {"分之一", "分之一"},
        {"三分之", "三分之"},          {"一半", "一半"},               {"十分之一二", "十分之一二"},
        {"三分之一三分之二", "三分之一三分之二"}, {"百分之三点五", "3/100点五"}, {"百分之五", "5/100"},
    };
    expectTable(fractions, wordshaper::itn::zh::fraction::process);
}

TEST(ItnChineseOrdinalWhitelistWord, Tables) {
    const std::vector<Case> ordinals = {
        {"第一", "第1"},             {"第二十一名", "第21名"},      {"第一、第二", "第1、第2"},
        {"第两百零五页", "第205页"}, {"第三万", "第3万"},           {"第五萬", "第5萬"},
        {"第一亿", "第1亿"},         {"第三万五千", "第35000"},     {"第一千二百", "第1200"},
        {"第一亿零五", "第100000005"}, {"第", "第"},               {"第几", "第几"},
        {"第 一", "第 一"},          {"第一二三", "第一二三"},      {"第零零一", "第零零一"},
        {"第第一", "第第1"},
    };
    expectTable(ordinals, wordshaper::itn::zh::ordinal::process);
    const std::vector<Case> whitelist = {
        {"人力资源部的首席执行官", "HR部的CEO"},
        {"请用自动取款机", "请用ATM"},
        {"刷卡机", "POS机"},
        {"脱氧核糖核酸和核糖核酸", "DNA和RNA"},
        {"研究生管理专业入学考试和美国研究生入学考试", "GMAT和GRE"},
        {"博士博士", "PhDPhD"},
        {"", ""},
    };
    expectTable(whitelist, wordshaper::itn::zh::whitelist::process);
    EXPECT_EQ(wordshaper::itn::zh::word::process(" 三 "), " 三 ");
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST(ItnChineseFaults, DecimalScanIsLinear) {
    // A megabyte of numerals: the point is looked for only at the end of each run, and only the
    // last 64 numerals before it are tried as a start (it took minutes when every numeral looked
    // for a point in the whole rest of the text).
    namespace decimal = wordshaper::itn::zh::decimal;
    std::string numerals;
    for (int i = 0; i < 350'000; ++i) numerals += "一";
    std::string out = decimal::process(numerals + "点五");
    EXPECT_TRUE(out == numerals.substr(0, numerals.size() - 3) + "1.5") << out.substr(out.size() - 12);
    out = decimal::process(numerals + "，点五");
    EXPECT_TRUE(out == numerals + "，点五");
    std::string runs;
    for (int i = 0; i < 100'000; ++i) runs += "一二三點，";
    out = decimal::process(runs);
    EXPECT_TRUE(out == runs);
}

// ---------------------------------------------------------------------------------------------
// The chain through the C interface

TEST(ItnChineseChain, SentencesWhereOrderMatters) {
    const std::vector<Case> cases = {
        {"三点五元", "¥3.5"},                  // money before it is a decimal or a time
        {"三点五万元", "¥3.5万"},
        {"三点十分出发", "03:10出发"},          // a time before it is a decimal
        {"圆周率约三点一四", "圆周率约3.14"},
        {"第一百二十三", "第123"},
        {"两千零二十四年三月五日", "2,024年3月5日"},
        {"二零二四年三月五日", "2024年3月5日"},
        {"一亿二千万人", "120,000,000人"},
        {"三分之一的人", "1/3的人"},
        {"全球定位系统花了三百元", "GPS花了¥300"},
        {"纪元前五百年", "公元前500年"},
        {"下午三点十分我们在书店花了三百五十元买了两千零二十四本书送给朋友们和好老师们了吧",
         "下午03:10我们在书店花了¥350买了2,024本书送给朋友们和好老师们了吧"},
    };
    expectTable(cases, normalize);
}

}  // namespace
