// The CAM++ embedder on the designed models served by the fake hub: download rules, loading, and
// embeddings of samples and files through the interpreter.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Speaker/CampPlusEmbedder.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

// Before each test, a CAM++ tone model set is written and served on the fake hub under
// "published".
class CampPlusTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        serveWritten(Repo::campPlus, "published", [&](const fs::path& folder) {
            testing::writeCampPlusToneModelSet(folder);
        });
    }

    // Checks the size first, then each element within the tolerance, naming the failing index.
    static void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
    }
};

TEST_F(CampPlusTest, EmbedsTonesIntoTheirKnownUnitVectors) {
    auto embedder = CampPlusEmbedder::load({}, context_);
    // A one-second burst of tone 1 embeds to tone 1's known vector, of length embeddingDim.
    const auto a = embedder.embed(testing::synthesizeSpeakerBursts({{1, 0.0, 1.0}}, 1.0));
    ASSERT_EQ(a.size(), static_cast<size_t>(CampPlusEmbedder::embeddingDim));
    expectNear(a, testing::campPlusToneVector(1), 1e-3f);
    EXPECT_NEAR(CampPlusEmbedder::cosine(a, a), 1.0f, 1e-5f);

    // Two equal tones at once: (v_a + v_b)/√2.
    const auto both = embedder.embed(testing::synthesizeSpeakerBursts({{1, 0.0, 2.0}, {4, 0.0, 2.0}}, 2.0));
    auto expected = testing::campPlusToneVector(1);
    const auto other = testing::campPlusToneVector(4);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = (expected[i] + other[i]) / std::sqrt(2.0f);
    expectNear(both, expected, 2e-3f);

    // A 44.1 kHz stereo file is converted to 16 kHz mono first.
    const auto file = directory_.path() / "tone.wav";
    // Tone 2 is written as a 44.1 kHz stereo float WAV, so the file path must resample and
    // downmix.
    const auto tone = testing::sine(testing::speakerToneFrequency(2), 44100, 44100, 0.3f);
    testing::writeAudioFile(file, platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::float32, 44100, {tone, tone});
    expectNear(embedder.embed(file), testing::campPlusToneVector(2), 1e-3f);

    // The expected 3 is the dot product 1·1 + 2·1 over the shorter length, with no division by
    // norms; an empty input gives 0.
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(std::vector<float>{1, 2, 3}, std::vector<float>{1, 1}), 3);
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine({}, std::vector<float>{1}), 0);
}

TEST_F(CampPlusTest, DownloadsWhenABundleIsMissingOrIncompleteAndOnForce) {
    // The first call downloads into the default model folder.
    const fs::path folder = CampPlusModels::download(false, {}, context_);
    EXPECT_EQ(folder, CampPlusModels::modelFolder());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));

    hub_.clearRequests();
    // With force off and the models present, no file is requested and the reuse is logged.
    CampPlusModels::download(false, {}, context_);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_TRUE(logged("CAM++ models already present at: " + folder.string()));

    // A download left half-done does not count as present.
    write(folder / "CamPlusPlus.mlmodelc" / "weights" / "weight.bin.partial", "half");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder));
    CampPlusModels::download(false, {}, context_);
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));

    // Removing the preprocessor bundle also makes the set count as missing.
    fs::remove_all(folder / "CamPlusPreprocessor.mlmodelc");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder));

    write(folder / "stray.txt", "left over");
    hub_.clearRequests();
    // A forced download clears the folder, so the stray file is gone, and fetches again.
    CampPlusModels::download(true, {}, context_);
    EXPECT_FALSE(fs::exists(folder / "stray.txt"));
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_TRUE(logged("Downloading CAM++ models from HuggingFace..."));
}

TEST_F(CampPlusTest, LoadingAnEmptyFolderNamesTheFirstMissingModel) {
    const fs::path empty = directory_.path() / "empty";
    fs::create_directories(empty);
    // Loading from an empty folder fails with processingFailed and names CamPlusPreprocessor as
    // the first model missing.
    const auto failure = [&] { CampPlusModels::load(empty); };
    EXPECT_EQ(testing::failureOf<ASRError>(failure, ASRError::Kind::processingFailed),
              "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
}

}  // namespace
}  // namespace tessaphone
