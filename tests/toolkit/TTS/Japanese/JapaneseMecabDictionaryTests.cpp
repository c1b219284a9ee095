#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace tessaphone {
namespace {

using testing::MecabWord;

const std::vector<MecabWord>& words() {
    static const std::vector<MecabWord> list = {
        {"学校", 1, 1, 100, "名詞,ガッコー,ガッコウ"}, {"東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"},
        {"東", 1, 1, 300, "名詞,ヒガシ,ヒガシ"},       {"の", 2, 2, 50, "助詞,ノ,ノ"},
        {"行っ", 1, 3, 80, "動詞,イッ,イッ"},          {"行っ", 1, 3, 90, "動詞,オコナッ"},
        {"た", 2, 2, 40, "助動詞,*,タ"},               {"らーめん", 1, 1, 10, "名詞,,ラーメン"},
    };
    return list;
}

uint32_t charInfoOf(char32_t c) {
    if (c == U' ') return testing::mecabCharInfo(0b10, 1, 0, true, false);
    if (c >= 0x3041 && c <= 0x309F) return testing::mecabCharInfo(0b1000000, 6, 2, true, false);
    if (c >= 0x4E00 && c <= 0x9FFF) return testing::mecabCharInfo(0b100, 2, 2, false, false);
    return testing::mecabCharInfo(0b1, 0, 1, false, true);
}

void writeDictionary(const std::filesystem::path& dir, uint32_t sysContexts = 4, uint32_t unkContexts = 4) {
    testing::writeBytes(dir / "sys.dic", testing::mecabLexiconBytes(words(), sysContexts, sysContexts));
    testing::writeBytes(dir / "unk.dic",
                        testing::mecabLexiconBytes({{"DEFAULT", 0, 0, 1000, "記号,*,*"}}, unkContexts, unkContexts));
    testing::writeBytes(dir / "char.bin",
                        testing::mecabCharBytes({"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA",
                                                 "HIRAGANA", "KATAKANA"},
                                                charInfoOf));
    testing::writeBytes(dir / "matrix.bin",
                        testing::mecabMatrixBytes(4, 4, [](int right, int left) { return int16_t(right * 10 + left); }));
}

std::string expectRefusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::modelNotLoaded);
        return error.name();
    }
    ADD_FAILURE() << "no error";
    return "";
}

void patch32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

TEST(JapaneseMecabDictionaryTests, LooksUpWordsFeaturesCategoriesAndCosts) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    const JapaneseMecabDictionary dictionary(dir.path());
    EXPECT_EQ(dictionary.categoryNames().size(), 8u);
    EXPECT_EQ(dictionary.categoryNames()[7], "KATAKANA");

    const std::string text = "東京の学校へ行った";
    const auto& system = dictionary.system();
    const auto atStart = system.entries(text, 0);
    ASSERT_EQ(atStart.size(), 2u);  // 東, then 東京: shortest key first
    EXPECT_EQ(atStart[0].byteLength, 3);
    EXPECT_EQ(atStart[0].cost, 300);
    EXPECT_EQ(atStart[1].byteLength, 6);
    EXPECT_EQ(system.feature(atStart[1].featureOffset),
              (JapaneseMecabDictionary::Feature{"名詞", "トーキョー", "トウキョウ"}));
    const auto itta = system.entries("行っ");
    ASSERT_EQ(itta.size(), 2u);  // one key with two tokens, in token order
    EXPECT_EQ(itta[1].cost, 90);
    EXPECT_EQ(system.feature(itta[1].featureOffset), (JapaneseMecabDictionary::Feature{"動詞", "オコナッ", ""}));
    EXPECT_EQ(system.feature(system.entries("た")[0].featureOffset), (JapaneseMecabDictionary::Feature{"助動詞", "", "タ"}));
    EXPECT_EQ(system.feature(system.entries("らーめん")[0].featureOffset).pron, "");
    EXPECT_EQ(system.feature(system.featuresLength()), JapaneseMecabDictionary::Feature{});
    EXPECT_TRUE(system.entries("行").empty());
    EXPECT_TRUE(system.entries(text, 9).size() == 1);  // の
    EXPECT_EQ(dictionary.unknown().entries("DEFAULT").size(), 1u);

    EXPECT_EQ(dictionary.charInfo(U'の'), (JapaneseMecabDictionary::CharInfo{0b1000000, 6, 2, true, false}));
    EXPECT_EQ(dictionary.charInfo(0xFFFF), dictionary.charInfo(0));
    EXPECT_EQ(dictionary.charInfo(0x1F600), dictionary.charInfo(0));
    EXPECT_TRUE(dictionary.charInfo(0).invoke);
    EXPECT_EQ(dictionary.connectionCost(3, 2), 32);
    EXPECT_EQ(dictionary.connectionCost(4, 0), 0);
}

TEST(JapaneseMecabDictionaryTests, MalformedFilesAreRefused) {
    testing::TemporaryDirectory dir;
    const std::string good = testing::mecabLexiconBytes(words(), 4, 4);
    std::string version = good.substr(0, 72);
    patch32(version, 4, 101);
    std::string oddDarts = good;
    patch32(oddDarts, 24, 12);
    // 72 + D + T + F wraps in 32 bits to the real size.
    std::string wrapping = good;
    const uint32_t d = 0x80000000u + static_cast<uint32_t>(good.size() - 72 - 16 - 8) / 2 / 8 * 8;
    patch32(wrapping, 24, d);
    patch32(wrapping, 28, 16);
    patch32(wrapping, 32, static_cast<uint32_t>(0x100000000ull - d + (good.size() - 72 - 16)));
    const uint64_t wrappedSum = 72ull + d + 16 + (0x100000000ull - d + (good.size() - 72 - 16));
    const struct {
        std::string name, bytes, message;
    } cases[] = {
        {"sys.dic", good.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {"sys.dic", version, "MeCab dictionary sys.dic has version 101, expected 102"},
        {"sys.dic", oddDarts, "MeCab dictionary sys.dic has an empty section"},
        {"unk.dic", good + "x", "MeCab dictionary unk.dic is " + std::to_string(good.size() + 1) +
                                    " bytes, header implies " + std::to_string(good.size())},
        {"sys.dic", wrapping, "MeCab dictionary sys.dic is " + std::to_string(good.size()) + " bytes, header implies " +
                                  std::to_string(wrappedSum)},
        {"char.bin", "abc", "MeCab char.bin is truncated"},
        {"char.bin", std::string(262144, '\0'), "MeCab char.bin is 262144 bytes with 0 categories"},
        {"char.bin", std::string("\x02\0\0\0", 4) + std::string(262207 - 4, '\0'),
         "MeCab char.bin is 262207 bytes with 2 categories"},
        {"matrix.bin", "ab", "MeCab matrix.bin is truncated"},
        {"matrix.bin", std::string("\x02\0\x03\0", 4) + std::string(11, '\0'), "MeCab matrix.bin is 15 bytes for 2\u00D73 contexts"},
        // 2 x 65535 x 32769 wraps in 32 bits to 65534.
        {"matrix.bin", std::string("\xFF\xFF\x01\x80", 4) + std::string(65534, '\0'),
         "MeCab matrix.bin is 65538 bytes for 65535\u00D732769 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
    };
    for (const auto& c : cases) {
        testing::writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary::validateAsset(c.name, dir / c.name); }), c.message);
    }
    testing::writeBytes(dir / "matrix.bin", std::string("\x02\0\x03\0", 4) + std::string(12, '\0'));
    JapaneseMecabDictionary::validateAsset("matrix.bin", dir / "matrix.bin");
    testing::writeBytes(dir / "other.txt", "x");
    JapaneseMecabDictionary::validateAsset("other.txt", dir / "other.txt");
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", dir / "none.dic"), std::system_error);

    writeDictionary(dir.path(), 5, 4);
    EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary dictionary(dir.path()); }),
              "MeCab dictionary contexts 5\u00D75 do not match matrix.bin 4\u00D74");
    writeDictionary(dir.path(), 4, 3);
    EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary dictionary(dir.path()); }),
              "MeCab dictionary contexts 3\u00D73 do not match matrix.bin 4\u00D74");
}

TEST(JapaneseMecabDictionaryTests, ExtremeTrieValuesStayInsideTheUnits) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    std::string bytes = testing::mecabLexiconBytes(words(), 4, 4);
    // The root's base near the top of the signed range: b + byte must not wrap to a valid index.
    std::string high = bytes;
    patch32(high, 72, 0x7FFFFFF0u);
    testing::writeBytes(dir / "sys.dic", high);
    {
        const JapaneseMecabDictionary dictionary(dir.path());
        EXPECT_TRUE(dictionary.system().entries("東京", 0).empty());
    }
    // The root's base negative; its own unit a leaf with the smallest base, whose value -base - 1
    // does not fit 32 bits.
    std::string low = bytes;
    patch32(low, 72, 0x80000000u);
    testing::writeBytes(dir / "sys.dic", low);
    {
        const JapaneseMecabDictionary dictionary(dir.path());
        EXPECT_TRUE(dictionary.system().entries("東京", 0).empty());
    }
    std::string leaf = bytes;
    patch32(leaf, 72, 1);
    patch32(leaf, 72 + 8, 0x80000000u);
    patch32(leaf, 72 + 12, 1);
    testing::writeBytes(dir / "sys.dic", leaf);
    const JapaneseMecabDictionary dictionary(dir.path());
    const auto hits = dictionary.system().commonPrefixSearch("", 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 2147483647);
    EXPECT_TRUE(dictionary.system().entries("", 0).empty());  // token indices past the end are skipped
}

}  // namespace
}  // namespace tessaphone
