// Live streams through the session on the version 3 tone models, downloaded from the fake hub and run
// by the interpreter: windows, seams, confirmation and the update stream on real audio.

#include <algorithm>
#include <thread>
#include <gtest/gtest.h>

#include "tests/toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace tessaphone {
namespace {

using testing::SlidingWindowHubTest;

// The empty subclass names the suite over the shared hub fixture.
class SlidingWindowAsrSessionTest : public SlidingWindowHubTest {};

// The 28 to 30 s bounds fix how many windows the default configuration forms, so exactly three
// updates arrive. createStream starts the stream itself, which is why a second startStreaming on
// the same source is refused.
TEST_F(SlidingWindowAsrSessionTest, AStreamGivesEachWordOnceWithOneUpdatePerWindow) {
    const auto recording = testing::synthesizeTones(alphabet_, sentence());
    ASSERT_GT(recording.durationSeconds(), 28.0);
    ASSERT_LE(recording.durationSeconds(), 30.0);

    SlidingWindowAsrSession session;
    const auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->source(), AudioSource::microphone);
    // One reader of the input: a second start is refused while the first runs.
    try {
        stream->startStreaming(AudioSource::microphone);
        ADD_FAILURE() << "second start accepted";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::streamAlreadyExists);
    }

    // A newer update stream takes over; dropping the older one does not silence it.
    auto older = stream->transcriptionUpdates();
    auto updates = stream->transcriptionUpdates();
    older.cancel();

    feed(*stream, recording.samples);
    // The joined transcript holds every spoken word exactly once, and the recording is long enough
    // for some text to be confirmed.
    EXPECT_EQ(stream->finish(), testing::spokenWords(recording));
    EXPECT_FALSE(stream->confirmedTranscript().empty());

    std::vector<SlidingWindowTranscriptionUpdate> received;
    while (auto update = updates.tryNext())
        received.push_back(*update);
    ASSERT_EQ(received.size(), 3u);  // two regular windows and the flush
    EXPECT_FALSE(older.tryNext());
    for (const auto& update : received) {
        ASSERT_EQ(update.tokens().size(), update.tokenTimings.size());
        // Without a vocabulary, the list of detected terms is present but empty and the list of
        // applied terms is absent.
        EXPECT_TRUE(update.ctcDetectedTerms && update.ctcDetectedTerms->empty());
        EXPECT_FALSE(update.ctcAppliedTerms);
        EXPECT_GT(update.confidence, 0.5f);
        // Timings count from the start of the stream: each lies on a burst of the recording.
        for (const auto& timing : update.tokenTimings) {
            // A timing passes when an event with the same token id starts within 0.25 s of it.
            // Times counted from a window's start instead of the stream's would fail after the
            // first window.
            const bool onABurst = std::any_of(recording.events.begin(), recording.events.end(), [&](const auto& event) {
                return event.tokenId == timing.tokenId && std::abs(event.startSeconds - timing.startTime) < 0.25;
            });
            EXPECT_TRUE(onABurst) << timing.token << " at " << timing.startTime;
        }
    }
    // A last timing past 25 s shows that the final update carries offsets near the end of the
    // stream.
    EXPECT_GT(received.back().tokenTimings.back().startTime, 25.0);

    // A second source reuses the loaded models; the first source keeps its stream.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()), stream);
    EXPECT_TRUE(logged("Stream already exists for source: microphone. Returning existing stream."));
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_NE(system, stream);
    const auto logs = messages();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Loading ASR models for session..."), 1);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // removeStream drops only the given source. cleanup then cancels the remaining stream, empties
    // the table and unloads the shared models.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.loadedModels());
    EXPECT_TRUE(logged("Cancelled stream for source: microphone"));
    EXPECT_TRUE(logged("SlidingWindowAsrSession cleanup complete"));
}

// The two jthreads join at the end of the block, so both calls finish before the checks. One load
// and one creation in the log show that the racing calls ran in turn and the second got the first
// one's stream.
TEST_F(SlidingWindowAsrSessionTest, TwoCreationsForOneSourceRunInTurnAndShareTheStream) {
    SlidingWindowAsrSession session;
    std::shared_ptr<SlidingWindowAsrManager> first, second;
    {
        std::jthread a([&] { first = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()); });
        std::jthread b([&] { second = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()); });
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    const auto logs = messages();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Loading ASR models for session..."), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Creating new stream for source: microphone"), 1);
    session.cleanup();
    // After cleanup the shared manager still answers finish, with an empty transcript.
    EXPECT_EQ(first->finish(), "");
}

// Removing a stream that was never created logs nothing; only construction and cleanup appear.
TEST_F(SlidingWindowAsrSessionTest, ACleanSessionLogsOnlyItsCleanup) {
    SlidingWindowAsrSession session;
    session.removeStream(AudioSource::microphone);
    session.cleanup();
    const auto logs = messages();
    EXPECT_EQ(logs, (std::vector<std::string>{"Created new SlidingWindowAsrSession", "Cleaning up SlidingWindowAsrSession...",
                                              "SlidingWindowAsrSession cleanup complete"}));
}

// Offline mode makes the model download fail, so createStream throws and leaves neither loaded
// models nor a stream behind.
TEST_F(SlidingWindowAsrSessionTest, AFailedDownloadLeavesNoModelsAndNoStream) {
    HFClient::setOfflineMode(true);
    SlidingWindowAsrSession session;
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_FALSE(session.loadedModels());
    EXPECT_TRUE(session.activeStreams().empty());
}

// The engine's model set is written under the subdirectory for its chunk size and published at its
// repository path, so creating the engine downloads it through the hub. The audio is appended as
// one buffer and processed before finish, which must return the sentence; cleanup then resets the
// engine.
TEST_F(SlidingWindowAsrSessionTest, ANemotronEngineLoadsItsChunkSizeFromTheHub) {
    const auto variant = StreamingModelVariant::nemotron560ms;
    const auto size = *nemotronChunkSize(variant);
    const auto published = directory_ / "nemotron";
    const auto nemotronAlphabet = testing::sentenceAlphabet();
    testing::writeNemotronToneModelSet(published / subdirectory(size), nemotronAlphabet,
                                       testing::NemotronToneModelSetOptions::forChunkMs(rawValue(size)));
    hub_.addFolder(remotePath(repo(variant)), published);

    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(variant, AudioSource::microphone);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_TRUE(logged("Creating Nemotron 0.6B (560ms) engine for source: microphone"));

    const std::string sentence = "the quick brown fox jumps over the lazy dog";
    const auto recording = testing::synthesizeTones(nemotronAlphabet, sentence);
    engine->appendAudio(*testing::makeFloatBuffer({recording.samples}, 16000));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->finish(), sentence);
    session.cleanup();
    EXPECT_TRUE(logged("Reset engine for source: microphone"));
}

// Engines load their own models, so the session's shared models stay unloaded. A second
// createEngine for the same source returns the first engine even for another variant, and a stream
// may exist beside it for that source. finish decodes the appended audio with no separate
// processing call, and cleanup resets the engine and removes it from the session.
TEST_F(SlidingWindowAsrSessionTest, AnEngineLoadsItsOwnModelsBesideAStream) {
    // The unified family's set, served from its own repository.
    const auto published = directory_ / "unified";
    const auto unifiedAlphabet = testing::sentenceAlphabet();
    testing::writeUnifiedToneModelSet(published, unifiedAlphabet);
    hub_.addFolder(remotePath(Repo::parakeetUnified), published);

    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(StreamingModelVariant::parakeetUnifiedOffline15s, AudioSource::system);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(logged("Creating Parakeet Unified 0.6B (offline 15s batch) engine for source: system"));
    EXPECT_FALSE(session.loadedModels());  // engines never use the shared models
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system), engine);
    EXPECT_TRUE(logged("Engine already exists for source: system. Returning existing engine."));

    // A stream for the same source may exist beside the engine.
    const auto stream = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(session.getStream(AudioSource::system), stream);
    EXPECT_EQ(session.getEngine(AudioSource::system), engine);

    const auto recording = testing::synthesizeTones(unifiedAlphabet, "seven wise owls watch the calm river");
    engine->appendAudio(*testing::makeFloatBuffer({recording.samples}, 16000));
    EXPECT_EQ(engine->finish(), "seven wise owls watch the calm river");

    session.removeEngine(AudioSource::microphone);  // none: nothing happens
    EXPECT_FALSE(logged("Removed engine for source: microphone"));
    session.cleanup();
    EXPECT_TRUE(logged("Reset engine for source: system"));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    EXPECT_EQ(engine->getPartialTranscript(), "");  // reset, not dropped unseen
}

}  // namespace
}  // namespace tessaphone
