// SenseVoice end to end: a tone model set served by the fake hub, downloaded, loaded and run by the
// interpreter, so the text, the tags and the language come out of the real pipeline.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/MlPackageProto.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Shared/VocabularyFormChecks.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// SetUp publishes a freshly written tone model set to the fake hub, so loads in these tests
// download from it. alphabet_ is initialised at construction, before SetUp's lambda reads it.
class SenseVoiceModelsTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        publishWritten(Repo::senseVoiceSmall, [&](const fs::path& staging) {
            testing::writeSenseVoiceToneModelSet(staging, alphabet_);
        });
    }

    ToneAlphabet alphabet_ = ToneAlphabet::ofWords({"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"});
};

// Loading int8 downloads only the int8 encoder; the fp32 encoder is never fetched.
TEST_F(SenseVoiceModelsTest, TranscribesARecordingWithItsTagsAndLanguage) {
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8, {}, context_);
    EXPECT_TRUE(logged("Loaded SenseVoice (encoder: int8, vocab: 15)"));
    const auto folder = SenseVoiceModels::defaultDirectory();
    EXPECT_TRUE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall_fp32.mlmodelc"));

    const auto recording = testing::synthesizeTones(alphabet_, "the quick brown fox jumps over the lazy dog");
    const auto result = manager->transcribeDetailed(recording.samples);
    EXPECT_EQ(result.text, testing::spokenWords(recording));
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
    EXPECT_EQ(result.language, "en");

    // Other queries reach the encoder unchanged.
    SenseVoiceManager japanese(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8), 3, 14);
    const auto other = japanese.transcribeDetailed(recording.samples);
    EXPECT_EQ(other.tags, (std::vector<std::string>{"ja", "NEUTRAL", "Speech", "withitn"}));
    EXPECT_EQ(other.language, "ja");
    EXPECT_EQ(other.text, result.text);

    // With every file in place, download asks nothing of the hub.
    hub_.clearRequests();
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false, {}, context_), folder);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(logged("SenseVoice models already present at: " + folder.string()));
}

// 175 words cycling through the eight pieces, with the marker stripped from each, run past the
// longest bucket.
TEST_F(SenseVoiceModelsTest, AudioBeyondTheLongestBucketIsCutWithAWarning) {
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, {}, context_);
    std::string words;
    for (int i = 0; i < 175; ++i)
        words += (i ? " " : "") + alphabet_.piece(static_cast<size_t>(i % 8)).substr(testing::toneWordMarker.size());
    const auto recording = testing::synthesizeTones(alphabet_, words);
    ASSERT_GT(recording.durationSeconds(), 110.0);
    const auto text = manager->transcribe(recording.samples);
    // The padded-frame marker never shows: only the first 108 s are decoded.
    EXPECT_EQ(text, testing::spokenWords(recording, 108.0));
    // The warning gives the frame count as samples / 960 before the cap.
    EXPECT_TRUE(logged("Audio exceeds max length; truncating " +
                       std::to_string(static_cast<int64_t>(recording.samples.size()) / 960) +
                       " \u2192 1800 frames"));
}

TEST_F(SenseVoiceModelsTest, InputTooShortForAFrameGivesOnlyTheQueryTags) {
    // Fewer than 960 samples make no feature frame: there is nothing to copy, and only the encoder's
    // four query outputs are decoded.
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8, {}, context_);
    // 1 and 959 samples both fall short of one 960-sample frame.
    for (const size_t samples : {1u, 959u}) {
        SCOPED_TRACE(samples);
        const auto result = manager->transcribeDetailed(std::vector<float>(samples, 0.25f));
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
        EXPECT_EQ(result.language, "en");
    }
}

// With only the fp16 encoder present, fp16 loads and int8 fails with a model-not-found detail.
TEST_F(SenseVoiceModelsTest, MissingModelsVocabularyFormsAndFeaturesOfAnotherWidth) {
    const auto folder = directory_ / "local";
    testing::writeSenseVoiceToneModelSet(folder, alphabet_, {.encoders = {"SenseVoiceSmall"}});
    EXPECT_NO_THROW(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16));
    const auto loadMissing = [&] { SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8); };
    EXPECT_EQ(testing::failureDetailOf<ASRError>(loadMissing, &ASRError::detail),
              "SenseVoice model not found: SenseVoiceSmall_int8");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::int8));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));

    // The int8 encoder only as a package: compiled into a temporary folder that is removed again.
    {
        using namespace testing;
        // A one-op program, relu over an fp32 [1, 4] input, is enough for the loader to compile a
        // package.
        const auto body = block({}, {{"relu", {{"x", {"x"}}}, {named("y", valueType(kFp32, {1, 4}))}, "act"}}, {"y"});
        const auto program = mlProgram({{"main", mlFunction({named("x", valueType(kFp32, {1, 4}))}, "CoreML7", body)}});
        ProtoWriter description;
        description.message(1, arrayFeature("x", {1, 4})).message(10, arrayFeature("y", {1, 4}));
        MlPackage package{packageManifest(), modelFile(8, description, program), {}, true, false};
        package.write(folder / "SenseVoiceSmall_int8.mlpackage");
    }
    // TMPDIR points at an empty folder so the test can check that the compile output is removed
    // after loading.
    const auto temporary = directory_ / "tmp";
    fs::create_directories(temporary);
    {
        platform::sys::ScopedEnvironmentValue tmp("TMPDIR", temporary.string());
        EXPECT_TRUE(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8).encoder);
    }
    EXPECT_TRUE(fs::is_empty(temporary));
    // The compiled model is not left beside the package either.
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));

    const auto vocabulary = folder / "vocab.json";
    // An array gives ids by position; an object keeps only numeric keys. Any other JSON, a
    // non-string entry or invalid JSON must throw.
    const testing::VocabularyForm forms[] = {
        {R"(["<blank>", "a"])", {{0, "<blank>"}, {1, "a"}}, false},
        {R"({"1": "a", "x": "b"})", {{1, "a"}}, false},
        {R"(42)", {}, true},
        {R"(["a", 3])", {}, true},
        {"not json", {}, true},
    };
    testing::expectVocabularyForms(vocabulary, forms,
                                   [&] { return SenseVoiceModels::readVocabulary(vocabulary); });
    // Without vocab.json the load fails with a filesystem error rather than an ASRError.
    fs::remove(vocabulary);
    EXPECT_THROW(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16), fs::filesystem_error);

    // A preprocessor whose features are one value wide.
    const auto narrow = directory_ / "narrow.mlmodelc";
    testing::MlBundleWriter writer(narrow);
    writer.write(testing::toneProgram(
        "tensor<fp32, [1, ?]> waveform",
        "        tensor<fp32, [1, ?, 1]> features = expand_dims(axes = tensor<int32, [1]>([2]), x = waveform)"
        "[name = string(\"features\")];\n",
        "features"));
    testing::writeMinimalMlMetadata(narrow, {{"waveform", "Float32", {1, 1000}}}, {{"features", "Float32", {1, 1000, 1}}});
    SenseVoiceModels models;
    models.preprocessor = platform::ml::MLModel::load(narrow);
    SenseVoiceManager manager(models, 0, 15);
    try {
        manager.transcribe(std::vector<float>(1000, 0.0f));
        ADD_FAILURE() << "transcribed";
    } catch (const ASRError& error) {
        // The shape check runs before any encoder is used, so a null encoder is never reached.
        EXPECT_EQ(error.detail(), "SenseVoice features must be [1, T, 560], got [1, 1000, 1] (width 1)");
    }
}

}  // namespace
}  // namespace tessaphone
