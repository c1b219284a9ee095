/*
 * Checks how CTC model variants map to raw values, display names, repositories and a default cache
 * folder, and how CtcModels reads vocab.json, decides whether a folder already holds a model set,
 * and reports failures when loading a folder directly. modelsExist only checks that entries are
 * present, and download returns at once when it reports true. Each test works in its own temporary
 * folder and writes files with write().
 */
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/log/LogSink.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view content) {
    // Creating the parent folders first lets callers write into bundle paths such as
    // X.mlmodelc/model.mil in an empty folder; binary mode keeps the content byte for byte.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(CtcModelVariantTests, RawValuesNamesAndRepositories) {
    // There are exactly two variants, and ctc110m is listed first.
    EXPECT_EQ(platform::allCases<CtcModelVariant>().size(), 2U);
    EXPECT_EQ(platform::allCases<CtcModelVariant>()[0], CtcModelVariant::ctc110m);
    EXPECT_EQ(platform::fromRawValue<CtcModelVariant>("ctc06b"), CtcModelVariant::ctc06b);
    // Raw values match exactly: an upper-case spelling or an empty string maps to no variant.
    EXPECT_EQ(platform::fromRawValue<CtcModelVariant>("CTC110M"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<CtcModelVariant>(""), std::nullopt);
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc06b), Repo::parakeetCtc06b);

    testing::TemporaryDirectory data;
    // With XDG_DATA_HOME pointing at the temporary folder, the default cache directory is built
    // beneath it under Tessaphone/Models and the repository's folder name.
    platform::sys::ScopedEnvironmentValue home("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
              data / "Tessaphone" / "Models" / folderName(Repo::parakeetCtc110m));
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST(CtcModelsTests, VocabularyKeysAreSignedDecimalIds) {
    testing::TemporaryDirectory folder;
    const struct {
        const char* content;
        std::map<int64_t, std::string> expected;
    } cases[] = {
        {R"({"0": "<unk>", "+5": "▁a", "-3": "b", "007": "c", " 1": "x", "2a": "y", "": "z",
             "12345678901234567890": "w"})",
         {{0, "<unk>"}, {5, "▁a"}, {-3, "b"}, {7, "c"}}},
        {R"(["a", "b"])", {}},
        {R"({"1": "a", "2": 3})", {}},
    };
    for (const auto& c : cases) {
        write(folder / "vocab.json", c.content);
        EXPECT_EQ(CtcModels::loadVocabulary(folder.path()), c.expected) << c.content;
    }
    // A top-level string is not refused quietly like an array: the JSON library's type error comes
    // through.
    write(folder / "vocab.json", "\"text\"");
    EXPECT_THROW(CtcModels::loadVocabulary(folder.path()), nlohmann::json::exception);
    write(folder / "vocab.json", "{");
    EXPECT_THROW(CtcModels::loadVocabulary(folder.path()), nlohmann::json::parse_error);
    // Once the file is gone, the error names vocab.json and its full path, with the modelNotFound
    // kind.
    fs::remove(folder / "vocab.json");
    try {
        CtcModels::loadVocabulary(folder.path());
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(error.what(), "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());
    }
}

TEST(CtcModelsTests, PresenceNeedsBothBundlesAndTheVocabulary) {
    testing::TemporaryDirectory folder;
    EXPECT_FALSE(CtcModels::modelsExist(folder.path()));
    // Only presence is checked, so placeholder bundles are enough; the vocabulary is still
    // missing, so the set does not count as present yet.
    write(folder / "MelSpectrogram.mlmodelc" / "model.mil", "not a program");
    write(folder / "AudioEncoder.mlmodelc" / "model.mil", "not a program");
    EXPECT_FALSE(CtcModels::modelsExist(folder.path()));
    write(folder / "vocab.json", "{}");
    EXPECT_TRUE(CtcModels::modelsExist(folder.path()));
    // Present: returned at once, whatever the bundles hold, without asking the hub.
    EXPECT_EQ(CtcModels::download(folder.path(), CtcModelVariant::ctc110m), folder.path());
}

// In an empty folder the mel spectrogram bundle is reported missing first.
TEST(CtcModelsTests, DirectLoadNamesTheMissingBundle) {
    testing::TemporaryDirectory folder;
    try {
        CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(error.what(), "ASR model 'MelSpectrogram' not found at: " +
                                    (folder / "MelSpectrogram.mlmodelc").string());
    }
}

TEST(CtcModelsTests, DirectLoadOfABundleTheRuntimeRefusesTriesToCompileIt) {
    testing::TemporaryDirectory folder;
    // A bundle with an unparsable program makes the direct load fail, which the log shows is
    // followed by an attempt to compile; that compile error is the one thrown.
    write(folder / "MelSpectrogram.mlmodelc" / "model.mil", "program(1.3) { not a program");
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    // A compiled bundle is no package either: the compiler's own error comes through.
    EXPECT_THROW(CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m), platform::ml::MLModelError);
    EXPECT_EQ(sink.messages("CtcModels"), (std::vector<std::string>{"Loading CTC models directly from: " + folder.path().string(),
                                                  "Direct load failed, attempting compilation..."}));
}

}  // namespace
}  // namespace tessaphone
