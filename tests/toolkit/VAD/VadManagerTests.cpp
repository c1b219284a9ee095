#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "tests/toolkit/VAD/VadTestSupport.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/VAD/VadError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::toneChunks;

// Captures the VadError thrown by work, for checks on its kind and text.
VadError vadErrorOf(const std::function<void()>& work) {
    return testing::errorOf(work, VadError::notInitialized());
}

TEST(VadManagerTest, ChunksArePaddedCutAndCarryTheirState) {
    testing::ToneVad vad;
    // 10000 samples make three chunks: 4096, 4096 and 1808 padded up to 4096.
    std::vector<float> samples(10000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 7) * 0.01f;
    const auto results = vad.manager->process(std::span<const float>(samples));
    ASSERT_EQ(results.size(), 3u);
    // The states count chunks; the last chunk is padded with its last sample.
    EXPECT_EQ(results[2].outputState.hiddenState, std::vector<float>(128, 3.0f));
    EXPECT_EQ(results[2].outputState.cellState, std::vector<float>(128, 3.0f));
    EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, samples.back()));
    // The context is the chunk's last 64 samples: indices 4032 to 4095 for the first chunk.
    EXPECT_EQ(results[0].outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));

    EXPECT_EQ(vad.manager->processAudioSamples(std::span(samples).first(4096)).size(), 1u);
    EXPECT_TRUE(vad.manager->processAudioSamples({}).empty());
    // A manager without a model returns nothing for empty input instead of failing.
    EXPECT_TRUE(VadManager(VadConfig{}, std::shared_ptr<platform::ml::MLModel>()).processAudioSamples({}).empty());

    // Only the first 4096 samples of a longer chunk count; no state means the initial one.
    const auto cut = vad.manager->processChunk(std::span(samples).first(5000));
    EXPECT_EQ(cut.outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    EXPECT_EQ(cut.probability, vad.manager->processChunk(std::span(samples).first(4096), VadState::initial()).probability);
    // After one chunk from the initial state, the hidden state reads 1.0, matching the chunk
    // count.
    EXPECT_EQ(cut.outputState.hiddenState[0], 1.0f);
}

TEST(VadManagerTest, ChunkByChunkEqualsTheWholeRecording) {
    testing::ToneVad vad;
    const auto audio = toneChunks({0.3f, 0.9f});
    const auto whole = vad.manager->processAudioSamples(audio);
    const auto first = vad.manager->processChunk(std::span(audio).first(4096));
    // Feeding the first chunk's output state into the second must reproduce the whole-recording
    // results exactly, both probabilities and state.
    const auto second = vad.manager->processChunk(std::span(audio).subspan(4096), first.outputState);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].probability, first.probability);
    EXPECT_EQ(whole[1].probability, second.probability);
    EXPECT_EQ(whole[1].outputState, second.outputState);
    EXPECT_NEAR(second.probability, 0.9f, 1e-5);
    EXPECT_TRUE(second.isVoiceActive);
    EXPECT_FALSE(first.isVoiceActive);
    EXPECT_GE(second.processingTime, 0.0);

    // A probability equal to the threshold is voice active.
    testing::ToneVad exact({}, VadConfig{first.probability, false, platform::ml::MLComputeUnits::cpuOnly});
    EXPECT_TRUE(exact.manager->processChunk(std::span(audio).first(4096)).isVoiceActive);
}

TEST(VadManagerTest, OutputsAreFoundByNameConvertedOrRefused) {
    const auto audio = toneChunks({0.5f});
    // A name that merely contains vad_output, in capitals, is found by the second pass; fp16 converts.
    testing::ToneVad renamed({.probabilityName = "VAD_OUTPUT_PROB"});
    EXPECT_NEAR(renamed.manager->processChunk(audio).probability, 0.5f, 1e-5);
    testing::ToneVad half({.outputType = "fp16"});
    const auto converted = half.manager->processChunk(audio);
    EXPECT_NEAR(converted.probability, 0.5f, 1e-3);
    // A float16 output still fills the 128-value hidden state, reading 1.0 after one chunk.
    EXPECT_EQ(converted.outputState.hiddenState, std::vector<float>(128, 1.0f));

    struct Case {
        testing::VadToneModelOptions options;
        const char* message;
    };
    // A missing probability output, a state output shorter than 128 values and an integer output
    // type are each refused; the doubled "Model processing failed" prefix is part of the expected
    // text.
    const Case cases[] = {
        {{.probabilityName = "speech"}, "Model processing failed: Model processing failed: No VAD output"},
        {{.stateOutputSize = 64},
         "Model processing failed: Model processing failed: new_hidden_state output has 64 values, expected at "
         "least 128"},
        {{.outputType = "int32"}, "expected floating-point values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::ToneVad broken(c.options);
        const auto state = VadManager::makeStreamState();
        // The state comparison that follows requires a failed streaming call to leave the caller's
        // state untouched.
        const auto error = vadErrorOf([&] { broken.manager->processStreamingChunk(audio, state, {}, false, 2); });
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        EXPECT_EQ(state, VadManager::makeStreamState());
    }

    VadManager empty(VadConfig{}, std::shared_ptr<platform::ml::MLModel>());
    // Without a model, the manager reports unavailable, and processing throws notInitialized.
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_EQ(vadErrorOf([&] { empty.processChunk(audio); }).kind(), VadError::Kind::notInitialized);
}

TEST(VadManagerTest, FilesAreReadAt16kHz) {
    testing::ToneVad vad;
    const auto audio = toneChunks({0.9f, 0.1f, 0.5f});
    // Three chunks written as a 16 kHz WAV must read back as three results with the same
    // probabilities within 1e-3.
    const auto bytes = AudioWAV::data(audio, 16000.0, false);
    std::ofstream(vad.folder / "speech.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto results = vad.manager->process(vad.folder / "speech.wav");
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_NEAR(results[i].probability, (std::vector<float>{0.9f, 0.1f, 0.5f})[i], 1e-3);
    // A missing file throws rather than giving an empty result.
    EXPECT_ANY_THROW(vad.manager->process(vad.folder / "missing.wav"));
}

/// The voice-activity repository served by the fake hub from the tone model.
class VadManagerHubTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const fs::path staging = directory_ / "staging" / ModelNames::VAD::sileroVadFile;
        testing::writeVadToneModel(staging);
        hub_.addFolder(remotePath(Repo::vad), directory_ / "staging");
    }
    fs::path base() const { return directory_ / "base"; }
    fs::path bundle() const { return base() / "Models" / folderName(Repo::vad) / ModelNames::VAD::sileroVadFile; }
};

TEST_F(VadManagerHubTest, DownloadsLoadsAndRecoversFromACorruptBundleOnce) {
    {
        // The first manager downloads and loads the model; it is scoped so that it is released
        // before the bundle is damaged.
        VadManager manager(VadConfig{}, base(), {}, context_);
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_NEAR(manager.processChunk(toneChunks({0.9f})).probability, 0.9f, 1e-5);
        EXPECT_TRUE(logged("VAD model loaded successfully"));
        EXPECT_TRUE(logged("VAD system initialized in "));
    }
    // Overwrites model.mil with text that does not parse, so the next load fails.
    std::ofstream(bundle() / "model.mil", std::ios::trunc) << "program(1.3) { broken";
    hub_.clearRequests();
    // This manager logs the failed first load, fetches the files again and ends up available.
    VadManager manager(VadConfig{}, base(), {}, context_);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(logged("First load failed: "));
    EXPECT_FALSE(fileRequests().empty());
}

TEST_F(VadManagerHubTest, OfflineModeKeepsTheCacheAndRethrows) {
    { VadManager manager(VadConfig{}, base(), {}, context_); }
    std::ofstream(bundle() / "model.mil", std::ios::trunc) << "program(1.3) { broken";
    HFClient::setOfflineMode(true);
    hub_.clearRequests();
    // In offline mode, a failed load throws; the damaged bundle stays on disk, and no request is
    // made.
    EXPECT_ANY_THROW(VadManager(VadConfig{}, base(), {}, context_));
    EXPECT_TRUE(fs::exists(bundle() / "model.mil"));
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. "));
}

}  // namespace
}  // namespace tessaphone
