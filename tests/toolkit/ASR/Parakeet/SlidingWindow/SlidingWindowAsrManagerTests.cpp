// The manager's lifecycle and failure rules; the windows on real models are in the session's tests.

#include <gtest/gtest.h>

#include "tests/toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace tessaphone {
namespace {

// The empty subclass gives these tests their own suite name while reusing the hub fixture's setup.
class SlidingWindowAsrManagerTest : public testing::SlidingWindowHubTest {};

// The invalid manager's 12 + 2 + 2 = 16 s window is refused with invalidConfiguration before the
// missing models are noticed, so validation runs first. The valid manager without models then
// fails with notInitialized.
TEST_F(SlidingWindowAsrManagerTest, StartingNeedsAValidConfigurationFirstAndModels) {
    SlidingWindowAsrManager invalid(SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.8, std::nullopt, std::nullopt));
    try {
        invalid.startStreaming(AudioSource::system);
        ADD_FAILURE() << "started";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    try {
        manager.startStreaming(AudioSource::system);
        ADD_FAILURE() << "started";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    // source() still reports microphone after the refused start to system.
    EXPECT_EQ(manager.source(), AudioSource::microphone);
    // Never started, no audio: an empty transcript and no error.
    EXPECT_EQ(manager.finish(), "");
    // The log prints each length with one decimal place.
    EXPECT_TRUE(logged("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
}

// custom(2.0, 0.8) makes a 2 + 2 + 2 = 6 s window, and five seconds of audio are enough for at
// least two failed windows. finish then throws modelProcessingFailed, no chunk counts as processed
// and no update is published.
TEST_F(SlidingWindowAsrManagerTest, EveryWindowFailingMakesFinishThrowTheLastError) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::custom(2.0, 0.8));
    // Models without networks: the recognizer is installed but every window fails.
    try {
        // The load may throw for the empty model set; the test goes on regardless.
        manager.loadModels(AsrModels{});
    } catch (...) {
    }
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    feed(manager, std::vector<float>(16000 * 5, 0.01f));
    try {
        manager.finish();
        ADD_FAILURE() << "finished";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    }
    EXPECT_GE(manager.failedWindowCount(), 2);
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_FALSE(updates.tryNext());
    EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(logged("Model processing error (window failure #1): Model processing failed: "));
}

// Cancelling right after the start finishes the update stream, so next() returns empty instead of
// waiting. Audio fed afterwards is dropped, which leaves an empty transcript and zero chunks.
TEST_F(SlidingWindowAsrManagerTest, CancelStopsTheInputAndTheUpdates) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    manager.loadModels(AsrModels::load(AsrModels::download(std::nullopt), std::nullopt));
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::system);
    manager.cancel();
    EXPECT_FALSE(updates.next());  // finished
    feed(manager, testing::synthesizeTones(alphabet_, "the quick brown fox").samples);
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.processedChunks(), 0);

    // Reset clears and keeps the recognizer; cleanup releases it.
    manager.reset();
    EXPECT_TRUE(logged("SlidingWindowAsrManager reset for source: system"));
    manager.cleanup();
    EXPECT_THROW(manager.startStreaming(AudioSource::system), ASRError);
}

// A recording shorter than the window is decoded only by the flush in finish, which publishes
// exactly one update and leaves its text volatile.
TEST_F(SlidingWindowAsrManagerTest, ShortStreamIsDecodedByTheFlushAlone) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    manager.loadModels(std::nullopt, {});
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    const auto recording = testing::synthesizeTones(alphabet_, "seven wise owls");
    feed(manager, recording.samples);
    EXPECT_EQ(manager.finish(), "seven wise owls");
    const auto update = updates.tryNext();
    ASSERT_TRUE(update);
    // Under 10 s of audio: never confirmed.
    EXPECT_FALSE(update->isConfirmed);
    EXPECT_EQ(update->text, "seven wise owls");
    EXPECT_EQ(manager.volatileTranscript(), "seven wise owls");
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_FALSE(updates.tryNext());
}

// next() waits for the first window's update before the reset. Reset clears the transcripts and
// the chunk count but keeps the update stream, so the second recording's update arrives on it. Its
// token start times match the second recording's own offsets within 0.25 s, which shows the sample
// count restarted.
TEST_F(SlidingWindowAsrManagerTest, ResetKeepsTheUpdatesAndTheRecognizerAndStartsAgainAtSampleZero) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    manager.loadModels(std::nullopt, {});
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::system);
    // Exactly 13 s: the first window is cut by the last buffer.
    auto first = testing::synthesizeTones(alphabet_, sentence()).samples;
    first.resize(13 * 16000);
    feed(manager, first);
    const auto window = updates.next();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->text.empty());

    manager.reset();
    EXPECT_EQ(manager.volatileTranscript(), "");
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_EQ(manager.processedChunks(), 0);

    const auto second = testing::synthesizeTones(alphabet_, "seven wise owls");
    feed(manager, second.samples);
    EXPECT_EQ(manager.finish(), "seven wise owls");
    const auto again = updates.tryNext();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->tokenTimings.size(), second.events.size());
    for (size_t i = 0; i < second.events.size(); ++i)
        EXPECT_NEAR(again->tokenTimings[i].startTime, second.events[i].startSeconds, 0.25) << i;
}

// The spotter's tone set is written to its default cache directory, where loadDirect finds it. The
// recognizer's set uses the version 3 file names and blank id that loadLocal expects. The literals
// are split after the three-byte marker so that a following hex digit, such as the d of deploy, is
// not read into the escape.
TEST_F(SlidingWindowAsrManagerTest, VocabularyBoostingRewritesTheWindowAndTheTranscriptJoinsTheTexts) {
    // The recognizer hears the band of "kubernates"; the spotter knows the same band as "kubernetes".
    const auto heard = testing::ToneAlphabet::ofWords({"deploy", "kubernates", "now"});
    const testing::ToneAlphabet spotted({"\xE2\x96\x81" "deploy", "\xE2\x96\x81" "kubernetes", "\xE2\x96\x81" "now",
                                         "\xE2\x96\x81" "kuber", "nates"});
    const auto ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    testing::writeCtcToneModelSet(ctcFolder, spotted);
    const auto tdtFolder = directory_ / "tdt";
    testing::TdtToneModelSetOptions options;
    options.encoderFile = AsrModels::encoderFileName(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    options.jointFile = AsrModels::jointFileName(AsrModelVersion::v3);
    options.blankId = blankId(AsrModelVersion::v3);
    testing::writeTdtToneModelSet(tdtFolder, heard, options);

    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    manager.loadModels(AsrModels::loadLocal(tdtFolder, AsrModelVersion::v3));
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
    manager.configureVocabularyBoosting(vocabulary, CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m));
    EXPECT_TRUE(logged("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    feed(manager, testing::synthesizeTones(heard, "deploy kubernates now").samples);
    // The boosted window rewrites the misheard word to the term's spelling, and finish joins the
    // rewritten window texts.
    EXPECT_EQ(manager.finish(), "deploy Kubernetes now");

    const auto update = updates.tryNext();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "deploy Kubernetes now");
    EXPECT_EQ(update->ctcDetectedTerms, (std::vector<std::string>{"Kubernetes"}));
    EXPECT_EQ(update->ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
    ASSERT_TRUE(update->ctcReplacements);
    EXPECT_EQ(update->ctcReplacements->front().originalWord, "kubernates");
    // The timings keep what the recognizer heard.
    EXPECT_EQ(update->tokens(), (std::vector<std::string>{" deploy", " kubernates", " now"}));
    EXPECT_EQ(manager.volatileTranscript(), "deploy Kubernetes now");
}

}  // namespace
}  // namespace tessaphone
