/*
 * Tests the file side of the ASR model sets: error messages, the per-version table of constants
 * and file names, and vocabulary parsing. It also tests the existence check for a model folder,
 * the compute configuration chosen from the CI variable, and the refusal to load or download into
 * the models root. Files are written into temporary directories through write, and thrown
 * AsrModelsError values are captured with modelsErrorOf.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsTestSupport.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using enum AsrModelVersion;

// Parent folders are created first; the temporary stream writes the content in binary mode and
// closes at the end of the statement.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

/// The AsrModelsError the call throws; fails the test when it throws none.
using testing::modelsErrorOf;

TEST(AsrModelsErrorTest, Descriptions) {
    EXPECT_STREQ(AsrModelsError::modelNotFound("Decoder.mlmodelc", "/m/x/Decoder.mlmodelc").what(),
                 "ASR model 'Decoder.mlmodelc' not found at: /m/x/Decoder.mlmodelc");
    EXPECT_STREQ(AsrModelsError::downloadFailed("offline").what(), "Failed to download ASR models: offline");
    EXPECT_STREQ(AsrModelsError::loadingFailed("broken").what(), "Failed to load ASR models: broken");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("bad").what(),
                 "Failed to compile ASR models: bad. Try deleting the models and re-downloading.");
}

TEST(AsrModelsFilesTest, VersionTableAndFileSets) {
    struct Case {
        AsrModelVersion version;
        int64_t blank, layers, hidden;
        bool fused, v3Family;
        Repo repository;
        std::set<std::string> required;
        std::string vocabulary;
    };
    const std::set<std::string> fineTuned = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                             "JointDecisionv3.mlmodelc"};
    // tdtCtc110m is the only version here with a fused encoder, so its set has no encoder file.
    // The Japanese set uses other decoder and joint names and its own vocabulary file. Only v3 at
    // int4 reports a hub variant.
    const Case cases[] = {
        {v2,
         1024,
         2,
         1024,
         false,
         false,
         Repo::parakeetV2,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"},
         "parakeet_vocab.json"},
        {v3,
         8192,
         2,
         1024,
         false,
         true,
         Repo::parakeetV3,
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"},
         "parakeet_vocab.json"},
        {redux, 8192, 2, 1024, false, true, Repo::parakeetRedux, fineTuned, "parakeet_vocab.json"},
        {ultra, 8192, 2, 1024, false, true, Repo::parakeetUltra, fineTuned, "parakeet_vocab.json"},
        {kestrom2, 8192, 2, 1024, false, true, Repo::kestrom2, fineTuned, "parakeet_vocab.json"},
        {fennic3, 8192, 2, 1024, false, true, Repo::fennic3, fineTuned, "parakeet_vocab.json"},
        {fennic3Clean, 8192, 2, 1024, false, true, Repo::fennic3Clean, fineTuned, "parakeet_vocab.json"},
        {tdtCtc110m,
         1024,
         1,
         512,
         true,
         false,
         Repo::parakeetTdtCtc110m,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"},
         "parakeet_vocab.json"},
        {tdtJa,
         3072,
         2,
         1024,
         false,
         false,
         Repo::parakeetJa,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"},
         "vocab.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)));
        EXPECT_EQ(blankId(c.version), c.blank);
        EXPECT_EQ(decoderLayers(c.version), c.layers);
        EXPECT_EQ(encoderHiddenSize(c.version), c.hidden);
        EXPECT_EQ(hasFusedEncoder(c.version), c.fused);
        EXPECT_EQ(isV3Family(c.version), c.v3Family);
        EXPECT_EQ(repo(c.version), c.repository);
        EXPECT_EQ(AsrModels::getRequiredModels(c.version, ParakeetEncoderPrecision::int4), c.required);
        EXPECT_EQ(AsrModels::vocabularyFileName(c.version), c.vocabulary);
        EXPECT_EQ(AsrModels::hubVariant(c.version, ParakeetEncoderPrecision::int4),
                  c.version == v3 ? std::optional<std::string>("int4") : std::nullopt);
    }
    EXPECT_EQ(AsrModels::encoderFileName(v3, ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
    EXPECT_EQ(AsrModels::encoderFileName(redux, ParakeetEncoderPrecision::int8V2), "Encoder.mlmodelc");
    // The set returned without arguments is the v2 set at int8.
    EXPECT_EQ(AsrModels::requiredModelNames(),
              AsrModels::getRequiredModels(v2, ParakeetEncoderPrecision::int8));
    // The last component of the given path is replaced by the version's folder name, so a trailing
    // slash makes no difference.
    EXPECT_EQ(AsrModels::repoPath("/m/anything", tdtJa), fs::path("/m/parakeet-ja"));
    EXPECT_EQ(AsrModels::repoPath("/m/anything/", v3), fs::path("/m/parakeet-tdt-0.6b-v3"));
    // Every version loads here.
    for (auto version : platform::allCases<AsrModelVersion>())
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version));
}

TEST(AsrModelsFilesTest, VocabularyForms) {
    TemporaryDirectory folder;
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    struct Case {
        std::string content;
        std::map<int64_t, std::string> expected;
        std::string error;  // "" when it loads
    };
    // An array gives ids by position. An object keeps only keys that read as 64-bit integers, with
    // a leading "+" or "-" allowed, and drops the others, including the overflowing one.
    // Non-string values or a bare number are format errors, and text that is not JSON is a parsing
    // error.
    const Case cases[] = {
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}, ""},
        {R"({"0": "a", "+1": "b", "x": "c", "": "d", "-3": "e", "99999999999999999999": "f"})",
         {{0, "a"}, {1, "b"}, {-3, "e"}},
         ""},
        {R"(["a", 2])", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"0": 1})", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"7", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"not json", {}, "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write(folder / "v.json", c.content);
        if (c.error.empty()) {
            const auto vocabulary = AsrModels::parseVocabulary(folder / "v.json");
            // Copying into a std::map makes the comparison independent of the order in which
            // parseVocabulary returns entries.
            const std::map<int64_t, std::string> sorted(vocabulary.begin(), vocabulary.end());
            EXPECT_EQ(sorted, c.expected);
        } else {
            const auto error = modelsErrorOf([&] { AsrModels::parseVocabulary(folder / "v.json"); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->what(), c.error);
        }
    }
    // Only the unreadable document logs an error line.
    EXPECT_EQ(sink.countStartingWith("Failed to load or parse vocabulary file at "), 1u);

    // A missing file is reported as modelNotFound, with the file name and its full path in the
    // message.
    const auto missing = modelsErrorOf([&] { AsrModels::parseVocabulary(folder / "parakeet_vocab.json"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(missing->what(),
              "ASR model 'parakeet_vocab.json' not found at: " + (folder / "parakeet_vocab.json").string());
}

TEST(AsrModelsFilesTest, ModelsExistChecksEveryFileAndTheVocabulary) {
    TemporaryDirectory root;
    const fs::path v3Folder = root / "parakeet-tdt-0.6b-v3";
    // Existing paths are enough for the model entries, so empty folders pass, but the vocabulary
    // file must exist as well.
    for (const auto& name : AsrModels::getRequiredModels(v3, ParakeetEncoderPrecision::int8))
        fs::create_directories(v3Folder / name);
    EXPECT_FALSE(AsrModels::modelsExist(v3Folder, v3, ParakeetEncoderPrecision::int8));  // no vocabulary
    write(v3Folder / "parakeet_vocab.json", "[]");
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, v3, ParakeetEncoderPrecision::int8));
    // The int4 set names files that the int8 set does not, so the same folder fails.
    EXPECT_FALSE(AsrModels::modelsExist(v3Folder, v3, ParakeetEncoderPrecision::int4));
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder));  // the path names v3

    // The version is read from the folder's name: the clean Fennic folder is not the plain one.
    const fs::path clean = root / "fennic-3.0-clean";
    for (const auto& name : AsrModels::getRequiredModels(fennic3Clean, ParakeetEncoderPrecision::int8))
        fs::create_directories(clean / name);
    write(clean / "parakeet_vocab.json", "[]");
    EXPECT_TRUE(AsrModels::modelsExist(clean));
    const fs::path japanese = root / "parakeet-ja";
    for (const auto& name : AsrModels::getRequiredModels(v3, ParakeetEncoderPrecision::int8))
        fs::create_directories(japanese / name);
    write(japanese / "parakeet_vocab.json", "[]");
    EXPECT_FALSE(AsrModels::modelsExist(japanese));  // read as the Japanese set, which has other files
    // A path naming no version is checked as v3, in the folder beside it.
    EXPECT_TRUE(AsrModels::modelsExist(root / "nothing-known"));
    // An empty directory has no v3 folder beside the path, so the check fails.
    TemporaryDirectory empty;
    EXPECT_FALSE(AsrModels::modelsExist(empty / "nothing-known"));
}

TEST(AsrModelsFilesTest, OptimizedConfigurationFollowsTheCIVariable) {
    {
        // With CI set, even to an empty value, the configuration is CPU-only without low-precision
        // GPU accumulation.
        platform::sys::ScopedEnvironmentValue ci("CI", "");
        const auto configuration = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    // The inner scope has restored CI. With it unset and true passed, the Neural Engine is used
    // and low-precision accumulation is allowed.
    platform::sys::ScopedEnvironmentValue ci("CI", std::nullopt);
    const auto configuration = AsrModels::optimizedConfiguration(true);
    EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST(AsrModelsFilesTest, TheModelsRootIsRefusedWhereARepositoryFolderIsExpected) {
    TemporaryDirectory root;
    // Given the models root instead of a repository folder, load fails with loadingFailed and
    // names the expected folder in quotes, and download fails with downloadFailed.
    const auto loading = modelsErrorOf([&] { AsrModels::load(root.path(), std::nullopt, v2); });
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->kind(), AsrModelsError::Kind::loadingFailed);
    EXPECT_NE(std::string(loading->what()).find("\"parakeet-tdt-0.6b-v2\""), std::string::npos);
    const auto downloading = modelsErrorOf([&] { AsrModels::download(root.path(), false, v2); });
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->kind(), AsrModelsError::Kind::downloadFailed);
    // Nothing was written beside the folder.
    EXPECT_TRUE(fs::is_empty(root.path()));
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "parakeet-tdt-0.6b-v2"));
}

}  // namespace
}  // namespace tessaphone
