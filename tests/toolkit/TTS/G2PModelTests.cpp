/*
 * Tests G2PModel against a tone model written into Models/kokoro. It covers decoding through the
 * interpreter and the cap of 64 generated ids. It also covers the encoder's input-length limit,
 * load errors and the CI environment switch, vocabulary validation, and the registry that shares
 * one model per normalised folder. The fixture's `write` regenerates the model with the given
 * options, and a recording log sink counts warnings by message prefix. A model loads only when
 * phonemize or ensureModelsAvailable is first called, and it loads again after a failure once the
 * files are back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using testing::G2PToneModelOptions;

// nullopt becomes "<absent>", so an absent answer and an empty token list are told apart in one
// string comparison.
std::string joined(const std::optional<std::vector<std::string>>& tokens) {
    if (!tokens) return "<absent>";
    std::string out;
    for (const auto& token : tokens.value()) out += token;
    return out;
}

class G2PModelTest : public ::testing::Test {
protected:
    fs::path root() const { return directory_.path() / "Models"; }
    fs::path folder() const { return root() / "kokoro"; }
    void write(const G2PToneModelOptions& options = {}) { testing::writeG2PToneModel(folder(), options); }
    size_t warnings(const std::string& start) const { return sink_.countStartingWith(start); }

    testing::TemporaryDirectory directory_;
    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(G2PModelTest, DecodesKnownWordsThroughTheRealInterpreter) {
    // Both vocabulary forms run through the same cases. The folder is removed after each pass so
    // the next write starts clean.
    for (const bool optionalIds : {true, false}) {
        write({.optionalIds = optionalIds});
        G2PModel model(root());
        const struct {
            std::string word;
            std::string expected;
        } cases[] = {
            {"cat", "kæt"},
            {"zorblax's", "zɑɹblækss"},  // "'" has no phoneme
            {"c9t", "kt"},               // an unknown grapheme vanishes
            {"99", "<absent>"},          // only unknown graphemes: nothing decoded
            {"", "<absent>"},            // [start, end]
            {"CAT", "<absent>"},         // no case folding
        };
        for (const auto& c : cases) EXPECT_EQ(joined(model.phonemize(c.word)), c.expected) << c.word;
        EXPECT_EQ(model.phonemize("cat"), (std::vector<std::string>{"k", "æ", "t"}));
        fs::remove_all(folder());
    }
}

TEST_F(G2PModelTest, StopsAfterSixtyFourGeneratedIds) {
    // The decoder never emits its end id, so output stops at the cap of 64, with "æ" as the first
    // token.
    write({.decoderNeverEnds = true});
    G2PModel model(root());
    const auto tokens = model.phonemize("cat");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->size(), 64u);
    EXPECT_EQ(tokens->front(), "æ");
}

TEST_F(G2PModelTest, AWordLongerThanTheEncoderAcceptsIsAbsentWithAWarning) {
    write({.maxInputLength = 32});
    G2PModel model(root());
    // 30 letters plus two framing ids make 32, which fits the limit. 31 letters make 33, which is
    // refused, and the model still answers later words.
    EXPECT_EQ(joined(model.phonemize(std::string(30, 'b'))), std::string(30, 'b'));  // 32 ids
    EXPECT_EQ(model.phonemize(std::string(31, 'b')), std::nullopt);                  // 33 ids
    EXPECT_EQ(warnings("G2P input of 33 ids exceeds the encoder's limit of 32"), 1u);
    EXPECT_EQ(joined(model.phonemize("cat")), "kæt");
}

TEST_F(G2PModelTest, LoadFailuresNameTheMissingFileOrAreAbsentInCI) {
    G2PModel model(root());
    {
        // With CI unset, a missing vocabulary throws, naming the file and its full path.
        testing::ScopedEnvironment ci("CI", std::nullopt);
        try {
            model.phonemize("cat");
            FAIL() << "no error";
        } catch (const G2PModelError& error) {
            EXPECT_EQ(error.kind(), G2PModelError::Kind::vocabLoadFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (folder() / "g2p_vocab.json").string());
        }
    }
    {
        // Even an empty CI value counts as set. Each word then returns nullopt and logs its own
        // warning.
        testing::ScopedEnvironment ci("CI", "");
        EXPECT_EQ(model.phonemize("cat"), std::nullopt);
        EXPECT_EQ(model.phonemize("dog"), std::nullopt);
        EXPECT_EQ(warnings("G2P unavailable in CI, returning nil for word: "), 2u);
    }
    testing::ScopedEnvironment ci("CI", std::nullopt);
    write();
    // The vocabulary is back, so loading now stops at the missing decoder bundle.
    fs::remove_all(folder() / "G2PDecoder.mlmodelc");
    try {
        model.ensureModelsAvailable();
        FAIL() << "no error";
    } catch (const G2PModelError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                                                 (folder() / "G2PDecoder.mlmodelc").string());
    }
    write();  // a later call loads again
    EXPECT_EQ(joined(model.phonemize("cat")), "kæt");
}

TEST_F(G2PModelTest, InvalidVocabulariesAreRefused) {
    testing::ScopedEnvironment ci("CI", std::nullopt);
    write();
    // Rows in order: a top-level array, a missing "id_to_phoneme", a string id, and a number as a
    // phoneme. Then 4294967300, which is above 4294967295, and a key too large for an id. Last, an
    // "eos_token_id" of -2147483649, which is below the 32-bit signed minimum.
    const std::string invalid[] = {
        R"([1, 2])",
        R"({"grapheme_to_id": {"a": 4}})",
        R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 1}})",
        R"({"grapheme_to_id": {"a": 4294967300}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"99999999999": "x"}})",
        R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {}, "eos_token_id": -2147483649})",
    };
    for (const auto& text : invalid) {
        std::ofstream(folder() / "g2p_vocab.json", std::ios::trunc) << text;
        G2PModel model(root());
        try {
            model.ensureModelsAvailable();
            ADD_FAILURE() << text;
        } catch (const G2PModelError& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to load G2P g2p_vocab.json: invalid JSON structure") << text;
        }
    }
    std::ofstream(folder() / "g2p_vocab.json", std::ios::trunc) << "{not json";
    G2PModel model(root());
    // Text that isn't JSON surfaces as the library's parse_error, not as a G2PModelError.
    EXPECT_THROW(model.ensureModelsAvailable(), nlohmann::json::parse_error);
}

TEST_F(G2PModelTest, TheRegistrySharesOneModelPerNormalisedFolder) {
    fs::create_directories(directory_.path() / "a" / "b");
    fs::create_directories(directory_.path() / "a" / "c");
    // Both paths normalise to a/c and get one instance. modelsDirectory keeps the spelling of the
    // call that created it.
    auto first = G2PModel::shared(directory_.path() / "a" / "b" / ".." / "c");
    auto second = G2PModel::shared(directory_.path() / "a" / "c");
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->modelsDirectory(), directory_.path() / "a" / "b" / ".." / "c");
    EXPECT_NE(G2PModel::shared(directory_.path() / "a" / "b"), first);
    first.reset();
    second.reset();
    // Every holder let go: a new model, keeping the new caller's spelling.
    auto third = G2PModel::shared(directory_.path() / "a" / "c");
    EXPECT_EQ(third->modelsDirectory(), directory_.path() / "a" / "c");
}

}  // namespace
}  // namespace tessaphone
