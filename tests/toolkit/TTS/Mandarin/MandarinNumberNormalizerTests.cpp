/*
 * Pins the Mandarin number normalizer by exact output. normalize rewrites dates, times, currency,
 * percentages, fractions, decimals and plain integers inside running text. cardinal, decimal and
 * digitString each read a single value. Further tests feed runs of up to a million characters to
 * check they are read digit by digit or left as written, without throwing. Another compares each
 * rule's written pattern with the form it actually runs, over thousands of generated strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Regex.hpp"

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinNumberNormalizer.hpp"

namespace tessaphone {
namespace {

TEST(MandarinNumberNormalizerTests, RewritesNumbersInText) {
    // The table also pins edge forms. Trailing zeros after the point are dropped, so 3.00 gives 三.
    // The 17-digit run is spelled digit by digit while the 20-digit run stays as written. A
    // full-width colon is not read as a time, and 1,000 is read as two numbers either side of the
    // comma.
    const std::pair<std::string, std::string> cases[] = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年3月", "二零二四年三月"},
        {"1999年", "一九九九年"},
        {"08:05:09", "八点五分九秒"},
        {"10:30", "十点三十分"},
        {"12:00", "十二点零分"},
        {"¥12.50", "十二点五元"},
        {"￥7", "七元"},
        {"$3", "三美元"},
        {"€0.5", "零点五欧元"},
        {"£100", "一百英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"3.00", "三"},
        {"12.05", "十二点零五"},
        {"0", "零"},
        {"15", "十五"},
        {"110", "一百一十"},
        {"10010", "一万零一十"},
        {"100000001", "一亿零一"},
        {"20000", "二万"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"99999999999999999999", "99999999999999999999"},
        {"10：30", "十：三十"},
        {"1,000", "一,零"},
        {"我有3个苹果，你有15个。", "我有三个苹果，你有十五个。"},
        {"没有数字", "没有数字"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizerTests, CardinalDecimalAndDigits) {
    // 兆 stands for 10^12 here, as 1000000000000 shows. The int64 minimum has a magnitude that
    // int64 cannot hold, and it comes back as 负 followed by its digits read one by one.
    const std::pair<int64_t, std::string> cardinals[] = {
        {10, "十"},           {101, "一百零一"},   {1001, "一千零一"},       {1010, "一千零一十"},
        {1110, "一千一百一十"}, {-12, "负十二"},     {100010, "十万零一十"},   {200000000, "二亿"},
        {1000000000000, "一兆"}, {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {std::numeric_limits<int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
    };
    for (const auto& [n, expected] : cardinals) EXPECT_EQ(MandarinNumberNormalizer::cardinal(n), expected) << n;
    EXPECT_EQ(MandarinNumberNormalizer::decimal("0.500"), "零点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("7.00"), "七");
    // A leading point gives 点五 with no 零 before it.
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("12"), "十二");
    // digitString reads each digit and keeps the sign and the point, while the x is dropped.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-3.0x9"), "负三点零九");
}

// Concatenates count copies of piece. The full size is reserved first because the tests build
// strings of hundreds of thousands of bytes.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Long digit runs: read as the rules read them (digit by digit where a rule spells digits, left as
// written where no integer fits), without throwing.
TEST(MandarinNumberNormalizerTests, LongDigitRunsAreReadOrLeftAsWritten) {
    const std::string ones(10'000, '1');
    const std::string twos(10'000, '2');
    const std::pair<std::string, std::string> cases[] = {
        {std::string(400'000, '7'), std::string(400'000, '7')},
        {std::string(1'000'000, '7'), std::string(1'000'000, '7')},
        {"¥" + ones, repeated("一", 10'000) + "元"},
        {ones + "%", "百分之" + repeated("一", 10'000)},
        {ones + "/" + twos, twos + "分之" + ones},
        {"3." + ones, "三点" + repeated("一", 10'000)},
        {ones + "." + twos + "%", "百分之" + repeated("一", 10'000) + "点" + repeated("二", 10'000)},
        {twos + "年", std::string(9'996, '2') + "二二二二年"},
        {"a" + std::string(400'000, ' ') + "1", "a" + std::string(400'000, ' ') + "一"},
        {repeated("我有3个苹果，", 50'000), repeated("我有三个苹果，", 50'000)},
        {repeated("1234567.89x", 100'000), repeated("一百二十三万四千五百六十七点八九x", 100'000)},
    };
    // In the year case, 10,000 twos are followed by 年. Only the last four digits are read as the
    // year, and the 9,996 before them stay as written. Failure messages print only the first 40
    // bytes of an input.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input.substr(0, 40);
    }
}

// The forms the pipeline runs match exactly what the rule table's patterns match.
TEST(MandarinNumberNormalizerTests, RunPatternsMatchLikeTheWrittenOnes) {
    // The pieces mix ASCII digits with an Arabic-Indic and a full-width digit, plus the symbols
    // the rules key on, so both pattern forms see digits outside ASCII.
    const std::vector<std::string> pieces = {"1", "2", "0", "9", "٣", "３", ".", "%", "/", "¥", "$", "€", "£",
                                             "年", "月", "日", "号", ":", "-", "a", " "};
    // Hand-picked texts come first, with repeated points and slashes and a point before the
    // percent sign. The 4000 random texts are appended after them.
    std::vector<std::string> texts = {"12.5%", "1.2.3%", "1/2/3", "1.2.3", "¥1.2.3", "12345年1月2日", "3.%", "1..2"};
    // A fixed seed makes the generated texts the same on every run, so any failure reproduces.
    std::mt19937 random(7);
    for (int n = 0; n < 4000; ++n) {
        std::string text;
        // Each text has 0 to 14 pieces, so the empty text is included.
        const auto length = random() % 15;
        for (unsigned i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    for (const auto& [written, run] : MandarinNumberNormalizer::rulePatterns()) {
        const platform::text::Regex writtenRegex(written);
        const platform::text::Regex runRegex(run);
        for (const auto& text : texts) {
            const auto expected = writtenRegex.matches(text);
            const auto actual = runRegex.matches(text);
            // ASSERT stops this pattern at the first count mismatch, because comparing groups
            // index by index would otherwise read past the shorter list.
            ASSERT_EQ(actual.size(), expected.size()) << written << " on " << text;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(actual[i].groups, expected[i].groups) << written << " on " << text;
            }
        }
    }
}

}  // namespace
}  // namespace tessaphone
