/*
 * Tests the ParakeetLanguageModels template, which is driven by a family struct of static traits:
 * file names, blank id, repository, display name and whether an int8 or fp32 encoder can be
 * chosen. SetUp writes a tone model set into a staging folder twice, the second time under the
 * fp32 encoder name, and serves it through the test hub as the version-2 repository; loads and
 * downloads then work on the models folder named for that repository. The tests follow how the
 * family's traits choose the encoder and the joint, skip downloads when files are present, and
 * show up in log lines and vocabulary errors.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

/// A family with a choice of encoders and a joint, kept in the version-2 repository.
struct ToneFamily {
    // Matches options.blankId in SetUp, and load reports it back as models.blankId.
    static constexpr int64_t blankId = 3;
    static constexpr Repo repo = Repo::parakeetV2;
    static constexpr const char* displayName = "Tone Parakeet";
    static constexpr const char* logCategory = "ToneParakeet";
    static constexpr const char* preprocessorFileName = "Preprocessor.mlmodelc";
    static constexpr const char* encoderFileName = "Encoder.mlmodelc";
    static constexpr const char* decoderFileName = "Decoder.mlmodelc";
    static constexpr const char* vocabularyFileName = "tone_vocab.json";
    // nullopt here means the family has no joint model, as PlainFamily shows.
    static inline const std::optional<std::string> jointFileName = "JointDecision.mlmodelc";
    static constexpr bool supportsInt8Encoder = true;
    static inline const std::optional<std::string> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

/// One encoder, no joint.
struct PlainFamily : ToneFamily {
    static constexpr const char* displayName = "Plain Parakeet";
    static inline const std::optional<std::string> jointFileName = std::nullopt;
    static constexpr bool supportsInt8Encoder = false;
    static inline const std::optional<std::string> fp32EncoderFileName = std::nullopt;
};

class ParakeetLanguageModelsTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const auto alphabet = testing::ToneAlphabet::ofWords({"the", "cat", "sat"});
        testing::TdtToneModelSetOptions options;
        options.blankId = 3;
        options.vocabularyFile = "tone_vocab.json";
        options.vocabularyAsObject = true;
        const fs::path staging = directory_ / "staging";
        testing::writeTdtToneModelSet(staging, alphabet, options);
        options.encoderFile = "EncoderFp32.mlmodelc";
        // The second write adds EncoderFp32.mlmodelc beside Encoder.mlmodelc in the same staging
        // folder, so both encoders can be fetched.
        testing::writeTdtToneModelSet(staging, alphabet, options);
        hub_.addFolder(remotePath(Repo::parakeetV2), staging);
    }
    // The folder the hub fills for the version-2 repository under the test's models directory.
    fs::path folder() const { return directory_ / "Models" / folderName(Repo::parakeetV2); }
};

TEST_F(ParakeetLanguageModelsTest, LoadsTheChosenEncoderThroughTheHub) {
    using Models = ParakeetLanguageModels<ToneFamily>;
    // With false as the second argument a family that names an fp32 encoder loads that one; true
    // picks the default encoder, which the log calls int8.
    const auto models = Models::load(folder(), false, std::nullopt, {}, context_);
    EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
    EXPECT_EQ(models.encoder->bundlePath().filename(), "EncoderFp32.mlmodelc");
    EXPECT_EQ(models.blankId, 3);
    // The vocabulary was written as an object keyed by id, and entry 2 is the third word with the
    // U+2581 word marker in front.
    EXPECT_EQ(models.vocabulary.at(2), "\u2581sat");
    EXPECT_EQ(models.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (fp32), decoder, and joint"));
    // The three tokens are the three words of the tone alphabet.
    EXPECT_TRUE(logged("Successfully loaded Tone Parakeet models with 3 tokens"));

    const auto int8 = Models::load(folder(), true, std::nullopt, {}, context_);
    EXPECT_EQ(int8.encoder->bundlePath().filename(), "Encoder.mlmodelc");
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (int8), decoder, and joint"));

    using Plain = ParakeetLanguageModels<PlainFamily>;
    // PlainFamily names no fp32 encoder, so the default one loads whatever the second argument
    // says, and with no joint the log line leaves it out.
    const auto plain = Plain::load(folder(), false, std::nullopt, {}, context_);
    EXPECT_FALSE(plain.joint);
    EXPECT_EQ(plain.encoder->bundlePath().filename(), "Encoder.mlmodelc");
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (default), decoder"));
}

TEST_F(ParakeetLanguageModelsTest, DownloadPresenceAndVocabularyErrors) {
    using Models = ParakeetLanguageModels<ToneFamily>;
    // download returns the folder it filled, here the one it was given.
    EXPECT_EQ(Models::download(folder(), true, true, false, {}, context_), folder());
    EXPECT_TRUE(fs::exists(folder() / "EncoderFp32.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder() / "Encoder.mlmodelc"));
    EXPECT_TRUE(Models::modelsExist(folder()));
    fs::remove_all(folder() / "Encoder.mlmodelc");
    // modelsExist accepts either encoder file.
    EXPECT_TRUE(Models::modelsExist(folder()));  // either encoder will do
    hub_.clearRequests();
    // The models are already present, so no request reaches the hub and the download only logs
    // that.
    Models::download(folder(), true, false, false, {}, context_);
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("Tone Parakeet models already present at: " + folder().string()));

    fs::remove(folder() / "tone_vocab.json");
    // Without the vocabulary file the models no longer count as present.
    EXPECT_FALSE(Models::modelsExist(folder()));
    try {
        ParakeetLanguageModelSet::loadVocabulary(Models::family(), folder());
        ADD_FAILURE() << "no error";
    } catch (const AsrModelsError& error) {
        // The error names the family's own vocabulary file.
        EXPECT_EQ(error.what(),
                  "ASR model 'tone_vocab.json' not found at: " + (folder() / "tone_vocab.json").string());
    }
    // A bare JSON number is neither an array nor an object, so parsing is refused.
    std::ofstream(folder() / "tone_vocab.json") << "12";
    try {
        ParakeetLanguageModelSet::loadVocabulary(Models::family(), folder());
        ADD_FAILURE() << "no error";
    } catch (const AsrModelsError& error) {
        EXPECT_STREQ(
            error.what(),
            "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
    }
    // Keys are read as numeric ids and a key that is not a number is dropped: three entries give
    // two, and id 2 maps to "c".
    std::ofstream(folder() / "tone_vocab.json", std::ios::trunc) << R"({"0": "a", "x": "b", "2": "c"})";
    const auto vocabulary = ParakeetLanguageModelSet::loadVocabulary(Models::family(), folder());
    EXPECT_EQ(vocabulary.size(), 2u);
    EXPECT_EQ(vocabulary.at(2), "c");

    // The models root is refused: the hub would fill a folder beside it.
    EXPECT_THROW(Models::download(directory_ / "Models", true, false, false, {}, context_), AsrModelsError);
}

}  // namespace
}  // namespace tessaphone
