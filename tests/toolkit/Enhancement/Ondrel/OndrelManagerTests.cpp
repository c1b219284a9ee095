/*
 * Tests OndrelManager over whole buffers, WAV files and a model hub. Buffers go in with an
 * optional reference and come back as the tone model's speech, the same length as the microphone.
 * Files are read at 16 kHz, and their reference is cut or filled to the microphone's length. A
 * manager built without a model reports itself unavailable and throws on use. One built from a hub
 * or a folder loads only the bundle its configuration names.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/toolkit/Enhancement/Ondrel/OndrelTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelError.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelManager.hpp"
#include "toolkit/Shared/AudioWAV.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::EchoSignals;
using testing::ProbedOndrel;

/// 16-bit files: equal within their quantisation.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    // ASSERT rather than EXPECT: on a size difference the function returns before the loop could
    // read past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-4) << "sample " << i;
}

// Serialises the samples as a 16 kHz WAV and writes the bytes unchanged to the path.
void writeWav(const fs::path& path, std::span<const float> samples) {
    const auto bytes = AudioWAV::data(samples, 16000.0, false);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(OndrelManagerTest, WholeBuffersKeepTheirLengthAndCarryNothing) {
    ProbedOndrel ondrel;
    const OndrelManager manager(OndrelConfig{}, ondrel.model);
    EXPECT_TRUE(manager.isAvailable());
    struct Case {
        size_t samples;
        int calls;
    };
    // The default chunk takes 4096 samples per call and the output lags by 256 samples, so n
    // samples cost ceil((n + 256) / 4096) calls. For example, 100 gives 1, 8192 gives 8448 / 4096
    // → 3, and an empty buffer makes no call at all.
    for (const auto& c : {Case{0, 0}, Case{100, 1}, Case{8192, 3}}) {
        SCOPED_TRACE(c.samples);
        const EchoSignals signals(c.samples);
        const int before = ondrel.probe->calls();
        EXPECT_EQ(manager.process(signals.mic, signals.reference), signals.speech);
        EXPECT_EQ(ondrel.probe->calls() - before, c.calls);
    }
    const EchoSignals signals(5000);
    // With the tone model the result is mic minus reference, so a missing reference behaves like
    // an all-zero one and hands the microphone back unchanged.
    EXPECT_EQ(manager.process(signals.mic), manager.process(signals.mic, std::vector<float>(5000, 0.0f)));
    EXPECT_EQ(manager.process(signals.mic), signals.mic);

    // A length mismatch is refused before the model runs: the error carries both counts and the
    // call counter stays where it was.
    const int before = ondrel.probe->calls();
    try {
        manager.process(std::vector<float>(16000), std::vector<float>(15999));
        ADD_FAILURE() << "accepted";
    } catch (const OndrelError& error) {
        EXPECT_EQ(error.kind(), OndrelError::Kind::lengthMismatch);
        EXPECT_EQ(error.mic(), 16000);
        EXPECT_EQ(error.reference(), 15999);
    }
    EXPECT_EQ(ondrel.probe->calls(), before);

    // An empty model pointer builds a manager that fails when used, not when constructed.
    const OndrelManager empty(OndrelConfig{}, std::shared_ptr<platform::ml::MLModel>());
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_THROW(empty.makeStream(), OndrelError);
    EXPECT_THROW(empty.process(signals.mic), OndrelError);
}

// The WAV reference is fitted to the 3000-sample microphone. The 4000-sample one is cut, dropping
// its 0.25 tail. The 1000-sample one is extended, so past sample 1000 the microphone passes
// through as it does with a silent reference.
TEST(OndrelManagerTest, FilesFitTheReferenceToTheMicrophone) {
    ProbedOndrel ondrel({.samplesPerCall = 256});
    const OndrelManager manager(OndrelConfig{OndrelVariant::v12, OndrelChunk::realtime16ms}, ondrel.model);
    const EchoSignals signals(3000);
    writeWav(ondrel.folder / "mic.wav", signals.mic);
    std::vector<float> longer = signals.reference;
    longer.resize(4000, 0.25f);
    writeWav(ondrel.folder / "long.wav", longer);
    writeWav(ondrel.folder / "short.wav", std::span(signals.reference).first(1000));

    expectNear(manager.process(ondrel.folder / "mic.wav", ondrel.folder / "long.wav"), signals.speech);
    auto expected = signals.mic;
    for (size_t i = 0; i < 1000; ++i)
        expected[i] = signals.speech[i];
    expectNear(manager.process(ondrel.folder / "mic.wav", ondrel.folder / "short.wav"), expected);
    // Without a reference file the microphone comes back as it was read.
    expectNear(manager.process(ondrel.folder / "mic.wav", std::nullopt), signals.mic);
}

// Stages a tone model set and registers it with the hub under the Ondrel repository path, so
// managers built with the context download from there into root().
class OndrelManagerHubTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        testing::writeOndrelToneModelSet(directory_ / "staging");
        hub_.addFolder(remotePath(Repo::ondrel), directory_ / "staging");
    }
    fs::path root() const { return directory_ / "Models"; }
};

// Only the 16 ms bundle of v1.3 lands in the model folder and the 256 ms one stays absent. That is
// why the default configuration later fails to load from that folder, with the missing bundle's
// path at the head of the detail.
TEST_F(OndrelManagerHubTest, LoadsTheConfigurationsBundleOnly) {
    const OndrelConfig config{OndrelVariant::v13, OndrelChunk::realtime16ms, platform::ml::MLComputeUnits::cpuOnly};
    const OndrelManager manager(config, {}, context_, root());
    const EchoSignals signals(1000);
    EXPECT_EQ(manager.process(signals.mic, signals.reference), signals.speech);
    const auto folder = root() / folderName(Repo::ondrel);
    EXPECT_TRUE(fs::exists(folder / "ondrel-v1.3-4.8M-16ms.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "ondrel-v1.3-4.8M-256ms.mlmodelc"));
    EXPECT_TRUE(logged("Ondrel v1.3/16ms loaded in "));
    auto stream = manager.makeStream();
    EXPECT_EQ(stream->samplesPerCall(), 256);

    // From the folder: the bundle of the configuration, or a clear failure.
    const OndrelManager local(config, folder);
    EXPECT_EQ(local.process(signals.mic, signals.reference), signals.speech);
    try {
        OndrelManager(OndrelConfig{}, folder);
        ADD_FAILURE() << "loaded a missing bundle";
    } catch (const OndrelError& error) {
        EXPECT_EQ(error.kind(), OndrelError::Kind::modelLoadingFailed);
        EXPECT_TRUE(error.detail().starts_with((folder / "ondrel-v1.3-4.8M-256ms.mlmodelc").string() + ": "))
            << error.what();
    }
}

}  // namespace
}  // namespace tessaphone
