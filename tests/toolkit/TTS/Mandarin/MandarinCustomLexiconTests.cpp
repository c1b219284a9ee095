/*
 * Tests MandarinCustomLexicon, which parses lines of a word followed by tokens. A token is either
 * digit-form pinyin, stored as a Syllable, or an "@"-prefixed bopomofo string. The tests cover
 * lookup of the longest entry at a character position, merging two lexicons, loading from a file,
 * and the messages thrown by parse and fromRawEntries, which carry the prefix
 * "MandarinCustomLexicon: ".
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/text/Graphemes.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinCustomLexicon.hpp"

namespace tessaphone {
namespace {

using Bopomofo = MandarinCustomLexicon::Bopomofo;
using MandarinPinyinNormalizer::Syllable;

Syllable syllable(std::string base, int64_t tone) { return Syllable{std::move(base), tone, false, false}; }

TEST(MandarinCustomLexiconTests, ParsesWordsAndTokens) {
    // Lines starting with "#" and blank lines are skipped, and leading whitespace, tabs and
    // repeated spaces only separate fields. That leaves five entries, with "@ㄋㄧ3" kept as a
    // Bopomofo token without its "@".
    const auto lexicon = MandarinCustomLexicon::parse(
        "# my words\n重庆 chong2 qing4\n  银行\tyin2  hang2 \n你 @ㄋㄧ3\n\n重 zhong4\n行 xing2\n");
    EXPECT_EQ(lexicon.count(), 5u);
    // The key length is counted in characters: 重庆 is six bytes of UTF-8 but counts 2.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("银行"),
              (std::vector<MandarinCustomLexicon::Token>{syllable("yin", 2), syllable("hang", 2)}));
    EXPECT_EQ(lexicon.entries().at("你"), (std::vector<MandarinCustomLexicon::Token>{Bopomofo{"ㄋㄧ3"}}));
    EXPECT_TRUE(MandarinCustomLexicon::parse("").isEmpty());
    EXPECT_EQ(MandarinCustomLexicon::parse("# only\n\n \t\n"), MandarinCustomLexicon::empty());

    const auto chars = platform::text::characterStrings("重庆市");
    // Both 重 and 重庆 are entries, so matching at index 0 takes the longer one, with length 2.
    const auto match = lexicon.longestMatch(chars, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 2);
    EXPECT_EQ(match->tokens, lexicon.entries().at("重庆"));
    // Index 2 (市) has no entry, and index 3 is past the last character; both give no match.
    EXPECT_EQ(lexicon.longestMatch(chars, 2), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(chars, 3), std::nullopt);
    EXPECT_EQ(MandarinCustomLexicon::empty().longestMatch(chars, 0), std::nullopt);

    // The argument's entry replaces a duplicate key ("行" becomes hang2), and the maximum key
    // length is taken from the merged entries (一点儿 gives 3).
    const auto merged = MandarinCustomLexicon::parse("行 xing2\n").merged(MandarinCustomLexicon::parse("行 hang2\n一点儿 yi4 dian3 er5\n"));
    EXPECT_EQ(merged.entries().at("行"), (std::vector<MandarinCustomLexicon::Token>{syllable("hang", 2)}));
    EXPECT_EQ(merged.maxKeyCharCount(), 3);
}

TEST(MandarinCustomLexiconTests, BadInputIsReportedWithItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"你 ni3\n# c\n重庆\n", "line 3 has no tokens: '重庆'"},
        {"# c\n银行 yin2 hang2\n\n\n银行 yin2 xing2\n", "duplicate word '银行' on line 5"},
        {"你 @\n", "'你' has a bare '@' token"},
        {"字 zi\n", "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"你 @ㄋaㄧ3\n", "'你' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"你 @ㄋㄧˇ\n", "'你' bopomofo token contains char 'ˇ' that is not in the v1.1-zh vocab"},
        {"行 xing2 #\n", "'行' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"嗯 ng2\n", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
    };
    for (const auto& [text, message] : cases) {
        try {
            MandarinCustomLexicon::parse(text);
            ADD_FAILURE() << text;
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(error.kind(), DuvozaVirError::Kind::inputProcessingFailed);
            EXPECT_EQ(std::string(error.what()), "DuvozaVir input processing failed: MandarinCustomLexicon: " + message);
        }
    }
    // fromRawEntries checks the same kinds of fault in a word-to-tokens map, and its messages
    // carry no line number.
    const std::pair<std::map<std::string, std::vector<std::string>>, std::string> raw[] = {
        {{{"", {"ni3"}}}, "empty word"},
        {{{"你", {}}}, "'你' has no tokens"},
        {{{"你", {"ni3", ""}}}, "'你' has an empty token"},
    };
    for (const auto& [entries, message] : raw) {
        try {
            MandarinCustomLexicon::fromRawEntries(entries);
            ADD_FAILURE() << message;
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(std::string(error.what()), "DuvozaVir input processing failed: MandarinCustomLexicon: " + message);
        }
    }
}

// Reading a good file gives its one entry, bytes that are not UTF-8 raise DuvozaVirError naming
// the path, and a missing file raises std::system_error instead.
TEST(MandarinCustomLexiconTests, LoadsFiles) {
    testing::TemporaryDirectory dir;
    std::ofstream(dir / "good.txt") << "你好 ni3 hao3\n";
    EXPECT_EQ(MandarinCustomLexicon::load(dir / "good.txt").count(), 1u);
    std::ofstream(dir / "bad.txt", std::ios::binary) << "\xFF\xFE ni3\n";
    try {
        MandarinCustomLexicon::load(dir / "bad.txt");
        ADD_FAILURE();
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(std::string(error.what()), "DuvozaVir input processing failed: MandarinCustomLexicon: file is not "
                                             "valid UTF-8 at " + (dir / "bad.txt").string());
    }
    EXPECT_THROW(MandarinCustomLexicon::load(dir / "none.txt"), std::system_error);
}

}  // namespace
}  // namespace tessaphone
