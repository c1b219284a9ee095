/*
 * Checks the multilingual grapheme-to-phoneme model against a generated tone model written under a
 * temporary Models/kokoro folder. The areas covered are decoding of output ids into phoneme
 * strings, the 128-id encoder limit, missing model files with and without the CI variable,
 * language codes and voice prefixes, and the shared-instance registry. Each test gets a fresh
 * directory and a recording log sink installed for its lifetime, so log counts see only that
 * test's messages.
 */
#include <gtest/gtest.h>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/G2P/MultilingualG2PModel.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using Strings = std::optional<std::vector<std::string>>;

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // The model is given root, but it looks for its files under root/kokoro, as the missing-file
    // message built from folder() shows.
    fs::path root() const { return directory_.path() / "Models"; }
    fs::path folder() const { return root() / "kokoro"; }
    // Matching by prefix lets a message with a variable tail still be counted.
    size_t logged(const std::string& start) const { return sink_.countStartingWith(start); }
    testing::TemporaryDirectory directory_;
    testing::RecordingLogSink sink_;
    // Declared after sink_, so it is built after the sink exists and destroyed before it, keeping
    // the sink installed only while it is valid.
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(MultilingualG2PModelTest, DecodesBytesBehindTheLanguageTag) {
    // The tone model must be on disk before the model reads it.
    testing::writeMultilingualG2PToneModel(folder());
    MultilingualG2PModel model(root());
    const auto french = MultilingualG2PLanguage::french;
    const struct {
        std::string word;
        Strings expected;
    } cases[] = {
        {"chat", Strings({"k", "a", "t"})},           // "h" is id 2: dropped
        {"été", Strings({"é", "t", "é"})},            // two-byte characters come back whole
        {"quai", Strings({"k", "u", "a", "i"})},
        {" a\tb", Strings({"a", "b"})},               // spaces and tabs are dropped
        {" ", Strings(std::vector<std::string>{})},   // only a space: empty, not absent
        {"", std::nullopt},                           // the end at once: nothing decoded
        {"hhh", std::nullopt},                        // only dropped ids
        {"\xC3", std::nullopt},                       // not UTF-8
    };
    // The comparison is on the optional, so nullopt (nothing decoded) and an empty vector
    // (decoded, but nothing kept) are told apart; the word is streamed to name the failing case.
    for (const auto& c : cases) EXPECT_EQ(model.phonemize(c.word, french), c.expected) << c.word;
    // Other tags of seven bytes read the same way ("<spa>: ").
    EXPECT_EQ(model.phonemize("chat", MultilingualG2PLanguage::spanish), Strings({"k", "a", "t"}));
}

TEST_F(MultilingualG2PModelTest, StopsAfter128IdsAndRefusesWordsLongerThanTheEncoder) {
    testing::writeMultilingualG2PToneModel(folder(), {.multilingualNeverEnds = true});
    MultilingualG2PModel model(root());
    const auto result = model.phonemize("chat", MultilingualG2PLanguage::french);
    ASSERT_TRUE(result);
    // The model never emits its end id, so exactly 128 phonemes show that decoding stops at 128
    // output ids.
    EXPECT_EQ(result->size(), 128u);
    // The encoder takes at most 128 ids: 7 for the tag, so 121 bytes of word at most.
    EXPECT_TRUE(model.phonemize(std::string(121, 'a'), MultilingualG2PLanguage::french));
    // 122 plus 7 gives 129 ids, which is over the limit, so the result is nullopt rather than a
    // throw.
    EXPECT_EQ(model.phonemize(std::string(122, 'a'), MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(logged("Multilingual G2P input of 129 bytes exceeds the encoder's limit of 128"), 1u);
}

TEST_F(MultilingualG2PModelTest, MissingModelsThrowOrAreAbsentInCI) {
    // Construction succeeds with no files on disk; the failure only appears on the first phonemize
    // call.
    MultilingualG2PModel model(root());
    {
        // Inside this block CI has no value, so the missing model is an error.
        testing::ScopedEnvironment ci("CI", std::nullopt);
        try {
            model.phonemize("chat", MultilingualG2PLanguage::french);
            // Reached only if phonemize returned instead of throwing.
            FAIL();
        } catch (const MultilingualG2PError& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to load multilingual G2P CoreML model: "
                                                 "MultilingualG2PEncoder.mlmodelc not found at " +
                                                     (folder() / "MultilingualG2PEncoder.mlmodelc").string());
        }
    }
    // With CI set to "true", the same missing model yields nullopt and one log line instead of an
    // exception.
    testing::ScopedEnvironment ci("CI", "true");
    EXPECT_EQ(model.phonemize("chat", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(logged("Multilingual G2P unavailable in CI, returning nil for word: chat"), 1u);
}

TEST_F(MultilingualG2PModelTest, LanguagesAndVoices) {
    // The order must match allMultilingualG2PLanguages; each code is also its Charsiu code and
    // sits in a "<code>: " prefix, e.g. "<spa>: " of seven bytes.
    const std::vector<std::string> codes = {"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
    ASSERT_EQ(allMultilingualG2PLanguages().size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto language = allMultilingualG2PLanguages()[i];
        EXPECT_EQ(rawValue(language), codes[i]);
        EXPECT_EQ(charsiuCode(language), codes[i]);
        EXPECT_EQ(prefix(language), "<" + codes[i] + ">: ");
        EXPECT_EQ(multilingualG2PLanguageFromRawValue(codes[i]), language);
    }
    // Only the short codes are accepted, not language names.
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("french"), std::nullopt);
    // The voice's first letter picks the language: "ff" is French, "bm" British English, and "zm"
    // Mandarin.
    EXPECT_EQ(fromKokoroVoice("ff_voice"), MultilingualG2PLanguage::french);
    EXPECT_EQ(fromKokoroVoice("bm_george"), MultilingualG2PLanguage::britishEnglish);
    EXPECT_EQ(fromKokoroVoice("zm"), MultilingualG2PLanguage::mandarinChinese);
    // A single letter gives no language, and neither does an uppercase prefix.
    EXPECT_EQ(fromKokoroVoice("x"), std::nullopt);
    EXPECT_EQ(fromKokoroVoice("AF_heart"), std::nullopt);
}

TEST_F(MultilingualG2PModelTest, HasARegistryOfItsOwn) {
    // Paths that differ only by "." and "x/.." return the same shared instance, so the registry
    // keys on the resolved path.
    auto first = MultilingualG2PModel::shared(root() / "." / "x" / "..");
    EXPECT_EQ(MultilingualG2PModel::shared(root()), first);
}

}  // namespace
}  // namespace tessaphone
