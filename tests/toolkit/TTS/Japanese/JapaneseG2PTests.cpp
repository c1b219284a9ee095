/*
 * Checks the Japanese G2P end to end against small tone assets written into a temporary folder.
 * Each sentence goes through phonemize and comes out as IPA. Listed compounds are read as one
 * word, spaces between words are dropped, and corner brackets and full-width parentheses become
 * curly quotes and guillemets. Blank text, or text that yields no phonemes, must throw
 * DuvozaVirError with a fixed message, and a missing compound list makes construction fail. A
 * second test compares groupCompounds with a plain reimplementation on random word runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseG2P.hpp"

namespace tessaphone {
namespace {

TEST(JapaneseG2PTests, PhonemizesSentences) {
    testing::TemporaryDirectory dir;
    testing::writeJapaneseToneAssets(dir.path());
    JapaneseG2P g2p(dir.path());
    // The written tone assets list exactly three compound words.
    EXPECT_EQ(g2p.dictionaryWords().words.size(), 3u);
    const std::pair<std::string, std::string> cases[] = {
        {"東京の学校へ行った。３時〜５時", "toːkʲoːno ɡaʔkoː e iʔta. saɴ ʥi kaɾa ɡo ʥi"},  // 東京の is listed
        {"ほんばこ", "hombako"},        // listed compound: ん is read inside one word
        {"ほん ばこ", "hombako"},       // white space does not separate words
        {"ほんご", "hoɴ ɡo"},
        {"学校「東京」、学校", "ɡaʔkoː \u201Ctoːkʲoː\u201D, ɡaʔkoː"},
        {"（ok）  hello", "«ok» hello"},
        {"行っ ok", "iʔok"},
        {"らーめん", "ɾaːmeɴ"},
        {"ラーメン", "ɾaːmeɴ"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;
    // tokens() still gives two pieces for 東京の, so the single word 東京の in the phonemized output
    // comes from grouping after tokenizing.
    EXPECT_EQ(g2p.tokens("東京の").size(), 2u);

    // 京 alone is an unknown word to the tokenizer, and unknown words carry no reading, so the
    // second input yields no phonemes.
    const std::pair<std::string, std::string> failures[] = {
        {" \n ", "DuvozaVir input processing failed: Japanese G2P received empty text."},
        {" 京 ", "DuvozaVir input processing failed: Japanese G2P produced no phonemes for ' 京 '."},
    };
    for (const auto& [text, message] : failures) {
        try {
            g2p.phonemize(text);
            ADD_FAILURE() << text;
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // With the compound list gone, construction fails with std::system_error rather than
    // DuvozaVirError.
    std::filesystem::remove(dir / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{dir.path()}, std::system_error);
}

// Grouping as first written: every span of the run from the longest down, joined afresh each time.
std::vector<JapaneseCutlet::Word> literalGroups(const std::vector<JapaneseCutlet::Word>& words,
                                                const JapaneseCompoundWords& listed) {
    std::vector<JapaneseCutlet::Word> groups;
    size_t i = 0;
    while (i < words.size()) {
        // runEnd marks the end of the run of words sharing the first word's charType, so a group
        // never crosses a type change.
        size_t runEnd = i + 1;
        while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        size_t end = i + 1;
        // Spans are tried longest first down to one word. A lone word is kept even when unlisted,
        // because end starts at i + 1.
        for (size_t candidate = runEnd; candidate > i; --candidate) {
            std::string joined;
            for (size_t k = i; k < candidate; ++k) joined += words[k].surface;
            // For example, with あ, い, う in one run and both あい and あいう listed, the three-word span
            // is found first and becomes one group.
            if (listed.words.contains(joined)) {
                end = candidate;
                break;
            }
        }
        // The merged word takes the first word's charType, which the whole run shares.
        JapaneseCutlet::Word merged{"", "", words[i].charType};
        for (size_t k = i; k < end; ++k) merged.surface += words[k].surface, merged.hira += words[k].hira;
        groups.push_back(merged);
        i = end;
    }
    return groups;
}

TEST(JapaneseG2PTests, CompoundGroupingAgreesWithTheLiteralVersion) {
    // Lines are split on \n, U+2029, \r\n and vertical tab, and the blank line is dropped. That
    // leaves あい, あいう, いう, うあいう and いあ.
    const auto listed = JapaneseCompoundWords::parse("あい\nあいう\u2029いう\r\nうあいう\x0bいあ\n  \n");
    EXPECT_EQ(listed.words.size(), 5u);
    // The longest key is うあいう: four kana of three UTF-8 bytes each, so 12 bytes.
    EXPECT_EQ(listed.longestBytes, 12u);
    const std::vector<std::string> pieces = {"あ", "い", "う", "あい"};
    uint32_t seed = 7;
    for (int round = 0; round < 200; ++round) {
        std::vector<JapaneseCutlet::Word> words;
        for (int i = 0; i < 30; ++i) {
            // A fixed linear congruential generator keeps the 200 rounds the same on every run.
            seed = seed * 1103515245u + 12345u;
            const auto& piece = pieces[(seed >> 16) % pieces.size()];
            // About one word in five gets charType 2 and the rest 6, so runs break at random
            // points. The two-kana piece あい makes spans that differ in word count but join to the
            // same text.
            words.push_back({piece, piece, (seed >> 8) % 5 == 0 ? 2 : 6});
        }
        const auto fast = JapaneseCutlet::groupCompounds(words, listed);
        const auto literal = literalGroups(words, listed);
        ASSERT_EQ(fast.size(), literal.size());
        for (size_t k = 0; k < fast.size(); ++k) {
            EXPECT_EQ(fast[k].surface, literal[k].surface);
            EXPECT_EQ(fast[k].charType, literal[k].charType);
        }
    }
}

}  // namespace
}  // namespace tessaphone
