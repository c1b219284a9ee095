/*
 * Tests FSMN voice activity detection at three levels. FsmnVadManager::decide turns per-frame
 * silence values into millisecond segments. The manager runs tone-generated models over synthetic
 * sine-burst audio. FsmnVadModels loads, compiles and downloads bundles through a fake hub.
 * ToneFsmn writes a model set into its own temporary folder, and each manager() call loads a fresh
 * manager from it. Failures are captured as ASRError and checked for kind and message text.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>

#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/VAD/Fsmn/FsmnVadManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using Segments = std::vector<FsmnVadSegment>;

// Expands (value, count) runs into one silence value per frame, e.g. {{0.0f, 15}} is fifteen
// speech frames.
std::vector<float> frames(std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> result;
    for (const auto& [silence, count] : runs)
        result.insert(result.end(), static_cast<size_t>(count), silence);
    return result;
}

/// Digital silence with sine bursts of amplitude 0.2, each given as (start, length) in seconds.
std::vector<float> bursts(double seconds, std::initializer_list<std::pair<double, double>> spans) {
    // Audio is at 16 kHz; each burst is a 440 Hz sine that starts at phase zero.
    std::vector<float> audio(static_cast<size_t>(std::llround(seconds * 16000)), 0.0f);
    for (const auto& [start, length] : spans) {
        const auto first = static_cast<size_t>(std::llround(start * 16000));
        const auto count = static_cast<size_t>(std::llround(length * 16000));
        for (size_t i = 0; i < count; ++i)
            audio[first + i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
    }
    return audio;
}

ASRError asrErrorOf(const std::function<void()>& work) {
    // Captures the ASRError thrown by work, for checks on its kind and text.
    return testing::errorOf(work, ASRError::notInitialized());
}

TEST(FsmnVadDecisionTest, FrameProbabilitiesBecomeSegments) {
    struct Case {
        const char* name;
        std::vector<float> silence;
        Segments expected;
    };
    // Frames are 10 ms and segments are in ms. A segment starts 210 ms before its first speech
    // frame (500 → 290, 3000 → 2790), clamped at 0, and ends 130 ms after its last one when
    // silence closes it (1000 → 1130); if it is still open, it ends at the last frame. Long speech
    // is cut every 60000 ms, and each next piece starts 340 ms before the cut.
    const Case cases[] = {
        {"short speech closes at the last frame", frames({{0.0f, 30}}), {{0, 300}}},
        {"fifteen frames open a segment", frames({{0.0f, 15}}), {{0, 150}}},
        {"fourteen do not", frames({{0.0f, 14}}), {}},
        {"cut every 60 s with look-back", frames({{0.0f, 13000}}), {{0, 60000}, {59660, 119660}, {119320, 130000}}},
        {"eighty unvoiced frames end it", frames({{0.0f, 100}, {1.0f, 200}, {0.0f, 50}}), {{0, 1130}, {2790, 3500}}},
        {"a short pause stays inside", frames({{1.0f, 50}, {0.0f, 100}, {1.0f, 79}, {0.0f, 20}}),
         {{290, 1630}, {2080, 2490}}},
        {"0.2 counts as speech", frames({{0.2f, 15}}), {{0, 150}}},
        {"just above does not", frames({{0.2001f, 15}}), {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected);
    }
}

// Writes a tone model set into a fresh temporary folder on construction; the folder lives as long
// as the object.
struct ToneFsmn {
    explicit ToneFsmn(const testing::FsmnToneModelOptions& options = {}) {
        testing::writeFsmnToneModelSet(folder.path(), options);
    }
    // Loads the models again on every call, so each manager is independent.
    FsmnVadManager manager() const { return FsmnVadManager(FsmnVadModels::load(folder.path())); }
    testing::TemporaryDirectory folder;
};

TEST(FsmnVadManagerTest, ToneBurstsGiveTheirSegments) {
    ToneFsmn tone;
    auto manager = tone.manager();
    // A burst from 1 s to 3 s gives {790, 3130}: the same 210 ms before and 130 ms after that
    // decide applies.
    EXPECT_EQ(manager.detect(bursts(5, {{1.0, 2.0}})), (Segments{{790, 3130}}));
    EXPECT_TRUE(manager.detect(std::span<const float>{}).empty());
    EXPECT_TRUE(manager.detect(bursts(1, {})).empty());
    // Shorter than one frame (160 samples): no features, no segments.
    for (const size_t samples : {1u, 100u, 159u}) {
        SCOPED_TRACE(samples);
        EXPECT_TRUE(manager.detect(std::vector<float>(samples, 0.2f)).empty());
    }
    // 37.5 s take two windows; the second starts 2 frames before the end of the first's frames and a
    // burst across the boundary (30.52 s) is one segment; the last is still open at the end.
    EXPECT_EQ(manager.detect(bursts(37.5, {{2.0, 1.0}, {29.0, 3.0}, {36.0, 1.0}})),
              (Segments{{1790, 3130}, {28790, 32130}, {35790, 37500}}));
}

TEST(FsmnVadManagerTest, MalformedFeatureModelsAreRefusedNotReadOutOfBounds) {
    struct Case {
        testing::FsmnToneModelOptions options;
        double seconds;
        const char* message;
    };
    // Each preprocessor variant yields features the scorer cannot take; detect must throw
    // processingFailed, naming the shape or frame count, instead of indexing past the arrays.
    const Case cases[] = {
        {{.featureWidth = 200}, 2, "features of shape [1, 200, 200]"},
        // Twice the frames: a full window gives 6104, more than the scorer's largest length.
        {{.frameStride = 80}, 31, "features of shape [1, 6104, 400]"},
        // One frame per window could never move on to the next window.
        {{.frameStride = 488320}, 37.5, "too few frames (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ToneFsmn tone(c.options);
        auto manager = tone.manager();
        // Each case's audio length is chosen to reach the window situation it describes; the
        // single burst is the same in every case.
        const auto error = asrErrorOf([&] { manager.detect(bursts(c.seconds, {{0.5, 0.5}})); });
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

TEST(FsmnVadModelsTest, MissingModelsAreNamed) {
    testing::TemporaryDirectory folder;
    // Only the preprocessor bundle exists, so the error must name the missing FsmnVad scorer.
    testing::writeFsmnTonePreprocessor(folder / "FsmnVadPreprocessor.mlmodelc");
    const auto error = asrErrorOf([&] { FsmnVadModels::load(folder.path()); });
    EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
}

TEST(FsmnVadModelsTest, APackageIsCompiledWhenNoBundleIsThere) {
    testing::TemporaryDirectory folder;
    // TMPDIR points into the test folder so that the compile step's scratch output can be checked
    // afterward.
    const platform::sys::ScopedEnvironmentValue temporary("TMPDIR", (folder / "tmp").string());
    fs::create_directories(folder / "tmp");
    testing::writeFsmnTonePreprocessor(folder / "FsmnVadPreprocessor.mlmodelc");
    testing::writeTrivialPackage(folder / "FsmnVad.mlpackage");
    const auto models = FsmnVadModels::load(folder.path());
    EXPECT_TRUE(models.scorer->modelDescription().inputDescriptionsByName.contains("x"));
    // Loading compiled the package, but no FsmnVad bundle is left behind, so the models still do
    // not count as present.
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));  // the compiled copy is gone
}

class FsmnVadHubTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Stages a tone model set and serves it under the FSMN-VAD repository path.
        testing::writeFsmnToneModelSet(directory_ / "staging");
        hub_.addFolder(remotePath(Repo::fsmnVad), directory_ / "staging");
    }
    fs::path root() const { return directory_ / "Models"; }
};

TEST_F(FsmnVadHubTest, DownloadsOnceAndFetchesATruncatedBundleAgain) {
    const auto folder = FsmnVadModels::download(false, {}, root(), context_);
    EXPECT_EQ(folder, root() / folderName(Repo::fsmnVad));
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    EXPECT_EQ(FsmnVadManager(FsmnVadModels::load(folder)).detect(bursts(5, {{1.0, 2.0}})),
              (Segments{{790, 3130}}));

    hub_.clearRequests();
    // A second call finds whole bundles and makes no requests.
    EXPECT_EQ(FsmnVadModels::download(false, {}, root(), context_), folder);
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("FSMN-VAD models already present at: " + folder.string()));

    // An interrupted download leaves the names but not whole bundles: they are fetched again.
    fs::remove(folder / "FsmnVad.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder));
    FsmnVadModels::download(false, {}, root(), context_);
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    EXPECT_GT(fileRequests().size(), 0u);

    hub_.clearRequests();
    // load uses the cached bundles without any requests; passing true to download afterward
    // fetches again even though they are whole.
    const auto manager = FsmnVadManager::load({}, root(), context_);
    EXPECT_EQ(hub_.requestCount(), 0u);
    FsmnVadModels::download(true, {}, root(), context_);
    EXPECT_GT(fileRequests().size(), 0u);
    // The preprocessor runs on the CPU only, while the scorer may use the Neural Engine.
    EXPECT_EQ(manager.models().preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(manager.models().scorer->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

}  // namespace
}  // namespace tessaphone
