/*
 * Tests the binary pinyin dictionaries, the polyphone catalog and the BERT tokenizer. Helpers
 * build singles and phrase records byte by byte so that whole and truncated files can be fed to
 * the parsers. Later tests parse catalog text into sorted labels and per-character candidates,
 * convert tone marks to digits, and load and encode a vocabulary. Every parse failure is checked
 * as a LoadError with its exact message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace tessaphone {
namespace {

using testing::TemporaryDirectory;

// A singles record is the code point as 4 little-endian bytes, a one-byte reading count, then each
// reading as a one-byte length and its bytes. For example, 0x4F60 starts with 60 4F 00 00.
std::string singleRecord(uint32_t codePoint, const std::vector<std::string>& readings) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((codePoint >> (8 * i)) & 0xFF);
    out += static_cast<char>(readings.size());
    for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
    return out;
}

// A phrase record is the phrase's UTF-8 byte length as 2 little-endian bytes, the phrase, a
// one-byte reading count, then length-prefixed readings. "你好" is 6 bytes, so it starts 06 00.
std::string phraseRecord(const std::string& phrase, const std::vector<std::string>& readings) {
    std::string out;
    out += static_cast<char>(phrase.size() & 0xFF);
    out += static_cast<char>(phrase.size() >> 8);
    out += phrase;
    out += static_cast<char>(readings.size());
    for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
    return out;
}

// Binary mode keeps the bytes exactly as built.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A later record for the same key replaces an earlier one (0x4F60 empty, then nǐ). A record with
// no readings stays as an empty list, and an empty phrase is a valid key.
TEST(MandarinPinyinDictTests, ParsesRecordsAndLaterRecordsWin) {
    const auto singles = MandarinPinyinDict::parseSingles(singleRecord(0x597D, {"hǎo", "hào"}) +
                                                          singleRecord(0x4F60, {}) + singleRecord(0x4F60, {"nǐ"}) +
                                                          singleRecord(0x884C, {}));
    EXPECT_EQ(singles.at(0x597D), (std::vector<std::string>{"hǎo", "hào"}));
    EXPECT_EQ(singles.at(0x4F60), (std::vector<std::string>{"nǐ"}));
    EXPECT_TRUE(singles.at(0x884C).empty());
    const auto phrases = MandarinPinyinDict::parsePhrases(phraseRecord("你好", {"nǐ", "hǎo"}) +
                                                          phraseRecord("银行", {"x"}) +
                                                          phraseRecord("银行", {"yín", "háng"}) + phraseRecord("", {""}));
    EXPECT_EQ(phrases.at("银行"), (std::vector<std::string>{"yín", "háng"}));
    EXPECT_EQ(phrases.at(""), (std::vector<std::string>{""}));
}

TEST(MandarinPinyinDictTests, MalformedFilesNameThePartThatRanShort) {
    const std::string good = singleRecord(0x4F60, {"nǐ"});
    // Each cut is traced from the record layout. Four bytes lack the count byte. The good 9-byte
    // record minus one byte cuts the reading short. 5 + 3 bytes end just before the second
    // reading's length. 2 + 6 bytes end before the phrase's count. One more byte leaves the first
    // reading's 3 bytes missing, and 2 + 6 + 1 + 4 stops before the second reading's length. Bad
    // UTF-8 is also reported as "truncated".
    const struct {
        std::string bytes;
        bool singles;
        std::string name;
    } cases[] = {
        {"\x60\x4F\x00\x00", true, "singles"},
        {good.substr(0, good.size() - 1), true, "singles pinyin payload"},
        {singleRecord(0x4F60, {"ni", "hao"}).substr(0, 5 + 3), true, "singles pinyin"},
        {singleRecord(0x4F60, {"\xFF\xFE"}), true, "singles pinyin utf8"},
        {"\x01", false, "phrases"},
        {phraseRecord("你好", {}).substr(0, 2 + 6), false, "phrases payload"},
        {phraseRecord("\xE4\xBD", {}), false, "phrases utf8"},
        {phraseRecord("你好", {"nǐ", "hǎo"}).substr(0, 2 + 6 + 1 + 1), false, "phrases pinyin payload"},
        {phraseRecord("你好", {"nǐ", "hǎo"}).substr(0, 2 + 6 + 1 + 4), false, "phrases pinyin"},
        {phraseRecord("你", {"\xC3"}), false, "phrases pinyin utf8"},
    };
    for (const auto& c : cases) {
        try {
            if (c.singles) MandarinPinyinDict::parseSingles(c.bytes);
            else MandarinPinyinDict::parsePhrases(c.bytes);
            ADD_FAILURE() << c.name << " did not fail";
        } catch (const MandarinPinyinDict::LoadError& error) {
            EXPECT_EQ(error.name(), c.name);
            EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + c.name + " is truncated");
        }
    }
}

TEST(MandarinPinyinDictTests, LoadsFilesAndCountsTheLongestPhraseInCharacters) {
    TemporaryDirectory dir;
    writeFile(dir / "pinyin_single.bin", "");
    writeFile(dir / "pinyin_phrases.bin", "");
    const auto empty = MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_TRUE(empty.singles().empty());
    EXPECT_TRUE(empty.phrases().empty());
    // With no phrases the maximum phrase length is still 1.
    EXPECT_EQ(empty.maxPhraseCharCount(), 1);

    // The longest phrase has 16 code points, but each e with a combining accent counts as one
    // character, giving 8 ahead of the seven-character phrase.
    writeFile(dir / "pinyin_phrases.bin", phraseRecord("你好", {}) + phraseRecord("一二三四五六七", {}) +
                                              phraseRecord("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", {}));
    EXPECT_EQ(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin").maxPhraseCharCount(), 8);

    // A missing file surfaces as std::system_error, not LoadError.
    EXPECT_THROW(MandarinPinyinDict::load(dir / "missing.bin", dir / "pinyin_phrases.bin"), std::system_error);
    writeFile(dir / "pinyin_single.bin", "abcd");
    EXPECT_THROW(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "missing.bin"),
                 MandarinPinyinDict::LoadError);  // singles parsed before the phrases file is opened
}

TEST(MandarinPolyphoneCatalogTests, BuildsSortedLabelsAndCandidatesInFileOrder) {
    // The text mixes CRLF, a lone CR, tabs, spaces, a repeated pair and a line with text after the
    // reading. Blank and "#" lines are skipped, and each field is trimmed. Everything after the
    // first separator becomes the label ("ㄨㄟˊ extra").
    const MandarinPolyphoneCatalog catalog("# comment\r\n\r\n行\tㄏㄤˊ\r\n 行 ㄒㄧㄥˊ \r为\tㄨㄟˋ\n行\tㄏㄤˊ\n为 ㄨㄟˊ extra\n");
    // Labels are unique and sorted, so their indices are ㄏㄤˊ 0, ㄒㄧㄥˊ 1, "ㄨㄟˊ extra" 2 and ㄨㄟˋ 3.
    // Characters are sorted as well.
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄨㄟˊ extra", "ㄨㄟˋ"}));
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"为", "行"}));
    // Candidates keep file order and list a repeated pair once, so 为 gets 3 before 2.
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(*catalog.candidates("为"), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(catalog.charIndex().at("行"), 1);
    EXPECT_EQ(catalog.candidates("你"), nullptr);
    EXPECT_EQ(catalog.bopomofo(1), "ㄒㄧㄥˊ");
    // Indices outside the label list (4, -1) give std::nullopt, and a digit form replaces the tone
    // mark (ㄏㄤˊ gives ㄏㄤ2).
    EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄏㄤ2");
    EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(-1), std::nullopt);
    EXPECT_TRUE(MandarinPolyphoneCatalog("# only\n\n   \n").labels().empty());
}

// A line with no second column, or with more than one character in the first, raises LoadError.
TEST(MandarinPolyphoneCatalogTests, MalformedLinesStopTheParse) {
    const std::pair<std::string, std::string> cases[] = {
        {"为\n", "expected '<hanzi><sep><bopomofo>', got '为'"},
        {"为了 ㄨㄟˋ\n", "expected single hanzi in column 1, got '为了'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            MandarinPolyphoneCatalog catalog(text);
            ADD_FAILURE() << text;
        } catch (const MandarinPolyphoneCatalog::LoadError& error) {
            EXPECT_EQ(std::string(error.what()), "POLYPHONIC_CHARS.txt parse error: " + message);
        }
    }
}

// A trailing mark becomes its digit and ˙ becomes 5, and a trailing 4 is kept. Otherwise 1 is
// appended, so a leading ˙ gives "˙ㄉㄜ1" and a trailing 6 gives "ㄇㄚ61". Empty text stays empty.
TEST(MandarinPolyphoneCatalogTests, ToneDigitForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"ㄨㄟˊ", "ㄨㄟ2"}, {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄉㄜ˙", "ㄉㄜ5"}, {"ㄓㄨㄥ4", "ㄓㄨㄥ4"},
        {"ㄇㄚˇ", "ㄇㄚ3"}, {"ㄅㄨˋ", "ㄅㄨ4"}, {"˙ㄉㄜ", "˙ㄉㄜ1"}, {"", ""}, {"ㄇㄚ6", "ㄇㄚ61"},
    };
    for (const auto& [reading, expected] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(reading), expected);
}

// Each line's id is its zero-based line number after CR is stripped. The blank sixth line becomes
// token "" with id 5, the repeated "a" takes 7, and eight lines leave seven keys. Special ids are
// looked up by token name.
TEST(MandarinBertTokenizerTests, LoadsVocabularyLinesAsIds) {
    TemporaryDirectory dir;
    writeFile(dir / "vocab.txt", "[PAD]\r\n[UNK]\r\n[CLS]\n[SEP]\na\n\nb\na\n");
    const auto tokenizer = MandarinBertTokenizer::load(dir / "vocab.txt");
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(tokenizer.clsId(), 2);
    EXPECT_EQ(tokenizer.sepId(), 3);
    EXPECT_EQ(tokenizer.vocab().at("b"), 6);
    EXPECT_EQ(tokenizer.vocab().at(""), 5);
    EXPECT_EQ(tokenizer.vocab().at("a"), 7);  // the last line of a repeated token wins
    EXPECT_EQ(tokenizer.vocab().size(), 7u);

    writeFile(dir / "vocab.txt", "");
    // An empty file fails first, and a file lacking both [PAD] and [UNK] reports [PAD].
    try {
        MandarinBertTokenizer::load(dir / "vocab.txt");
        ADD_FAILURE();
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "BERT vocab at " + (dir / "vocab.txt").string() + " is empty");
    }
    writeFile(dir / "vocab.txt", "[CLS]\n[SEP]\n");
    try {
        MandarinBertTokenizer::load(dir / "vocab.txt");
        ADD_FAILURE();
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "BERT vocab is missing required special token '[PAD]'");
    }
    EXPECT_THROW(MandarinBertTokenizer::load(dir / "none.txt"), std::system_error);
}

// Encoding wraps character ids in [CLS] and [SEP] and pads with the [PAD] id up to the length. The
// mask is 1 for real tokens, every token type is 0, and each character's position is shifted by
// one for [CLS].
TEST(MandarinBertTokenizerTests, EncodesCharactersPaddedToTheLength) {
    const MandarinBertTokenizer tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3},
                                           {"a", 4}, {"b", 5}, {"c", 6}, {"行", 7}});
    const auto encoded = tokenizer.encode({"a", "b", "c"}, 8);
    EXPECT_EQ(encoded.inputIds, (std::vector<int32_t>{2, 4, 5, 6, 3, 0, 0, 0}));
    EXPECT_EQ(encoded.attentionMask, (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(encoded.tokenTypeIds, std::vector<int32_t>(8, 0));
    EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<int64_t>{1, 2, 3}));
    // A length of 2 holds only [CLS] and [SEP], so no characters fit.
    EXPECT_EQ(tokenizer.encode({"a", "b"}, 2).inputIds, (std::vector<int32_t>{2, 3}));
    // "A" has no entry and maps to [UNK] (1) without lower-casing. Length 4 fits two characters,
    // so "a" and "b" are dropped, and only two positions are listed.
    EXPECT_EQ(tokenizer.encode({"A", "行", "a", "b"}, 4).inputIds, (std::vector<int32_t>{2, 1, 7, 3}));
    EXPECT_EQ(tokenizer.encode({"A", "行", "a", "b"}, 4).tokenPositionForChar, (std::vector<int64_t>{1, 2}));
    // Without a length, the output is 512 ids long.
    EXPECT_EQ(tokenizer.encode({}).inputIds.size(), 512u);
}

}  // namespace
}  // namespace tessaphone
