#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2P.hpp"

namespace tessaphone {
namespace {

struct MandarinAssets {
    testing::TemporaryDirectory dir;
    MandarinPinyinDict dict;
    MandarinJiebaHmm hmm;
    std::shared_ptr<MandarinG2pwModel> g2pw;

    MandarinAssets()
        : dict(write(dir)), hmm(MandarinJiebaHmmTables::load(dir.path())),
          g2pw(MandarinG2pwModel::load(dir / "g2pw")) {}

    static MandarinPinyinDict write(const testing::TemporaryDirectory& dir) {
        testing::writeMandarinToneDictionaries(dir.path());
        testing::writeG2pwToneModelSet(dir / "g2pw");
        return MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    }
};

MandarinAssets& assets() {
    static MandarinAssets shared;
    return shared;
}

TEST(MandarinG2PTests, PhonemizesThroughDictionariesModelAndSandhi) {
    const MandarinG2P full(assets().dict, assets().hmm, assets().g2pw);
    const MandarinG2P dictionaryOnly(assets().dict, std::nullopt, nullptr);
    const struct {
        const MandarinG2P* g2p;
        std::string text;
        std::string expected;
    } cases[] = {
        // 行 before 业: the model reads háng; the dictionary alone keeps xíng. 你好 and 一个 take sandhi.
        {&full, "你好，银行行业一个。", "ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2ㄏㄤ2ㄝ4ㄧ2ㄍㄜ4."},
        {&dictionaryOnly, "你好，银行行业一个。", "ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2ㄒ应2ㄝ4ㄧ2ㄍㄜ4."},
        // 为 before 了 reads wèi; 了's only label ㄅ does not decode, so its dictionary reading stays.
        {&full, "为了", "为4ㄌㄜ5"},
        {&dictionaryOnly, "为了", "为2ㄌㄜ5"},
        {&full, "一点儿", "ㄧ4ㄉ言ㄦ3"},
        {&full, "花儿", "ㄏ穵1ㄦ2"},
        {&full, "重庆", "ㄓ中4ㄑ应4"},
        {&full, "3个人", "ㄙㄢ1ㄍㄜ4ㄖㄣ2"},
        {&full, "  hello \u3000  world  ", "hello world"},
        {&full, "café好", "caféㄏㄠ3"},
        {&full, "鑫「你」", "鑫\u201Cㄋㄧ3\u201D"},
        {&full, "不 不", "ㄅㄨ4 ㄅㄨ4"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.g2p->phonemize(c.text), c.expected) << c.text;

    for (const std::string text : {"", "  \u3000 \n"}) {
        try {
            full.phonemize(text);
            ADD_FAILURE() << "no error for blank text";
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(std::string(error.what()), "DuvozaVir input processing failed: (empty input)");
        }
    }
}

TEST(MandarinG2PTests, CustomLexiconComesFirstAndKeepsTextOrder) {
    MandarinG2P g2p(assets().dict, std::nullopt, assets().g2pw);
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("重庆 chong2 qing4\n天花 @ㄊ言1 hua1\n人儿 ren2 er2\n"));
    EXPECT_EQ(g2p.phonemize("重庆"), "ㄔ中2ㄑ应4");
    EXPECT_EQ(g2p.phonemize("天花儿"), "ㄊ言1ㄏ穵1ㄦ2");  // 儿 after a lexicon entry has no context
    const auto chars = platform::text::characterStrings("好重庆行");
    const auto result = g2p.segment(chars);
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].text, "好");
    EXPECT_EQ(result.segments[1].kind, MandarinG2P::Segment::Kind::syllables);
    EXPECT_EQ(result.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{0, 0}, {2, 3}}));
}

// Replacing the lexicon while other threads phonemize: every call sees one whole lexicon, the old
// or the new one (the sanitizer builds catch a reader on a lexicon being replaced).
TEST(MandarinG2PTests, LexiconReplacedWhilePhonemizing) {
    MandarinG2P g2p(assets().dict, std::nullopt, nullptr);
    const auto first = MandarinCustomLexicon::parse("重庆 chong2 qing4\n");
    const auto second = MandarinCustomLexicon::parse("重庆 zhong4 qing4\n天花 tian1 hua1\n");
    g2p.setCustomLexicon(first);
    const std::string readings[] = {g2p.phonemize("重庆"), MandarinG2P(assets().dict, second).phonemize("重庆")};
    ASSERT_NE(readings[0], readings[1]);

    std::atomic<bool> done = false;
    std::atomic<int> calls = 0;
    std::atomic<int> unexpected = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto phonemes = g2p.phonemize("重庆");
                if (phonemes != readings[0] && phonemes != readings[1]) ++unexpected;
                ++calls;
            }
        });
    }
    // Replace until the readers have made many calls meanwhile, ending on the first lexicon.
    for (int round = 0; round % 2 == 1 || calls.load() < 3'000; ++round) {
        g2p.setCustomLexicon(round % 2 == 0 ? second : first);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(g2p.phonemize("重庆"), readings[0]);
}

// The raw text goes through the number rules first; a digit run no integer fits passes as written.
TEST(MandarinG2PTests, LongDigitRunPassesThrough) {
    const MandarinG2P g2p(assets().dict, assets().hmm, nullptr);
    const std::string digits(400'000, '7');
    EXPECT_EQ(g2p.phonemize(digits), digits);
    EXPECT_EQ(g2p.phonemize("好" + digits), "ㄏㄠ3" + digits);
}

TEST(MandarinG2PTests, TextFoldingAndHanziDetection) {
    const std::pair<std::string, std::string> folding[] = {
        {"你，我、他。好！吗？是；的：（对）／「引」『号』", "你,我,他.好!吗?是;的:(对)/\u201C引\u201D\u201C号\u201D"},
        {"\u3000 a \t\n b  ", "a b"},
    };
    for (const auto& [text, expected] : folding) EXPECT_EQ(MandarinG2P::normalizeText(text), expected);
    const std::pair<std::string, bool> hanzi[] = {
        {"", false}, {"hello", false}, {"〇", true}, {"abc好", true}, {"\U00030000", true}, {"\U0002A6D6", true},
        {"ㄅㄆ", false},
    };
    for (const auto& [text, expected] : hanzi) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), expected) << text;
}

}  // namespace
}  // namespace tessaphone
