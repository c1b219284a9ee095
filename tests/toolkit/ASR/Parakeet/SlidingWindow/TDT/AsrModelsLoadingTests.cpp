/*
 * Tests loading the sliding-window TDT model set from a local folder, building an encoder ladder
 * from a multi-function encoder bundle, and downloading through a fake model hub. Each test writes
 * a generated tone model set with testing::writeTdtToneModelSet, using setOf so the file names
 * match what AsrModels looks for. It then checks the loaded handles, log lines and hub requests.
 * Local tests call AsrModels::loadLocal or loadEncoderLadder directly. Hub tests first publish a
 * staging set with serve, then call AsrModels::load or download on the folder that folderOf
 * derives from the version's repository.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/MLModelError.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using enum AsrModelVersion;
using platform::ml::MLComputeUnits;
using testing::FakeModelHub;
using testing::TdtToneModelSetOptions;
using testing::ToneAlphabet;

// A function-local static, so every test shares one three-word alphabet; the local test relies on
// id 1 of a vocabulary generated from it reading "▁cat".
const ToneAlphabet& alphabet() {
    static const ToneAlphabet instance = ToneAlphabet::ofWords({"the", "cat", "sat"});
    return instance;
}

/// The files of a version, as the loaders name them.
TdtToneModelSetOptions setOf(AsrModelVersion version,
                             ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) {
    TdtToneModelSetOptions options;
    // Fused-encoder versions are written with no separate encoder bundle; the others name the
    // encoder file that the given precision selects.
    options.encoderFile = hasFusedEncoder(version)
                              ? std::nullopt
                              : std::optional(AsrModels::encoderFileName(version, precision));
    options.decoderFile = AsrModels::decoderFileName(version);
    options.jointFile = AsrModels::jointFileName(version);
    options.vocabularyFile = AsrModels::vocabularyFileName(version);
    options.decoderLayers = decoderLayers(version);
    // The blank id also fixes the length of the generated vocabulary, which the local test
    // compares against blankId.
    options.blankId = blankId(version);
    return options;
}

using testing::modelsErrorOf;

// Reads the whole file as bytes, so the model program and the downloaded vocabulary can be
// compared as text.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves the bundle folder in place but replaces its program with an unterminated one, so the
// runtime fails when it builds that model.
void corrupt(const fs::path& bundle) {
    std::ofstream(bundle / "model.mil", std::ios::trunc) << "program(1.3) { this is not a program";
}

// Each case pairs a version with the encoder precision, CTC head presence and vocabulary format
// its folder is written with.
TEST(AsrModelsLocalTest, LoadsEveryVersionShapeFromAFolder) {
    struct Case {
        AsrModelVersion version;
        ParakeetEncoderPrecision precision;
        bool ctcHead;
        bool vocabularyAsObject;
    };
    const Case cases[] = {
        {v2, ParakeetEncoderPrecision::int8, false, false},
        {v3, ParakeetEncoderPrecision::int4, true, true},
        {tdtCtc110m, ParakeetEncoderPrecision::int8, false, false},
        {tdtJa, ParakeetEncoderPrecision::int8, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)));
        testing::TemporaryDirectory folder;
        auto options = setOf(c.version, c.precision);
        options.ctcHead = c.ctcHead;
        options.vocabularyAsObject = c.vocabularyAsObject;
        // A ladder function is written, yet loadLocal is expected to leave encoderLadder empty;
        // ladders come only from loadEncoderLadder or AsrModels::load.
        options.ladderMilliseconds = {5000};
        testing::writeTdtToneModelSet(folder.path(), alphabet(), options);
        // tdtCtc110m has a fused encoder, so this bundle only shows that a stray Encoder.mlmodelc
        // is never loaded.
        if (c.version == tdtCtc110m) testing::writeTrivialBundle(folder / "Encoder.mlmodelc");  // never read

        // cpuOnly is expected to reach the encoder and, for split versions, the preprocessor,
        // while models.configuration stays cpuAndNeuralEngine with low-precision GPU accumulation
        // allowed.
        const auto models = AsrModels::loadLocal(folder.path(), c.version, std::nullopt, c.precision,
                                                 MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.version, c.version);
        EXPECT_EQ(static_cast<bool>(models.encoder), !hasFusedEncoder(c.version));
        EXPECT_EQ(models.usesSplitFrontend(), !hasFusedEncoder(c.version));
        EXPECT_TRUE(models.preprocessor && models.decoder && models.joint);
        EXPECT_EQ(static_cast<bool>(models.ctcHead), c.ctcHead);
        EXPECT_TRUE(models.encoderLadder.empty());
        EXPECT_EQ(static_cast<int64_t>(models.vocabulary.size()), blankId(c.version));
        EXPECT_EQ(models.vocabulary.at(1), "\u2581cat");
        EXPECT_EQ(models.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
        if (models.encoder) {
            EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
        }
        // For fused versions the preprocessor ignores the requested units and runs on
        // cpuAndNeuralEngine.
        EXPECT_EQ(models.preprocessor->configuration().computeUnits,
                  hasFusedEncoder(c.version) ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuOnly);
    }
}

// The failure cases share one folder and rewrite the full set after each one, so every case breaks
// exactly one thing.
TEST(AsrModelsLocalTest, Failures) {
    testing::TemporaryDirectory folder;
    testing::writeTdtToneModelSet(folder.path(), alphabet(), setOf(v2));

    // Ids at or above the blank may be there; every id below it must.
    std::ofstream(folder / "parakeet_vocab.json", std::ios::trunc) << R"({"0": "a", "1025": "b"})";
    auto error = modelsErrorOf([&] { AsrModels::loadLocal(folder.path(), v2); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(),
                 "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
    testing::writeTdtToneModelSet(folder.path(), alphabet(), setOf(v2));

    // Removing a required bundle is expected to give modelNotFound, naming the bundle and its full
    // path.
    fs::remove_all(folder / "Decoder.mlmodelc");
    error = modelsErrorOf([&] { AsrModels::loadLocal(folder.path(), v2); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(error->what(),
              "ASR model 'Decoder.mlmodelc' not found at: " + (folder / "Decoder.mlmodelc").string());
    testing::writeTdtToneModelSet(folder.path(), alphabet(), setOf(v2));

    // A present but broken CTC head fails the local load with the runtime's error.
    testing::writeTrivialBundle(folder / "CtcHead.mlmodelc");
    corrupt(folder / "CtcHead.mlmodelc");
    // The runtime's own MLModelError is expected to propagate, not an AsrModelsError wrapping it.
    EXPECT_THROW(AsrModels::loadLocal(folder.path(), v2), platform::ml::MLModelError);
}

TEST(AsrModelsLocalTest, EncoderLadder) {
    testing::TemporaryDirectory folder;
    auto options = setOf(v2);
    // Written out of order on purpose; the ladder is expected sorted by length, with melFrames at
    // 100 per second plus one (5 s gives 501).
    options.ladderMilliseconds = {15000, 5000, 10000};
    testing::writeTdtToneModelSet(folder.path(), alphabet(), options);
    const fs::path encoder = folder / "Encoder.mlmodelc";
    const auto defaultEncoder = platform::ml::MLModel::load(encoder);
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    // defaultEncoder is passed so that the ladder entry it matches reuses it instead of building a
    // second model.
    const auto ladder = AsrModels::loadEncoderLadder(encoder, MLComputeUnits::cpuOnly, defaultEncoder);
    ASSERT_EQ(ladder.size(), 3u);
    EXPECT_EQ(ladder[0].seconds, 5.0);
    EXPECT_EQ(ladder[0].melFrames, 501);
    EXPECT_EQ(ladder[1].seconds, 10.0);
    EXPECT_EQ(ladder[1].melFrames, 1001);
    EXPECT_EQ(ladder[2].seconds, 15.0);
    EXPECT_EQ(ladder[2].melFrames, 1501);
    EXPECT_EQ(ladder[2].model, defaultEncoder);  // not created twice
    EXPECT_NE(ladder[0].model, defaultEncoder);
    EXPECT_EQ(ladder[0].model->configuration().functionName, "enc_5000ms");
    // Only two functions are built separately, because the 15 s entry is defaultEncoder itself.
    EXPECT_EQ(sink.countStartingWith("Loaded encoder function enc_"), 2u);

    // A function that cannot be built is left out with a warning; the others stay.
    std::string program = read(encoder / "model.mil");
    // Adds a 20 s function before the program's last closing brace whose reshape of a [1, 128,
    // 2001] tensor to [1, 7] cannot hold, so only that function fails to build.
    program.insert(
        program.rfind('}'),
        "    func enc_20000ms<ios17>(tensor<fp32, [1, 128, 2001]> mel) {\n        tensor<fp32, [1, 7]> "
        "encoder = reshape(shape = tensor<int32, [2]>([1, 7]), x = mel)[name = string(\"bad\")];\n    } "
        "-> (encoder);\n");
    std::ofstream(encoder / "model.mil", std::ios::trunc) << program;
    const auto partial = AsrModels::loadEncoderLadder(encoder, MLComputeUnits::cpuOnly, defaultEncoder);
    // The failing function is dropped, so the ladder still holds the three working lengths.
    EXPECT_EQ(partial.size(), 3u);
    bool warned = false;
    for (const auto& entry : sink.entries())
        warned = warned || entry.message.starts_with("Encoder function enc_20000ms failed to load: ");
    EXPECT_TRUE(warned);

    // A single-function encoder, and a folder that is no bundle, give no ladder.
    testing::TemporaryDirectory plain;
    // Written without ladder options, so the encoder has a single function.
    testing::writeTdtToneModelSet(plain.path(), alphabet(), setOf(v2));
    EXPECT_TRUE(
        AsrModels::loadEncoderLadder(plain / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, defaultEncoder)
            .empty());
    // A path with no bundle yields an empty ladder instead of throwing.
    EXPECT_TRUE(
        AsrModels::loadEncoderLadder(plain / "Missing.mlmodelc", MLComputeUnits::cpuOnly, defaultEncoder)
            .empty());
}

/// Loading through the fake hub: the repository of each version is served from a generated set.
class AsrModelsHubTest : public testing::HubTest {
protected:
    // Writes the set into a per-version staging folder and publishes it as that version's
    // repository on the fake hub.
    void serve(AsrModelVersion version, const TdtToneModelSetOptions& options) {
        const fs::path staging = directory_ / "staging" / caseName(version);
        testing::writeTdtToneModelSet(staging, alphabet(), options);
        publish(repo(version), staging);
    }
    fs::path modelsRoot() const { return directory_ / "Models"; }
    // The local folder that load and download use for a version, under Models and named after its
    // repository.
    fs::path folderOf(AsrModelVersion version) const { return modelsRoot() / folderName(repo(version)); }
};

TEST_F(AsrModelsHubTest, LoadDownloadsBuildsTheLadderAndReadsTheVocabulary) {
    // int8V2 selects the Encoder_v2.mlmodelc file set, which the existence and log checks below
    // rely on.
    auto options = setOf(v3, ParakeetEncoderPrecision::int8V2);
    options.ladderMilliseconds = {5000, 10000, 15000};
    serve(v3, options);
    const auto models = AsrModels::load(folderOf(v3), std::nullopt, v3, ParakeetEncoderPrecision::int8V2,
                                        MLComputeUnits::cpuOnly, {}, context_);
    EXPECT_TRUE(models.encoder && models.preprocessor && models.decoder && models.joint);
    EXPECT_FALSE(models.ctcHead);
    ASSERT_EQ(models.encoderLadder.size(), 3u);
    // The longest ladder entry shares its model with models.encoder, so the default encoder is
    // built once.
    EXPECT_EQ(models.encoderLadder.back().model, models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_TRUE(fs::exists(folderOf(v3) / "Encoder_v2.mlmodelc"));
    EXPECT_TRUE(logged("Loaded Encoder_v2.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(logged("Encoder ladder: 5.0 s, 10.0 s, 15.0 s"));
    EXPECT_TRUE(logged("Loaded JointDecisionv3.mlmodelc"));
    EXPECT_TRUE(logged("Successfully loaded all ASR models with optimized compute units"));
    // Every request named the precision's file set.
    for (const auto& request : fileRequests())
        EXPECT_EQ(request.path.find("EncoderInt4"), std::string::npos);
}

TEST_F(AsrModelsHubTest, ACorruptCachedFileIsPurgedAndFetchedAgain) {
    serve(v2, setOf(v2));
    // The files are placed in the cache folder first, so load starts from local files and only
    // falls back to the hub after the first attempt fails.
    testing::writeTdtToneModelSet(folderOf(v2), alphabet(), setOf(v2));
    corrupt(folderOf(v2) / "Decoder.mlmodelc");
    const auto models = AsrModels::load(folderOf(v2), std::nullopt, v2, ParakeetEncoderPrecision::int8,
                                        std::nullopt, {}, context_);
    EXPECT_TRUE(models.decoder);
    EXPECT_TRUE(logged("First load failed: "));
    EXPECT_FALSE(fileRequests().empty());
    // "func main" in the decoder program shows that the corrupt cached copy was replaced by the
    // hub's.
    EXPECT_NE(read(folderOf(v2) / "Decoder.mlmodelc" / "model.mil").find("func main"), std::string::npos);
}

TEST_F(AsrModelsHubTest, MissingModelsAndTheCtcHeadOfTheFusedVersion) {
    // The fused version looks for its CTC head locally, then in the CTC repository; neither failing
    // fails the load.
    serve(tdtCtc110m, setOf(tdtCtc110m));
    // The CTC repository is added without files, so the remote fallback for the head fails as well
    // and only logs.
    hub_.addRepository(remotePath(Repo::parakeetCtc110m));
    testing::writeTdtToneModelSet(folderOf(tdtCtc110m), alphabet(), setOf(tdtCtc110m));
    testing::writeTrivialBundle(folderOf(tdtCtc110m) / "CtcHead.mlmodelc");
    corrupt(folderOf(tdtCtc110m) / "CtcHead.mlmodelc");
    const auto models = AsrModels::load(folderOf(tdtCtc110m), std::nullopt, tdtCtc110m,
                                        ParakeetEncoderPrecision::int8, std::nullopt, {}, context_);
    EXPECT_FALSE(models.encoder);
    EXPECT_FALSE(models.ctcHead);
    EXPECT_TRUE(models.encoderLadder.empty());
    EXPECT_TRUE(logged("CTC head model found but failed to load: " +
                       (folderOf(tdtCtc110m) / "CtcHead.mlmodelc").string()));
    EXPECT_TRUE(logged("CTC head model not available: "));
    // A valid head written over the corrupt one is expected to be taken on the next load from the
    // folder alone.
    testing::writeTrivialBundle(folderOf(tdtCtc110m) / "CtcHead.mlmodelc");
    EXPECT_TRUE(AsrModels::load(folderOf(tdtCtc110m), std::nullopt, tdtCtc110m,
                                ParakeetEncoderPrecision::int8, std::nullopt, {}, context_)
                    .ctcHead);
    EXPECT_TRUE(logged("[Beta] Loaded CTC head model from local directory"));
    // Other versions never take a CTC head, whatever lies in their folder.
    serve(v2, setOf(v2));
    testing::writeTdtToneModelSet(folderOf(v2), alphabet(), setOf(v2));
    // A valid head in a v2 folder must still be ignored.
    testing::writeTrivialBundle(folderOf(v2) / "CtcHead.mlmodelc");
    EXPECT_FALSE(AsrModels::load(folderOf(v2), std::nullopt, v2, ParakeetEncoderPrecision::int8, std::nullopt,
                                 {}, context_)
                     .ctcHead);

    // A joint the hub cannot provide.
    auto withoutJoint = setOf(v3);
    serve(v3, withoutJoint);
    testing::writeTdtToneModelSet(folderOf(v3), alphabet(), withoutJoint);
    // The joint is removed locally and absent from the published set, so load has no source for
    // it.
    fs::remove_all(folderOf(v3) / "JointDecisionv3.mlmodelc");
    // Offline mode stops any fetch, so the missing joint surfaces as a DownloadError and the cache
    // is not purged.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(AsrModels::load(folderOf(v3), std::nullopt, v3, ParakeetEncoderPrecision::int8, std::nullopt,
                                 {}, context_),
                 DownloadError);
    EXPECT_TRUE(fs::exists(folderOf(v3) / "Decoder.mlmodelc"));  // offline: the cache is kept
}

TEST_F(AsrModelsHubTest, DownloadFetchesVerifiesAndFetchesTheVocabularyFromTheRepositorysRevision) {
    auto options = setOf(v2);
    // The published set lacks the vocabulary, so download must fetch it separately after the model
    // files.
    options.withoutVocabulary = true;
    serve(v2, options);
    // The vocabulary is not listed in the repository's tree, only served from the pinned revision.
    const std::string vocabularyPath =
        FakeModelHub::resolvePath(remotePath(Repo::parakeetV2), "pinned-rev", "parakeet_vocab.json");
    auto vocabulary = testing::jsonBody(R"(["a", "b"])");
    // The vocabulary body is served only at the pinned revision's path, so the fetch succeeds only
    // if download uses the override below.
    hub_.addFault(vocabularyPath, vocabulary);
    ModelRegistry::setRevisionOverrides({{remotePath(Repo::parakeetV2), "pinned-rev"}});

    const fs::path folder =
        AsrModels::download(folderOf(v2), false, v2, ParakeetEncoderPrecision::int8, {}, context_);
    EXPECT_EQ(folder, folderOf(v2));
    for (const auto& name : AsrModels::getRequiredModels(v2, ParakeetEncoderPrecision::int8))
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(read(folder / "parakeet_vocab.json"), R"(["a", "b"])");
    // One request shows the vocabulary was fetched directly, exactly once.
    EXPECT_EQ(hub_.requestCount(vocabularyPath), 1u);
    EXPECT_TRUE(logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    EXPECT_TRUE(logged("Downloaded vocabulary parakeet_vocab.json (0 KB)"));

    // A complete folder is not fetched again.
    hub_.clearRequests();
    AsrModels::download(folderOf(v2), false, v2, ParakeetEncoderPrecision::int8, {}, context_);
    // Zero requests: a folder holding every required file is used as it is.
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("ASR models already present at: " + folderOf(v2).string()));
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(v2)));

    // Forced: the folder is removed and everything fetched and proven again.
    write(folderOf(v2) / "stale.bin", "old");
    AsrModels::download(folderOf(v2), true, v2, ParakeetEncoderPrecision::int8, {}, context_);
    EXPECT_FALSE(fs::exists(folderOf(v2) / "stale.bin"));
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(v2)));
}

}  // namespace
}  // namespace tessaphone
