// The dictation road end to end: a tone model set served by the fake hub over real HTTP is
// downloaded, loaded (and recovered when a file is corrupt), and a sentence longer than one window
// is transcribed through the front end, the interpreter, the decoder and the window merge.

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/WordTiming.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using enum UnifiedEncoderPrecision;

class UnifiedAsrManagerEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const auto published = directory_.path() / "published";
        testing::writeUnifiedToneModelSet(published, alphabet_);
        hub_.addFolder(remotePath(Repo::parakeetUnified), published);
        modelFolder_ = root_ / folderName(Repo::parakeetUnified);
    }

    std::size_t downloadsOf(const std::string& file) const {
        return hub_.requestCount(FakeModelHub::resolvePath(remotePath(Repo::parakeetUnified), "main", file));
    }

    using FakeModelHub = testing::FakeModelHub;
    testing::ToneAlphabet alphabet_ = testing::sentenceAlphabet();
    fs::path modelFolder_;
};

TEST_F(UnifiedAsrManagerEndToEndTest, DownloadsIntoTheRepositoryFolderAndTranscribesAcrossTheSeam) {
    const auto family = UnifiedModelFamily::parakeetEnglish();
    // A set lying directly in the models root is not the repository's folder: it is not used.
    testing::writeUnifiedToneModelSet(root_, alphabet_);
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    std::vector<double> progress;
    manager.loadModels(root_, std::nullopt,
                       [&](const DownloadProgress& report) { progress.push_back(report.fractionCompleted); });
    ASSERT_TRUE(manager.isLoaded());
    EXPECT_FALSE(progress.empty());

    // The files land once, in root/<repository folder>; the fp16 encoder is not part of the variant.
    for (const auto& file :
         {family.offlineEncoderFile(int8), family.decoderFile(), family.jointDecisionFile(),
          std::string("vocab.json"), std::string("metadata.json")})
        EXPECT_TRUE(fs::exists(modelFolder_ / file)) << file;
    EXPECT_FALSE(fs::exists(modelFolder_ / family.offlineEncoderFile(fp16)));
    EXPECT_FALSE(fs::exists(modelFolder_ / folderName(Repo::parakeetUnified)));
    EXPECT_EQ(downloadsOf(family.decoderFile() + "/model.mil"), 1u);

    const auto recording =
        testing::synthesizeTones(alphabet_, testing::longSentence(), testing::longSentenceTiming());
    ASSERT_GT(recording.durationSeconds(), 20.0);
    // Some words lie inside the overlap of the two windows (12.96 s to 14.96 s).
    int insideOverlap = 0;
    for (const auto& event : recording.events)
        insideOverlap += event.startSeconds > 12.96 && event.endSeconds < 14.96;
    ASSERT_GE(insideOverlap, 2);

    const auto result = manager.transcribeDetailed(recording.samples);
    EXPECT_EQ(result.text, testing::longSentence());
    ASSERT_TRUE(result.tokenTimings.has_value());
    testing::expectTimingsMatch(*result.tokenTimings, recording);
    const auto words = buildWordTimings(*result.tokenTimings);
    ASSERT_EQ(words.size(), recording.events.size());
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(" " + words[i].word, result.tokenTimings->at(i).token);
    EXPECT_GT(result.confidence, 0.9f);

    // A second manager finds the files in place: nothing is fetched again.
    hub_.clearRequests();
    UnifiedAsrManager again(std::nullopt, testing::unifiedConfig(), int8);
    again.loadModels(root_, std::nullopt, {});
    EXPECT_EQ(fileRequests().size(), 0u);
    EXPECT_EQ(again.transcribe(recording.samples), testing::longSentence());
}

TEST_F(UnifiedAsrManagerEndToEndTest, ACorruptFileIsPurgedAndFetchedAgain) {
    const auto family = UnifiedModelFamily::parakeetEnglish();
    {
        UnifiedAsrManager first(std::nullopt, testing::unifiedConfig(), fp16);
        first.loadModels(root_, std::nullopt, {});
    }
    const auto program = family.jointDecisionFile() + "/model.mil";
    testing::writeText(modelFolder_ / program, "program(1.3) { this is not a program");
    hub_.clearRequests();

    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), fp16);
    manager.loadModels(root_, std::nullopt, {});
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(downloadsOf(program), 1u);
    EXPECT_TRUE(logged("First load failed: "));
    const auto recording = testing::synthesizeTones(alphabet_, "seven wise owls");
    EXPECT_EQ(manager.transcribe(recording.samples), "seven wise owls");
}

TEST_F(UnifiedAsrManagerEndToEndTest, TheStreamingFaceCollectsAudioAndTranscribesOnFinish) {
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    StreamingAsrManager& streaming = manager;
    EXPECT_EQ(streaming.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    std::vector<std::string> partials;
    streaming.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

    const auto first = testing::synthesizeTones(alphabet_, "the calm river");
    // Before loading: finish fails and keeps the audio.
    streaming.appendAudio(*testing::makeFloatBuffer({first.samples}, 16000));
    try {
        streaming.finish();
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    EXPECT_EQ(streaming.getPartialTranscript(), "");
    EXPECT_TRUE(partials.empty());

    manager.loadModels(root_, std::nullopt, {});
    // Buffers arrive in pieces, one of them at 48 kHz in stereo; processing only collects.
    testing::ToneTiming timing;
    timing.sampleRate = 48000;
    timing.leadSeconds = 0.3;
    const auto second = testing::synthesizeTones(alphabet_, "under a pale moon", timing);
    const size_t half = second.samples.size() / 2;
    const std::vector<float> front(second.samples.begin(), second.samples.begin() + static_cast<long>(half));
    const std::vector<float> back(second.samples.begin() + static_cast<long>(half), second.samples.end());
    streaming.appendAudio(*testing::makeFloatBuffer({front, front}, 48000));
    streaming.processBufferedAudio();
    streaming.appendAudio(*testing::makeFloatBuffer({back, back}, 48000));
    EXPECT_EQ(streaming.finish(), "the calm river under a pale moon");
    EXPECT_EQ(partials, (std::vector<std::string>{"the calm river under a pale moon"}));

    // The transcript stays until the next finish; the buffer was emptied.
    streaming.appendAudio(*testing::makeFloatBuffer({first.samples}, 16000));
    EXPECT_EQ(streaming.getPartialTranscript(), "the calm river under a pale moon");
    EXPECT_EQ(streaming.finish(), "the calm river");

    // Reset forgets audio and transcript but keeps the callback; an empty finish gives "".
    streaming.appendAudio(*testing::makeFloatBuffer({first.samples}, 16000));
    streaming.reset();
    EXPECT_EQ(streaming.getPartialTranscript(), "");
    EXPECT_EQ(streaming.finish(), "");
    EXPECT_EQ(partials.back(), "");
    EXPECT_EQ(partials.size(), 3u);

    streaming.cleanup();
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_THROW(streaming.finish(), ASRError);
}

TEST_F(UnifiedAsrManagerEndToEndTest, ANonFiniteSampleIsSilenceNotALostWindow) {
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    manager.loadModels(root_, std::nullopt, {});
    const auto recording = testing::synthesizeTones(alphabet_, "seven wise owls");
    const auto& middle = recording.events[1];
    const auto inWord = static_cast<size_t>((middle.startSeconds + middle.endSeconds) / 2 * 16000);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        auto samples = recording.samples;
        samples[inWord] = bad;
        samples[100] = bad;  // in the silence before the first word
        const auto before = messages().size();
        EXPECT_EQ(manager.transcribe(samples), "seven wise owls");
        EXPECT_EQ(manager.transcribeDetailed(samples).text, "seven wise owls");
        const auto after = messages();
        EXPECT_EQ(std::count(after.begin() + static_cast<long>(before), after.end(),
                             "Replaced 2 non-finite audio samples with 0"),
                  2);
    }
}

TEST_F(UnifiedAsrManagerEndToEndTest, ABurstOfAbsurdSamplesCostsOnlyItsOwnStretch) {
    // 400 finite samples far beyond full scale before the first word: clipped to full scale where
    // the audio enters, so their power no longer overflows the window's features.
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    manager.loadModels(root_, std::nullopt, {});
    const auto recording = testing::synthesizeTones(alphabet_, "seven wise owls");
    const auto before = static_cast<size_t>(recording.events.front().startSeconds * 16000) - 1000;
    for (const float bad : {1e30f, -1e30f, std::numeric_limits<float>::max(), 1e6f}) {
        SCOPED_TRACE(bad);
        auto samples = recording.samples;
        std::fill_n(samples.begin() + static_cast<long>(before), 400, bad);
        const auto count = messages().size();
        EXPECT_EQ(manager.transcribe(samples), "seven wise owls");
        const auto after = messages();
        EXPECT_NE(std::find(after.begin() + static_cast<long>(count), after.end(),
                            "Clipped 400 audio samples beyond \u00B132768 to full scale"),
                  after.end());
    }
}

}  // namespace
}  // namespace tessaphone
