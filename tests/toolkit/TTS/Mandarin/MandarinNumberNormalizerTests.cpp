#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinNumberNormalizer.hpp"

namespace tessaphone {
namespace {

TEST(MandarinNumberNormalizerTests, RewritesNumbersInText) {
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
    const std::pair<int64_t, std::string> cardinals[] = {
        {10, "十"},           {101, "一百零一"},   {1001, "一千零一"},       {1010, "一千零一十"},
        {1110, "一千一百一十"}, {-12, "负十二"},     {100010, "十万零一十"},   {200000000, "二亿"},
        {1000000000000, "一兆"}, {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {std::numeric_limits<int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
    };
    for (const auto& [n, expected] : cardinals) EXPECT_EQ(MandarinNumberNormalizer::cardinal(n), expected) << n;
    EXPECT_EQ(MandarinNumberNormalizer::decimal("0.500"), "零点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("7.00"), "七");
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("12"), "十二");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-3.0x9"), "负三点零九");
}

}  // namespace
}  // namespace tessaphone
