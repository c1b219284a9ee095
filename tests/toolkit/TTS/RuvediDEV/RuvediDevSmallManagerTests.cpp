// The small-pack manager against packs served by the fake hub, run by the real interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SmallPackCounterModels;

/// The repository with the 2m English pack and the Kestrom pack (counting models), a conditioning
/// voice "clara" and files the download must skip.
const fs::path& smallRepository() {
    // The directory and everything written into it are built once per process through
    // function-local statics, so every test fixture serves the same folder through the hub.
    static const testing::TemporaryDirectory directory;
    // The immediately invoked lambda runs the pack writing only on the first call, because a
    // function-local static is initialized once.
    static const bool written = [] {
        for (const auto model : {RuvediDevSmallModel::english2m, RuvediDevSmallModel::kestrom31m}) {
            const auto pack = directory.path() / repoSubdirectory(model);
            SmallPackCounterModels::writePack(pack, {});
            // Copying the "alba" constants file also gives each pack a "default" voice, so both
            // packs list alba, clara and default, and the Kestrom pack's default voice exists.
            fs::copy_file(pack / "constants_bin/alba.safetensors", pack / "constants_bin/default.safetensors",
                          fs::copy_options::overwrite_existing);
            // Three rows of 64 floats give the conditioning voice its [1, 3, 64] emb tensor, a
            // width that matches the dModel of 64 checked below.
            std::vector<float> rows(3 * 64, 1.0f);
            fs::create_directories(pack / "voices");
            fs::create_directories(pack / "flowlm_step.mlmodelc");
            platform::sys::writeFileAtomically(
                pack / "voices/clara.safetensors",
                testing::safetensorsFile({{"emb", "F32", {1, 3, 64}, testing::float32Bytes(rows)}}));
            // The sample.wav file and the flowlm_step.mlmodelc folder are there only so the test
            // can check that the download left them out of the cache.
            platform::sys::writeFileAtomically(pack / "sample.wav", "RIFF");
            platform::sys::writeFileAtomically(pack / "flowlm_step.mlmodelc/model.mil", "x");
        }
        return true;
    }();
    (void)written;
    return directory.path();
}

class RuvediDevSmallManagerTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Serving the shared repository under the repo's remote path lets initialize download from
        // the fake hub, and each test starts from its own empty cache.
        hub_.addFolder(remotePath(Repo::ruvediDev), smallRepository());
    }
    fs::path packFolder(RuvediDevSmallModel model) const {
        // This is where initialize is expected to put a pack: Models/pocket-tts under the cache
        // root, then the repo subdirectory of the model.
        return directory_.path() / "Models" / "pocket-tts" / repoSubdirectory(model);
    }
    std::shared_ptr<RuvediDevSmallManager> initialized(RuvediDevSmallModel model,
                                                       RuvediDevSmallMimiPrecision precision =
                                                           RuvediDevSmallMimiPrecision::fp16Fused) {
        auto manager = std::make_shared<RuvediDevSmallManager>(model, std::nullopt,
                                                               platform::ml::MLComputeUnits::cpuOnly, precision);
        // Initialize fills the per-test cache directory, and later calls on the manager need it to
        // have run.
        manager->initialize(directory_.path(), {}, context_);
        return manager;
    }
};

TEST_F(RuvediDevSmallManagerTest, BothPacksComeFromAnEmptyCache) {
    for (const auto model : {RuvediDevSmallModel::english2m, RuvediDevSmallModel::kestrom31m}) {
        auto manager = initialized(model);
        EXPECT_TRUE(manager->isInitialized());
        EXPECT_EQ(manager->arch()->dModel, 64);
        EXPECT_EQ(manager->availableVoices(), (std::vector<std::string>{"alba", "clara", "default"}));
        EXPECT_TRUE(fs::exists(packFolder(model) / "constants_bin/bos_emb.bin"));
        EXPECT_FALSE(fs::exists(packFolder(model) / "sample.wav"));
        EXPECT_FALSE(fs::exists(packFolder(model) / "flowlm_step.mlmodelc"));
        // For the counting-model pack, the expected length is 7 × 1920 = 13440 samples, which ties
        // the output to the final argument.
        const auto samples = manager->synthesizeSamples("hello", std::nullopt, std::nullopt, 7);
        EXPECT_EQ(samples.size(), 7u * 1920u);
    }
    // Present now: no request at all.
    hub_.clearRequests();
    RuvediDevSmallManager again(RuvediDevSmallModel::english2m, std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    again.initialize(directory_.path(), {}, context_);
    // A complete pack already on disk must make initialize send no request to the hub at all.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(RuvediDevSmallManagerTest, SamplesEqualASessionsFramesInBothModes) {
    auto fused = initialized(RuvediDevSmallModel::english2m);
    // The same text, voice, value and count under the fused fp16 and the fp32 Mimi precisions must
    // give identical samples with the counting models.
    auto separate = initialized(RuvediDevSmallModel::english2m, RuvediDevSmallMimiPrecision::fp32);
    const auto samples = fused->synthesizeSamples("hello. hello", "alba", 0.5f, 7);
    EXPECT_EQ(separate->synthesizeSamples("hello. hello", "alba", 0.5f, 7), samples);
    // The streaming path is enqueue, then finish, then draining frames until next() returns empty,
    // and the joined frames must equal the one-shot output.
    auto session = fused->makeSession("alba", 0.5f, 7);
    session->enqueue("hello. hello");
    session->finish();
    std::vector<float> joined;
    auto frames = session->frames();
    while (auto frame = frames.next()) joined.insert(joined.end(), frame->samples.begin(), frame->samples.end());
    EXPECT_EQ(joined, samples);
    EXPECT_FALSE(samples.empty());
}

TEST_F(RuvediDevSmallManagerTest, VoiceCacheAndErrors) {
    // The manager is constructed but never initialized, so defaultVoice still answers from the
    // model alone while the two calls below must throw.
    RuvediDevSmallManager manager(RuvediDevSmallModel::kestrom31m);
    EXPECT_EQ(manager.defaultVoice(), "default");
    EXPECT_EQ(RuvediDevSmallManager(RuvediDevSmallModel::english7m).defaultVoice(), "alba");
    for (const auto& call : std::vector<std::function<void()>>{[&] { manager.availableVoices(); },
                                                               [&] { manager.makeSession(); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const RuvediDEVError& error) {
            EXPECT_STREQ(error.what(), "Model RuvediDEV small model not initialized not found");
        }
    }
    auto loaded = initialized(RuvediDevSmallModel::english2m);
    // The first session with "clara" reads its conditioning file and caches it, and cancel ends
    // the session without generating audio.
    loaded->makeSession("clara")->cancel();
    // The conditioning voice was prefilled once; removing its file shows the second use reads nothing.
    fs::remove(packFolder(RuvediDevSmallModel::english2m) / "voices/clara.safetensors");
    EXPECT_NO_THROW(loaded->makeSession("clara")->cancel());
    // Two sessions with the same voice leave exactly one cache entry.
    EXPECT_EQ(loaded->cachedVoiceCount(), 1u);
    try {
        // An unknown voice throws the loader's error naming the relative voice file, and it must
        // not add a cache entry.
        loaded->makeSession("nobody");
        ADD_FAILURE() << "no error";
    } catch (const RuvediDevConstantsLoader::LoadError& error) {
        EXPECT_STREQ(error.what(), "voices/nobody.safetensors");
    }
    EXPECT_EQ(loaded->cachedVoiceCount(), 1u);
    // Loading the pack folder again empties the voice cache, so the next use of a voice would read
    // its file again.
    loaded->load(packFolder(RuvediDevSmallModel::english2m));
    EXPECT_EQ(loaded->cachedVoiceCount(), 0u);

    const auto output = directory_.path() / "out.wav";
    loaded->synthesizeToFile("hello", output, std::nullopt, std::nullopt, 7);
    const auto wav = read(output);
    // A WAV header alone is 44 bytes, so a larger file must also hold samples.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Written atomically: nothing but the file itself lands beside it.
    std::vector<std::string> names;
    // Listing the folder would reveal any temporary file that the write left beside the output.
    for (const auto& entry : fs::directory_iterator(directory_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Models", "out.wav"}));
}

TEST(RuvediDevSmallDownloaderTest, SkipPredicateAndRequiredFiles) {
    const struct {
        const char* path;
        bool skipped;
    } cases[] = {
        {"v3/english_2m_2026-10/pocket_state.mlmodelc/weights/weight.bin", false},
        {"v3/english_2m_2026-10/model.mlpackage/Manifest.json", true},
        {"v3/x/flowlm_step.mlmodelc/model.mil", true},
        {"v3/x/constants/a.bin", true},
        {"v3/x/.DS_Store", true},
        {"v3/x/sample.wav", true},
        {"v3/x/manifest.json", true},
        {"v3/x/constants_bin/a.bin", false},
        {"v3/x/voices/a.safetensors", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RuvediDevSmallDownloader::shouldSkipAsset(c.path), c.skipped) << c.path;
    const auto english = RuvediDevSmallDownloader::requiredFiles(RuvediDevSmallModel::english18m);
    ASSERT_EQ(english.size(), 9u);
    EXPECT_EQ(english.front(), "constants_bin/alba.safetensors");
    EXPECT_EQ(RuvediDevSmallDownloader::requiredFiles(RuvediDevSmallModel::kestrom31m).front(),
              "constants_bin/default.safetensors");
}

}  // namespace
}  // namespace tessaphone
