/*
 * Checks the g2pW polyphone model against tone model sets generated on the fly. designedModel
 * writes a generated set into a temporary folder and loads it, so each test controls the declared
 * input length, the labels and the outputs. disambiguate takes a character list and a list of
 * positions and returns a map from position to reading. The tests pin which positions it keeps,
 * how the encoded length cuts the text, and which signature faults load refuses and with what
 * message.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/text/Graphemes.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2pwModel.hpp"

namespace tessaphone {
namespace {

using testing::G2pwToneModelOptions;

// Each call writes the set afresh under dir / "g2pw" and loads from there, so the loaded model
// sees exactly the options passed in.
std::unique_ptr<MandarinG2pwModel> designedModel(const testing::TemporaryDirectory& dir,
                                                 const G2pwToneModelOptions& options = {}) {
    testing::writeG2pwToneModelSet(dir / "g2pw", options);
    return MandarinG2pwModel::load(dir / "g2pw");
}

TEST(MandarinG2pwModelTests, NextCharacterPicksTheReading) {
    testing::TemporaryDirectory dir;
    const auto model = designedModel(dir);
    EXPECT_EQ(model->maxLength(), 32);
    const auto chars = platform::text::characterStrings("银行行业为了为人你行");
    // The position list holds 2 twice, 8 for a character the catalog does not list, and -1, 10 and
    // 99, which lie outside the ten characters. The result is a map, so the duplicate 2 yields a
    // single entry.
    const auto result = model->disambiguate(chars, {1, 2, 4, 6, 8, 9, -1, 10, 99, 2});
    const std::map<int64_t, std::string> expected = {
        {1, "ㄒㄧㄥˊ"}, {2, "ㄏㄤˊ"}, {4, "ㄨㄟˋ"}, {6, "ㄨㄟˊ"}, {9, "ㄒㄧㄥˊ"},
    };
    EXPECT_EQ(result, expected);  // 你 (8) is not polyphonic; -1, 10 and 99 are out of range
    EXPECT_TRUE(model->disambiguate(chars, {}).empty());
    // 了 has one label: it comes back even though it does not decode into a syllable.
    EXPECT_EQ(model->disambiguate(platform::text::characterStrings("了"), {0}), (std::map<int64_t, std::string>{{0, "ㄅ"}}));
}

TEST(MandarinG2pwModelTests, OnlyCharactersWithinTheEncodedLengthAreResolved) {
    testing::TemporaryDirectory dir;
    const auto model = designedModel(dir, {.inputLength = 16});
    EXPECT_EQ(model->maxLength(), 16);
    // Sixteen tokens minus [CLS] and [SEP] leave 14 characters, positions 0 to 13. So 业 at 14 and
    // 行 at 15 fall outside, and only 13 is resolved.
    auto chars = platform::text::characterStrings("你你你你你你你你你你你你你行业行业");  // 行 at 13 and 15
    const auto result = model->disambiguate(chars, {13, 14, 15});
    // 行 at 13 is the last character kept: it sees [SEP], not 业, after it.
    EXPECT_EQ(result, (std::map<int64_t, std::string>{{13, "ㄒㄧㄥˊ"}}));
}

TEST(MandarinG2pwModelTests, SignatureIsChecked) {
    testing::TemporaryDirectory dir;
    const struct {
        G2pwToneModelOptions options;
        std::string message;
    } cases[] = {
        {{.withoutProbs = true}, "g2pW model signature mismatch: missing output 'probs'"},
        {{.declaredLabels = 4}, "g2pW model signature mismatch: model emits 4 labels but POLYPHONIC_CHARS.txt defines 5"},
        {{.inputLength = 1}, "g2pW model signature mismatch: input 'input_ids' declares 1 tokens; [CLS] and [SEP] need at least 2"},
    };
    for (const auto& c : cases) {
        // Clears the set written by the previous case, so each load sees only this case's files.
        std::filesystem::remove_all(dir / "g2pw");
        try {
            designedModel(dir, c.options);
            ADD_FAILURE() << c.message;
        } catch (const MandarinG2pwModel::InferenceError& error) {
            EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::signatureMismatch);
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
    std::filesystem::remove_all(dir / "g2pw");
    // This model does not declare its input shape, so the length is given to the constructor
    // directly and maxLength reports that value.
    testing::writeG2pwToneModelSet(dir / "g2pw", {.inputLength = 24, .declareInputShape = false});
    auto model = platform::ml::MLModel::load(dir / "g2pw" / "g2pw.mlmodelc");
    const MandarinG2pwModel undeclared(model, MandarinBertTokenizer::load(dir / "g2pw" / "vocab.txt"),
                                       MandarinPolyphoneCatalog::load(dir / "g2pw" / "POLYPHONIC_CHARS.txt"), 24);
    EXPECT_EQ(undeclared.maxLength(), 24);
    // Positions 1 and 3 set their slots to 1 in a mask of length 5; -1 and 7 lie outside and are
    // skipped.
    EXPECT_EQ(MandarinG2pwModel::phonemeMask({1, 3, -1, 7}, 5), (std::vector<float>{0, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace tessaphone
