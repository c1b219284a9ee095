/*
 * Tests how the lexicon cache loads and how lookup picks its table. A cache needs a "lower" table
 * and may also have "caseSensitive" and "hAspire" members. Lookup tries the exact spelling in the
 * case-sensitive table first, then the lower-cased spelling in the lower table. The fixture writes
 * every text to one fixed file name in a temporary directory, so each error message can be
 * compared with that name. Every load failure must surface as a DuvozaVirError of kind
 * inputProcessingFailed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"

namespace tessaphone {
namespace {

class DuvozaVirLexiconTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        const auto file = directory_.path() / "fr_lexicon_cache.json";
        // The truncating stream replaces whatever the last case wrote, and the temporary stream
        // closes at the end of the statement, so the text is on disk before load reads it.
        std::ofstream(file, std::ios::trunc) << text;
        return file;
    }
    testing::TemporaryDirectory directory_;
};

TEST_F(DuvozaVirLexiconTest, ExactSpellingFirstThenLowerCase) {
    // The lower table maps "paris" to "x" so that a lower-case hit can be told apart from the
    // case-sensitive "Paris". The repeated "héros" collapses in the set, and the unknown key "x"
    // is ignored.
    const auto lexicon = DuvozaVirLexicon::load(
        write(R"({"lower": {"paris": ["x"], "bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "vide": []},
                  "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"]}, "hAspire": ["héros", "héros", "haricot"], "x": 1})"));
    const struct {
        std::string word;
        std::optional<std::string> expected;
    } cases[] = {
        {"Paris", "paʁi"}, {"paris", "x"}, {"PARIS", "x"}, {"Bonjour", "bɔ̃ʒuʁ"}, {"vide", ""}, {"absent", std::nullopt},
    };
    // Traces: "PARIS" misses the case-sensitive table and lower-cases to "paris", giving "x".
    // "Bonjour" lower-cases to a lexicon hit whose tokens are joined. "vide" has an empty array,
    // which gives "" rather than nullopt.
    for (const auto& c : cases) EXPECT_EQ(lexicon.lookup(c.word), c.expected) << c.word;
    EXPECT_EQ(lexicon.hAspireWords, (std::unordered_set<std::string>{"héros", "haricot"}));
    EXPECT_EQ(DuvozaVirLexicon::empty().lookup("paris"), std::nullopt);

    const auto onlyLower = DuvozaVirLexicon::load(write(R"({"lower": {"a": ["a"]}})"));
    EXPECT_TRUE(onlyLower.caseSensitive.empty());
    EXPECT_TRUE(onlyLower.hAspireWords.empty());
    // Only the exact spelling reaches the case-sensitive table.
    const auto onlyCase = DuvozaVirLexicon::load(write(R"({"lower": {}, "caseSensitive": {"Paris": ["p"]}})"));
    EXPECT_EQ(onlyCase.lookup("PARIS"), std::nullopt);
}

// A missing "lower" reads as missing data. A "lower" array, a number in "hAspire" and non-JSON
// text all read as wrong format. Each message names only the file, not its directory.
TEST_F(DuvozaVirLexiconTest, LoadFailuresNameTheFile) {
    const struct {
        std::string text;
        std::string description;
    } cases[] = {
        {R"({"caseSensitive": {}})", "The data couldn\u2019t be read because it is missing."},
        {R"({"lower": ["a"]})", "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {R"({"lower": {}, "hAspire": [1]})", "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"nope", "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
    };
    for (const auto& c : cases) {
        try {
            DuvozaVirLexicon::load(write(c.text));
            ADD_FAILURE() << c.text;
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(error.kind(), DuvozaVirError::Kind::inputProcessingFailed);
            EXPECT_EQ(std::string(error.what()),
                      "DuvozaVir input processing failed: Failed to load lexicon cache fr_lexicon_cache.json: " + c.description);
        }
    }
    // A path with no file behind it fails with the same error type.
    EXPECT_THROW(DuvozaVirLexicon::load(directory_.path() / "missing.json"), DuvozaVirError);
}

}  // namespace
}  // namespace tessaphone
