/*
 * Checks number reading and text normalization. JapaneseNumberReader::hiragana reads digits
 * grouped by man and oku, with sound changes such as ろっぴゃく, さんぜん and いっせん. It ignores commas and
 * leading zeros, gives ゼロ when every digit is zero, and reads ten or more digits one at a time.
 * normalize spells digits out after a space, turns a wave dash between numbers into から, and maps
 * full-width Latin and small katakana to plain forms. foldingHalfWidthForms widens half-width
 * katakana and punctuation, but leaves full-width Latin alone and folds ～ only before a digit.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTextNormalizer.hpp"

namespace tessaphone {
namespace {

TEST(JapaneseTextNormalizerTests, NumberReadings) {
    const std::pair<std::string, std::string> cases[] = {
        {"0", "ゼロ"}, {"000", "ゼロ"}, {"007", "なな"}, {"", ""}, {",", ""}, {"10", "じゅう"}, {"15", "じゅうご"},
        {"20", "にじゅう"}, {"37", "さんじゅうなな"}, {"600", "ろっぴゃく"}, {"810", "はっぴゃくじゅう"},
        {"205", "にひゃくご"}, {"1000", "せん"}, {"3000", "さんぜん"}, {"8001", "はっせんいち"}, {"2010", "にせんじゅう"},
        {"10000", "いちまん"}, {"11000", "いちまんいっせん"}, {"12345", "いちまんにせんさんびゃくよんじゅうご"},
        {"10000000", "いっせんまん"}, {"100000000", "いちおく"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1,000", "せん"}, {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"}, {"100", "ひゃく"},
        {"1001", "せんいち"}, {"100010000", "いちおくいちまん"},
    };
    for (const auto& [digits, expected] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), expected) << digits;
}

TEST(JapaneseTextNormalizerTests, NormalizeAndFold) {
    // 東京〜大阪 stays as it is because the dash is not between numbers, and in 1.5 the decimal point
    // is kept between the two readings.
    const std::pair<std::string, std::string> normalized[] = {
        {"５～７", " ごから なな"}, {"3時", " さん時"}, {"1.5", " いち. ご"}, {"東京〜大阪", "東京〜大阪"},
        {"３時〜５時", " さん時から ご時"}, {"ㇰㇱ", "クシ"}, {"ＡＢＣ", "ABC"},
    };
    for (const auto& [text, expected] : normalized) EXPECT_EQ(JapaneseCutlet::normalize(text), expected) << text;
    const std::pair<std::string, std::string> folded[] = {
        {"ｶﾞｷﾞ", "ガギ"}, {"カタカナ abc", "カタカナ abc"}, {"～5", "〜5"}, {"～a", "～a"}, {"ＡＢ", "ＡＢ"},
        {"ｱ｡", "ア。"},
    };
    for (const auto& [text, expected] : folded) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(text), expected) << text;
    // Only a single decimal digit scalar counts: 12 is two scalars and fails, and 五 is not a
    // decimal digit.
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("５"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("五"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("12"));
}

}  // namespace
}  // namespace tessaphone
