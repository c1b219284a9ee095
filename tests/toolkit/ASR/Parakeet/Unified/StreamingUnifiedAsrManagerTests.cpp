// The streaming unified recognizer: its window planning, and the whole live road on a tone model
// set (download from an empty cache through the fake hub, front end, interpreter, decoder).

#include <gtest/gtest.h>
#include <limits>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using enum UnifiedEncoderPrecision;
using Plan = UnifiedStreamingWindower::WindowPlan;

// Window planning ------------------------------------------------------------------------------------

struct PlanCall {
    int64_t totalSamples;
    bool isFinal;
    std::optional<Plan> expected;
};

TEST(UnifiedStreamingWindowerTests, PlansWindowsOfLeftChunkAndRightContext) {
    struct Case {
        const char* name;
        std::vector<PlanCall> calls;
    };
    const std::vector<Case> cases = {
        {"no audio", {{0, false, std::nullopt}, {0, true, std::nullopt}}},
        {"short stream: one final window without right context",
         {{20000, false, std::nullopt}, {20000, true, Plan{0, 20000, 0, 0}}, {20000, true, std::nullopt}}},
        {"exactly the first window, then a final one ending at the same sample",
         {{33280, false, Plan{0, 33280, 0, 13}},
          {33280, false, std::nullopt},
          {33280, true, Plan{0, 33280, 0, 0}}}},
        {"one chunk at a time, the seventh window slides",
         {{200000, false, Plan{0, 33280, 0, 13}},
          {200000, false, Plan{0, 49920, 0, 13}},
          {200000, false, Plan{0, 66560, 0, 13}},
          {200000, false, Plan{0, 83200, 0, 13}},
          {200000, false, Plan{0, 99840, 0, 13}},
          {200000, false, Plan{0, 116480, 0, 13}},
          {200000, false, Plan{10240, 133120, 8, 13}},
          {200000, false, Plan{26880, 149760, 21, 13}}}},
        {"a final end off the frame grid starts on the next frame at or after end - W",
         {{33280, false, Plan{0, 33280, 0, 13}},
          {130000, true, Plan{0, 49920, 0, 13}},
          {130000, true, Plan{0, 66560, 0, 13}},
          {130000, true, Plan{0, 83200, 0, 13}},
          {130000, true, Plan{0, 99840, 0, 13}},
          {130000, true, Plan{0, 116480, 0, 13}},
          {130000, true, Plan{7680, 130000, 6, 0}},
          {200000, true, std::nullopt}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        UnifiedStreamingWindower windower(testing::unifiedConfig());
        for (size_t i = 0; i < testCase.calls.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& call = testCase.calls[i];
            EXPECT_EQ(windower.nextWindow(call.totalSamples, call.isFinal), call.expected);
        }
    }
}

// The live road --------------------------------------------------------------------------------------

/// Words with long pauses, so that the partial transcript grows window by window.
constexpr const char* pausedSentence = "seven wise owls watch the calm river under a pale silver moon";

testing::ToneTiming pausedTiming() {
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.9;
    return timing;
}

class StreamingUnifiedAsrManagerTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const auto published = directory_.path() / "published";
        testing::writeUnifiedStreamingToneModelSet(published, alphabet_);
        hub_.addFolder(remotePath(Repo::parakeetUnified), published);
        modelFolder_ = root_ / folderName(Repo::parakeetUnified);
    }

    /// Streams the recording in pieces of `piece` samples, processing after each.
    static std::string stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& samples,
                              size_t piece) {
        for (size_t at = 0; at < samples.size(); at += piece) {
            const size_t end = std::min(samples.size(), at + piece);
            manager.appendSamples(std::span<const float>(samples).subspan(at, end - at));
            manager.processBufferedAudio();
        }
        return manager.finish();
    }

    testing::ToneAlphabet alphabet_ = testing::sentenceAlphabet();
    fs::path modelFolder_;
};

TEST_F(StreamingUnifiedAsrManagerTest, DownloadsTheStreamingEncoderAndTranscribesLiveAudio) {
    const auto family = UnifiedModelFamily::parakeetEnglish();
    StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);

    manager.loadModels(root_, std::nullopt, {});
    ASSERT_TRUE(manager.isLoaded());
    EXPECT_TRUE(fs::exists(modelFolder_ / family.streamingEncoderFile(int8, "70_13_13")));
    EXPECT_FALSE(fs::exists(modelFolder_ / family.streamingEncoderFile(fp16, "70_13_13")));
    EXPECT_FALSE(fs::exists(modelFolder_ / folderName(Repo::parakeetUnified)));

    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const auto recording = testing::synthesizeTones(alphabet_, pausedSentence, pausedTiming());
    ASSERT_GT(recording.durationSeconds(), 10.0);  // past the first window's left context

    // Audio arrives in 0.1 s buffers (through the converter); windows run as chunks complete.
    for (size_t at = 0; at < recording.samples.size(); at += 1600) {
        const size_t end = std::min(recording.samples.size(), at + 1600);
        manager.appendAudio(*testing::makeFloatBuffer(
            {std::vector<float>(recording.samples.begin() + static_cast<long>(at),
                                recording.samples.begin() + static_cast<long>(end))},
            16000));
        manager.processBufferedAudio();
    }
    const std::string beforeFinish = manager.getPartialTranscript();
    EXPECT_EQ(manager.finish(), pausedSentence);
    EXPECT_NE(beforeFinish, pausedSentence);  // the last word waits for its right context or the end

    // One callback per window that emitted, each a growing prefix ending in a new word.
    ASSERT_GE(partials.size(), 4u);
    for (size_t i = 0; i < partials.size(); ++i) {
        EXPECT_EQ(std::string(pausedSentence).rfind(partials[i], 0), 0u) << partials[i];
        if (i > 0) {
            EXPECT_GT(partials[i].size(), partials[i - 1].size());
        }
    }
    EXPECT_EQ(partials.back(), pausedSentence);

    // Timings from the start of the stream; both consumers take from one list.
    const auto timings = manager.consumeTokenTimings();
    testing::expectTimingsMatch(timings, recording);
    EXPECT_TRUE(manager.consumeWordTimings().empty());
    EXPECT_EQ(manager.accumulatedTokenIds().size(), recording.events.size());

    // Finished: more audio plans nothing and finish repeats the text.
    manager.appendSamples(recording.samples);
    manager.processBufferedAudio();
    EXPECT_EQ(manager.finish(), pausedSentence);

    // Reset: a new stream from time 0 with the same callback.
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.processedChunks(), 0);
    const auto short_ = testing::synthesizeTones(alphabet_, "a pale moon");
    EXPECT_EQ(stream(manager, short_.samples, short_.samples.size()), "a pale moon");
    testing::expectTimingsMatch(manager.consumeTokenTimings(), short_);
    const auto words = manager.consumeWordTimings();
    EXPECT_TRUE(words.empty());

    manager.cleanup();
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_THROW(manager.finish(), ASRError);
}

TEST_F(StreamingUnifiedAsrManagerTest, BufferBoundariesAtAnyOffsetGiveTheSameTranscript) {
    StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), fp16);
    manager.loadModels(root_, std::nullopt, {});
    const auto recording = testing::synthesizeTones(alphabet_, pausedSentence, pausedTiming());
    for (const size_t piece :
         {size_t{1}, size_t{777}, size_t{16640}, size_t{33281}, recording.samples.size()}) {
        SCOPED_TRACE(piece);
        manager.reset();
        EXPECT_EQ(stream(manager, recording.samples, piece), pausedSentence);
        const auto timings = manager.consumeTokenTimings();
        testing::expectTimingsMatch(timings, recording);
    }
}

TEST_F(StreamingUnifiedAsrManagerTest, FinishHearsEveryPendingSampleWithoutProcessingFirst) {
    // What a stream reports along the way: each partial with the token ids so far; then its text,
    // timings and window count.
    struct Heard {
        std::vector<std::string> partials;
        std::vector<std::vector<int64_t>> ids;
        std::string text;
        std::vector<TokenTiming> timings;
        int64_t windows = 0;

        bool operator==(const Heard&) const = default;
    };
    const auto listen = [](StreamingUnifiedAsrManager& manager, Heard& heard) {
        manager.setPartialTranscriptCallback([&manager, &heard](const std::string& text) {
            heard.partials.push_back(text);
            heard.ids.push_back(manager.accumulatedTokenIds());
        });
    };
    const auto finished = [](StreamingUnifiedAsrManager& manager, Heard& heard) {
        heard.text = manager.finish();
        heard.timings = manager.consumeTokenTimings();
        heard.windows = manager.processedChunks();
    };
    // 23 s: about twenty windows, all but the first few of which trim the audio behind them.
    const auto recording =
        testing::synthesizeTones(alphabet_, testing::longSentence(), testing::longSentenceTiming());
    StreamingUnifiedAsrManager reference(std::nullopt, testing::unifiedConfig(), int8);
    reference.loadModels(root_, std::nullopt, {});
    Heard streamed;
    listen(reference, streamed);
    for (size_t at = 0; at < recording.samples.size(); at += 16000) {
        reference.appendSamples(std::span<const float>(recording.samples)
                                    .subspan(at, std::min<size_t>(16000, recording.samples.size() - at)));
        reference.processBufferedAudio();
    }
    finished(reference, streamed);
    EXPECT_EQ(streamed.text, testing::longSentence());
    testing::expectTimingsMatch(streamed.timings, recording);
    ASSERT_GT(streamed.windows, 15);

    // Nothing processed before finish: it works through every pending window in one call, whether
    // the audio came whole or one sample at a time, and hears exactly what the stream heard.
    for (const size_t piece : {recording.samples.size(), size_t{1}}) {
        SCOPED_TRACE(piece);
        StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
        manager.loadModelsFrom(modelFolder_);
        Heard heard;
        listen(manager, heard);
        for (size_t at = 0; at < recording.samples.size(); at += piece)
            manager.appendSamples(std::span<const float>(recording.samples)
                                      .subspan(at, std::min(piece, recording.samples.size() - at)));
        finished(manager, heard);
        EXPECT_EQ(heard, streamed);
    }
}

TEST_F(StreamingUnifiedAsrManagerTest, AFailedWindowKeepsItsFramesForTheNextOne) {
    // A set whose joint network cannot run: every decode fails.
    const auto broken = directory_.path() / "broken";
    testing::writeUnifiedStreamingToneModelSet(broken, alphabet_);
    const auto joint = broken / UnifiedModelFamily::parakeetEnglish().jointDecisionFile();
    fs::remove_all(joint);
    testing::writeTrivialBundle(joint);
    const auto good = directory_.path() / "good";
    testing::writeUnifiedStreamingToneModelSet(good, alphabet_);

    testing::ToneTiming timing;
    timing.leadSeconds = 0.3;
    const auto recording = testing::synthesizeTones(alphabet_, "the fox jumps over", timing);
    ASSERT_LT(recording.events.front().startSeconds, 0.8);  // inside the first window's chunk

    StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    manager.loadModelsFrom(broken);
    manager.appendSamples(std::span<const float>(recording.samples).first(33280));
    EXPECT_ANY_THROW(manager.processBufferedAudio());
    EXPECT_EQ(manager.getPartialTranscript(), "");

    // The next window (with working models) decodes the failed window's frames as well.
    manager.loadModelsFrom(good);
    manager.appendSamples(std::span<const float>(recording.samples).subspan(33280));
    EXPECT_EQ(manager.finish(), "the fox jumps over");
}

TEST_F(StreamingUnifiedAsrManagerTest, ANonFiniteSampleIsSilenceNotALostWindow) {
    StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    manager.loadModels(root_, std::nullopt, {});
    const auto recording = testing::synthesizeTones(alphabet_, pausedSentence, pausedTiming());
    auto samples = recording.samples;
    const auto& word = recording.events[1];
    samples[static_cast<size_t>((word.startSeconds + word.endSeconds) / 2 * 16000)] =
        std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(stream(manager, samples, 1600), pausedSentence);
    EXPECT_TRUE(logged("Replaced 1 non-finite audio sample with 0"));
}

}  // namespace
}  // namespace tessaphone
