/*
 * Checks the kana-to-IPA step. romajiWord reads a word's hiragana into IPA, with ん taking the
 * place of the next consonant, っ becoming a glottal stop, ー lengthening a vowel, and small vowels
 * after a vowel dropping out. Iteration marks repeat or voice the previous kana, and read as
 * nothing when none comes before. Words of char type 3 and 2 are symbols and ASCII, and the
 * helpers for katakana folding, dakuten and the kana table are checked directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseKana.hpp"

namespace tessaphone {
namespace {

// Wraps a reading in a word of char type 6 with a placeholder surface, so the result comes from
// the hira field.
std::string kana(const std::string& hira) { return JapaneseCutlet::romajiWord({"語", hira, 6}); }

TEST(JapaneseKanaTests, WordsOfKana) {
    const std::pair<std::string, std::string> cases[] = {
        {"きゃ", "kʲa"},   {"がっこう", "ɡaʔkoɯ"}, {"らーめん", "ɾaːmeɴ"}, {"さんば", "samba"},
        {"さんか", "saŋka"}, {"さんち", "saɲʨi"},   {"かんじ", "kaɲʥi"},    {"さんた", "santa"},
        {"さんあ", "saɴa"},  {"ほん", "hoɴ"},       {"てぇ", "te"},          {"あっぇ", "a"},
        {"あぁ", "a"},      {"さゝ", "sasa"},      {"すゞ", "sɨzɨ"},        {"ゞ", ""},
        {"人々", ""},        {"〃", ""},            {"ヷ", "va"},            {"とうきょう", "toɯkʲoɯ"},
        {"しゅっぱつ", "ɕɨʔpaʦɨ"}, {"ゐゑを", "ieo"}, {"ゝ", ""},
    };
    for (const auto& [hira, expected] : cases) EXPECT_EQ(kana(hira), expected) << hira;
}

TEST(JapaneseKanaTests, SymbolsAsciiAndOtherCategories) {
    EXPECT_EQ(JapaneseCutlet::romajiWord({"「", "", 3}), "\u201C");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"・", "", 3}), " ");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"★〜", "", 3}), "★\u2014");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"ok", "", 2}), "ok");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"", "", 2}), "");
    // With char type 2, only an ASCII surface is passed through: a kanji surface gives nothing,
    // even with a reading.
    EXPECT_EQ(JapaneseCutlet::romajiWord({"漢字", "かんじ", 2}), "");
    // ァ and ヶ are folded to hiragana, while ー, ヽ and ヷ are left as they are.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ァカヶーヽヷ"), "ぁかゖーヽヷ");
    EXPECT_EQ(JapaneseCutlet::addDakuten("は"), "ば");
    EXPECT_EQ(JapaneseCutlet::addDakuten("ま"), std::nullopt);
    // A small ゃ with neither a previous nor a next kana maps to the empty string.
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ゃ", std::nullopt), "");
    EXPECT_EQ(JapaneseCutlet::kanaTable().size(), 189u);
}

}  // namespace
}  // namespace tessaphone
