// The StyleTTS2 symbol table and the English phonemizer with the designed neural G2P model.

#include <gtest/gtest.h>

#include "platform/text/Graphemes.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

namespace tessaphone {
namespace {

TEST(StyleTTS2TextCleaner, SymbolTableAndEncoding) {
    EXPECT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177);
    const std::pair<std::string, int32_t> ids[] = {
        {"$", 0}, {";", 1}, {"\u201D", 15}, {" ", 16}, {"A", 17}, {"Z", 42}, {"a", 43}, {"z", 68},
        {"\u0251", 69}, {"\u00E7", 78}, {"\u0259", 83}, {"\u02C8", 156}, {"'\u0329", 174}, {"'", 175}, {"\u1D7B", 176},
    };
    for (const auto& [symbol, id] : ids) {
        EXPECT_EQ(StyleTTS2TextCleaner::dictionary().at(symbol), id) << symbol;
        EXPECT_EQ(StyleTTS2TextCleaner::symbols()[static_cast<size_t>(id)], symbol);
    }
    const std::pair<std::string, std::vector<int32_t>> encodings[] = {
        {"h\u0259l\u02C8o\u028A", {0, 50, 83, 54, 156, 57, 135}},
        {"a$b", {0, 43, 0, 44}},
        {"c\u0327", {0, 78}},             // decomposed ç is the same symbol
        {"'\u0329'", {0, 174, 175}},      // the apostrophe with its line is one symbol
        {"  ", {0, 16, 16}},
        {"", {0}},
        {"x\u4E2Dy", {0, 66, 67}},        // unknown symbols vanish
    };
    for (const auto& [text, expected] : encodings) EXPECT_EQ(StyleTTS2TextCleaner::encode(text, true), expected) << text;
    EXPECT_EQ(StyleTTS2TextCleaner::encode("ab", false), (std::vector<int32_t>{43, 44}));
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeG2PToneModel(directory_.path() / "kokoro");
        g2p_ = std::make_shared<G2PModel>(directory_.path());
    }

    static PhonemeLexicon tokens(const std::vector<std::pair<std::string, std::string>>& entries) {
        PhonemeLexicon lexicon;
        for (const auto& [word, pronunciation] : entries) {
            auto& list = lexicon[word];
            for (const auto character : platform::text::characters(pronunciation)) list.emplace_back(character);
        }
        return lexicon;
    }

    StyleTTS2Phonemizer phonemizer(PhonemeLexicon caseSensitive) const {
        return StyleTTS2Phonemizer(tokens({{"hello", "h\u0259l\u02C8O"}, {"us", "\u02C8\u028Cs"}, {"nasa", "n\u02C8\u00E6s\u0259"},
                                           {"world", "w\u02C8\u025C\u0279ld"}}),
                                   std::move(caseSensitive), g2p_);
    }

    testing::TemporaryDirectory directory_;
    std::shared_ptr<G2PModel> g2p_;
};

TEST_F(StyleTTS2PhonemizerTest, WordsResolveInOrder) {
    const auto letters = tokens({{"U", "j\u02C8u"}, {"S", "\u02C8\u025Bs"}, {"F", "\u02C8\u025Bf"}, {"B", "b\u02C8i"},
                                 {"I", "\u02C8I"}, {"NASA", "n\u02C8\u00E6s\u0259"}});
    const auto full = phonemizer(letters);
    const std::pair<std::string, std::string> cases[] = {
        // Lexicon with the shorthand spelled out, punctuation as its own token.
        {"Hello, world!", "h\u0259l\u02C8o\u028A , w\u02C8\u025C\u0279ld !"},
        // "US" is spelled even though the lexicon knows "us"; an unknown initialism is spelled too.
        {"US FBI", "j\u02C8u \u02C8\u025Bs \u02C8\u025Bf b\u02C8i \u02C8a\u026A"},
        // A four-letter capital word the lexicon knows is read from it.
        {"NASA", "n\u02C8\u00E6s\u0259"},
        // Unknown words go to the neural model as written.
        {"cat", "k\u00E6t"},
        {"  ", ""},
        {"?!", "? !"},
    };
    for (const auto& [text, ipa] : cases) EXPECT_EQ(full.phonemize(text), ipa) << text;

    // Without the letter names "US" falls back to the lexicon's pronunciation.
    EXPECT_EQ(phonemizer({}).phonemize("US"), "\u02C8\u028Cs");
    // A shorthand letter in an entry becomes the diphthong's ids.
    EXPECT_EQ(phonemizer(tokens({{"day", "\u02C8A"}})).encode("day"), (std::vector<int32_t>{0, 156, 47, 102}));
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedFails) {
    // A model folder without assets: every word passes as its letters.
    const StyleTTS2Phonemizer blind({}, {}, std::make_shared<G2PModel>(directory_.path() / "missing"));
    EXPECT_EQ(blind.phonemize("zorb, !"), "zorb , !");
    const std::string text = "qwerty zxcvb asdfgh poiuyt lkjhgf mnbvcx trewq";
    try {
        blind.phonemize(text);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
        EXPECT_EQ(std::string(error.what()), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" +
                                                 text.substr(0, 40) + "')");
    }
}

TEST(StyleTTS2Phonemizer, Helpers) {
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("Hello, world! mother-in-law don't"),
              (std::vector<std::string>{"Hello", ",", "world", "!", "mother-in-law", "don't"}));
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Don't!"), "don't");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWYx"), "e\u026Aa\u026Ao\u028Aa\u028A\u0254\u026Ax");
}

}  // namespace
}  // namespace tessaphone
