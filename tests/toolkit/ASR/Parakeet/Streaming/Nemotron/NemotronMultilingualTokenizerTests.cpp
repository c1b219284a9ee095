// The multilingual vocabulary: text without language tags, the detected language, tag lookup.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

namespace tessaphone {
namespace {

// Writes a small vocabulary and builds a tokenizer whose tag list includes ids without pieces and
// a piece that is not bracketed.
class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const nlohmann::json vocabulary = {{"0", "<en>"},      {"1", "<de>"},   {"2", "<fr>"},      {"3", "\u2581Hello"},
                                           {"4", "\u2581world"}, {"5", "\u2581Hallo"}, {"6", "\u2581a"}, {"7", "\u2581"},
                                           {"8", "b"},          {"9", "<xx>"},   {"10", "\u3000x\t"}, {"11", "y\n"},
                                           {"12", "plain"}};
        std::ofstream(directory_.path() / "tokenizer.json") << vocabulary.dump();
        // 13 is a tag without a piece; 9's piece is a tag the metadata does not list; 12 is an
        // unbracketed tag.
        tokenizer_ = std::make_unique<NemotronMultilingualTokenizer>(directory_.path() / "tokenizer.json",
                                                                     std::set<int64_t>{0, 1, 2, 12, 13});
    }

    // Takes the ids by value so the brace-list cases can be passed directly.
    NemotronMultilingualDecoded decode(std::vector<int64_t> ids) const { return tokenizer_->decode(ids); }

    testing::TemporaryDirectory directory_;
    std::unique_ptr<NemotronMultilingualTokenizer> tokenizer_;
};

TEST_F(NemotronMultilingualTokenizerTest, DecodesWithoutTagsAndReportsTheFirstLanguage) {
    struct Case {
        std::vector<int64_t> ids;
        std::string text;
        std::optional<std::string> language;
    };
    // Listed tags never reach the text; the first listed tag with a piece gives the language (de
    // in 1, 5, 0), 13 is skipped for lacking a piece, unknown ids 99 and 100 are dropped, and bare
    // markers collapse into one space.
    const Case cases[] = {
        {{}, "", std::nullopt},
        {{0, 3, 4}, "Hello world", "en"},
        {{1, 5, 0}, "Hallo", "de"},
        {{13, 2, 3}, "Hello", "fr"},
        {{6, 7, 7, 8}, "a b", std::nullopt},
        {{7, 7}, "", std::nullopt},
        {{9, 3}, "<xx> Hello", std::nullopt},
        {{12, 3, 0}, "Hello", "plain"},
        {{99, 3, 100}, "Hello", std::nullopt},
        // Space separators and tabs are trimmed, line breaks are not; only spaces collapse.
        {{10, 8}, "x\tb", std::nullopt},
        {{8, 11}, "by\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decode(c.ids);
        EXPECT_EQ(decoded.text, c.text) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(decoded.detectedLanguage, c.language) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(NemotronMultilingualTokenizerTest, LooksUpPiecesAndListedTags) {
    // The raw piece keeps its word-start marker and brackets.
    EXPECT_EQ(tokenizer_->rawToken(3), "\u2581Hello");
    EXPECT_EQ(tokenizer_->rawToken(0), "<en>");
    // An id outside the vocabulary gives no piece rather than throwing.
    EXPECT_EQ(tokenizer_->rawToken(500), std::nullopt);
    EXPECT_EQ(tokenizer_->langTagTokenId("en"), 0);
    EXPECT_EQ(tokenizer_->langTagTokenId("fr"), 2);
    // Tag lookup is case-sensitive.
    EXPECT_EQ(tokenizer_->langTagTokenId("EN"), std::nullopt);
    EXPECT_EQ(tokenizer_->langTagTokenId("xx"), std::nullopt);  // a tag piece the metadata does not list
}

TEST(NemotronMultilingualTokenizerStatics, StripsOneEnclosingPairOfBrackets) {
    // Exactly one enclosing pair comes off, and only when both the opening and closing bracket are
    // present.
    const std::pair<const char*, const char*> cases[] = {
        {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {"en", "en"}, {"<<en>>", "<en>"}, {"<zh-Hant>", "zh-Hant"}, {"<en", "<en"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), expected) << text;
}

TEST(NemotronMultilingualTokenizerStatics, AnUnreadableVocabularyMakesNoTokenizer) {
    testing::TemporaryDirectory directory;
    // Both a missing file and a vocabulary that is a JSON array rather than an object throw.
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(directory.path() / "missing.json", {}));
    std::ofstream(directory.path() / "bad.json") << "[1, 2]";
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(directory.path() / "bad.json", {}));
}

}  // namespace
}  // namespace tessaphone
