/*
 * Checks the pinyin normalizer, which turns tone-marked or digit-form pinyin into a Syllable of
 * base and tone. It also checks the bopomofo map, which encodes a base and tone into bopomofo text
 * and decodes bopomofo back into a Syllable, and pins the sizes of its lookup tables. Every case
 * compares the result with an expected value, including std::nullopt for input that must be
 * rejected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinBopomofo.hpp"

namespace tessaphone {
namespace {

using MandarinPinyinNormalizer::Syllable;

// Fixes both trailing flags false, so expected values differ only in base and tone.
Syllable syllable(std::string base, int64_t tone) { return Syllable{std::move(base), tone, false, false}; }

// Tone marks become tones 1 to 4, an unmarked syllable gets 5 and ü becomes v. A combining grave
// after a plain vowel counts the same as the precomposed letter. Case is kept ("Zhōng" gives
// "Zhong"), and a trailing digit stays in the base while the mark sets the tone ("hǎo2" gives
// "hao2", 3).
TEST(MandarinPinyinNormalizerTests, NormalizeStripsToneMarks) {
    const std::pair<std::string, Syllable> cases[] = {
        {"lǜ", syllable("lv", 4)},       {"nü", syllable("nv", 5)},     {"ma", syllable("ma", 5)},
        {"xiàng", syllable("xiang", 4)}, {"Zhōng", syllable("Zhong", 1)}, {"ń", syllable("n", 2)},
        {"ḿ", syllable("m", 2)},         {"xia\u0300ng", syllable("xiang", 4)}, {"hǎo2", syllable("hao2", 3)},
        {"āō", syllable("ao", 2 - 1)},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinPinyinNormalizer::normalize(text), expected) << text;
}

// Accepts letters followed by one tone digit, lower-casing and turning Ü into v ("LÜE4" gives
// "lve", 4). It rejects tones 0 and 6, a missing digit, a lone digit, a tone mark next to the
// digit, empty text and an inner space.
TEST(MandarinPinyinNormalizerTests, ParseDigitForm) {
    const std::pair<std::string, std::optional<Syllable>> cases[] = {
        {"zi4", syllable("zi", 4)}, {"LÜE4", syllable("lve", 4)}, {"nv3", syllable("nv", 3)},
        {"zi0", std::nullopt},      {"zi6", std::nullopt},        {"zi", std::nullopt},
        {"4", std::nullopt},        {"zí4", std::nullopt},        {"", std::nullopt},
        {"z i4", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(text), expected) << text;
    }
}

// Results are the symbols for the initial and final followed by the tone digit. Tones 0 and 6 drop
// the digit ("hao" gives "ㄏㄠ"), and erhua inserts ㄦ before the digit. ng, hm, yo, ê, empty and
// unknown bases cannot be encoded.
TEST(MandarinBopomofoMapTests, Encode) {
    const std::tuple<std::string, int64_t, bool, std::optional<std::string>> cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"}, {"zi", 3, false, "ㄗㄭ3"},
        {"lv", 4, false, "ㄌㄩ4"},    {"jue", 2, false, "ㄐ月2"}, {"yi", 1, false, "ㄧ1"},
        {"er", 2, false, "ㄦ2"},      {"hua", 1, true, "ㄏ穵ㄦ1"}, {"m", 2, false, "ㄇ2"},
        {"you", 3, false, "又3"},     {"wen", 2, false, "文2"},   {"gui", 4, false, "ㄍ为4"},
        {"quan", 2, false, "ㄑ元2"},  {"liu", 2, false, "ㄌ又2"}, {"lun", 2, false, "ㄌ文2"},
        {"ri", 4, false, "ㄖ十4"},    {"hao", 0, false, "ㄏㄠ"},  {"hao", 6, false, "ㄏㄠ"},
        {"yong", 4, false, "用4"},    {"ng", 2, false, std::nullopt}, {"hm", 1, false, std::nullopt},
        {"yo", 1, false, std::nullopt}, {"ê", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
        {"xyz", 1, false, std::nullopt},
    };
    for (const auto& [base, tone, erhua, expected] : cases) {
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), expected) << base;
    }
}

// Tone marks ˊ ˇ ˋ ˙ give tones 2, 3, 4 and 5, no mark gives 1, and a trailing digit also works
// ("ㄍㄨㄟ4"). ㄓ and ㄗ decode alone, but a bare ㄅ does not. Encoder output such as "ㄓ中1" is rejected,
// as are tone 6, empty text and a lone mark.
TEST(MandarinBopomofoMapTests, Decode) {
    const std::pair<std::string, std::optional<Syllable>> cases[] = {
        {"ㄓ", syllable("zhi", 1)},      {"ㄉㄨㄥˋ", syllable("dong", 4)}, {"ㄐㄩㄝˊ", syllable("jue", 2)},
        {"ㄌㄩˇ", syllable("lv", 3)},     {"ㄨㄥ", syllable("weng", 1)},    {"ㄦˊ", syllable("er", 2)},
        {"ㄓㄨㄥ", syllable("zhong", 1)}, {"ㄗ˙", syllable("zi", 5)},       {"ㄒㄧㄥˊ", syllable("xing", 2)},
        {"ㄏㄤˊ", syllable("hang", 2)},   {"ㄨㄟˋ", syllable("wei", 4)},     {"ㄍㄨㄟ4", syllable("gui", 4)},
        {"ㄌㄧㄡˊ", syllable("liu", 2)},  {"ㄧ", syllable("yi", 1)},        {"ㄩㄥˇ", syllable("yong", 3)},
        {"ㄅ", std::nullopt},            {"ㄇㄚ6", std::nullopt},          {"ㄓ中1", std::nullopt},
        {"ㄗㄭ3", std::nullopt},          {"", std::nullopt},              {"ˊ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinBopomofoMap::decode(text), expected) << text;
}

TEST(MandarinBopomofoMapTests, TablesHaveTheirSizes) {
    // Pins the table sizes, so adding or removing an entry fails here.
    EXPECT_EQ(MandarinBopomofoMap::initials().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::bopomofoFinalMap().size(), 35u);
    EXPECT_EQ(MandarinBopomofoMap::canonicalFinalForStandalone().at("yuan"), "van");
    EXPECT_EQ(MandarinBopomofoMap::bopomofoInitialMap().at("ㄙ"), "s");
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    // The "i" final becomes "ii" after c and "iii" after sh, and is left alone after j.
    EXPECT_EQ(MandarinBopomofoMap::sibilantIFix("c", "i"), "ii");
    EXPECT_EQ(MandarinBopomofoMap::sibilantIFix("sh", "i"), "iii");
    EXPECT_EQ(MandarinBopomofoMap::sibilantIFix("j", "i"), "i");
}

}  // namespace
}  // namespace tessaphone
