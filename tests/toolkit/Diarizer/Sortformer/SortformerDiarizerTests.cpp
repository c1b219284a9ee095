// The streaming Sortformer diarizer on the tone model, run by the interpreter: streaming in pieces of
// any size and rate, finalisation, the session's life cycle, the chunk geometry and the failures.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <stop_token>

#include "platform/log/LogSink.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/toolkit/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaphone {
namespace {

using sortformer_test::ToneBundles;
using testing::SortformerToneBurst;

/// Four speakers on 80 ms boundaries, one overlap (speakers 0 and 1 from 9.12 s to 9.6 s).
const std::vector<SortformerToneBurst> conversation = {{0, 0.96, 2.40}, {1, 2.88, 4.32}, {2, 4.80, 6.40},
                                                       {3, 6.88, 8.00}, {0, 8.48, 9.60}, {1, 9.12, 10.08}};
// This leaves about 1.9 s of silence after the last burst, which ends at 10.08 s.
constexpr double conversationSeconds = 12.0;

SortformerModels toneModels(const SortformerConfig& config = SortformerConfig::fastV2_1()) {
    return SortformerModels(config, sortformer_test::loadBundle(ToneBundles::shared().streaming()), 0);
}

// The same config goes to both the diarizer and the models, so their geometries match; the
// mismatch test below breaks this on purpose.
std::unique_ptr<SortformerDiarizer> makeDiarizer(
    const SortformerConfig& config = SortformerConfig::fastV2_1()) {
    auto diarizer = std::make_unique<SortformerDiarizer>(config);
    diarizer->initialize(toneModels(config));
    return diarizer;
}

/// Streams `audio` in pieces of the given sizes (cycled) and finalises.
void stream(SortformerDiarizer& diarizer, const std::vector<float>& audio, const std::vector<size_t>& pieces,
            std::optional<double> rate = std::nullopt) {
    // `pieces` must not be empty, because its index is taken modulo its size. The last piece is
    // cut to what remains. For empty audio only finalizeSession runs.
    size_t offset = 0;
    for (size_t i = 0; offset < audio.size(); ++i) {
        const size_t size = std::min(pieces[i % pieces.size()], audio.size() - offset);
        diarizer.process(std::span<const float>(audio).subspan(offset, size), rate);
        offset += size;
    }
    diarizer.finalizeSession();
}

TEST(SortformerDiarizerTest, StreamedToneConversationGivesTheBurstsExactlyWhateverThePieceSizes) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    for (const auto& pieces :
         std::vector<std::vector<size_t>>{{audio.size()}, {160}, {1000, 7, 16680, 333}}) {
        auto diarizer = makeDiarizer();
        stream(*diarizer, audio, pieces);
        SCOPED_TRACE(pieces.size());
        const auto timeline = diarizer->timeline();
        EXPECT_EQ(sortformer_test::gridSegments(*timeline), sortformer_test::gridSegments(conversation));
        EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);
        // Once finalised, every processed frame has reached the timeline as finalized.
        EXPECT_EQ(diarizer->numFramesProcessed(), timeline->numFinalizedFrames());
        // Slot k is speaker k: the timeline's speakers sit in the slots of the tones.
        EXPECT_EQ(timeline->speakers().size(), 4u);
    }
}

TEST(SortformerDiarizerTest, AudioAt48kHzIsResampledFirstAndDiarizesAlike) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds, 48000);
    auto diarizer = makeDiarizer();
    // At 48 kHz these are 1 s and 0.1 s pieces.
    stream(*diarizer, audio, {48000, 4800}, 48000.0);
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer->timeline()),
              sortformer_test::gridSegments(conversation));
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *diarizer->timeline()), 0.0);
}

TEST(SortformerDiarizerTest, AudioAt44kHzGivesTheSameSegmentsAndFramesAtEverySplit) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds, 44100);
    auto whole = makeDiarizer();
    stream(*whole, audio, {audio.size()}, 44100.0);
    // The single-call run's segments are the reference every split must reproduce.
    const auto expected = sortformer_test::gridSegments(*whole->timeline());
    EXPECT_EQ(expected, sortformer_test::gridSegments(conversation));

    for (const size_t piece : {1, 7, 100, 441, 4410}) {
        SCOPED_TRACE(piece);
        auto diarizer = makeDiarizer();
        // Pieces are added one by one and processed about every 100 ms.
        for (size_t offset = 0; offset < audio.size(); offset += piece) {
            diarizer->addAudio(std::span<const float>(audio).subspan(offset, std::min(piece, audio.size() - offset)),
                               44100.0);
            // Worked example: process runs every max(4410 / piece, 1) pieces. With 441-sample
            // pieces that is every 10 pieces, 4410 samples; with 7 it is every 630; with 4410 it
            // is every piece.
            if ((offset / piece) % std::max<size_t>(4410 / piece, 1) == 0) diarizer->process();
        }
        diarizer->finalizeSession();
        EXPECT_EQ(sortformer_test::gridSegments(*diarizer->timeline()), expected);
        EXPECT_EQ(diarizer->numFramesProcessed(), whole->numFramesProcessed());
    }
}

/// Log capture for the tests that read messages.
class SortformerLogTest : public ::testing::Test {
protected:
    bool logged(const std::string& fragment) const { return count(fragment) > 0; }
    // Counts entries that contain the fragment, so one message is counted once even if the
    // fragment repeats in it.
    size_t count(const std::string& fragment) const {
        size_t n = 0;
        for (const auto& entry : sink_.entries())
            n += entry.message.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST(SortformerDiarizerTest, AChunkThatFailsIsRunAgainByTheNextCallAndTheTimelineEqualsAnUnfailedRun) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    auto reference = makeDiarizer();
    stream(*reference, audio, {audio.size()});

    // The fifth chunk fails: the four before it reach the timeline before the error.
    SortformerDiarizer diarizer;
    diarizer.initialize(
        SortformerModels(SortformerConfig::fastV2_1(),
                         sortformer_test::loadFailingOnce(ToneBundles::shared().streaming(), 5), 0));
    EXPECT_THROW(diarizer.process(audio, std::nullopt), platform::ml::MLModelError);
    // Worked example: 4 chunks of 6 finalized frames each give 24.
    EXPECT_EQ(diarizer.numFramesProcessed(), 4 * 6);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 4 * 6);
    EXPECT_EQ(diarizer.state().fifoLength, 4 * 6);
    // A call without audio re-runs the buffered audio, starting from the failed chunk.
    diarizer.process();
    diarizer.finalizeSession();
    // The predictions are compared exactly, so the retry must leave no trace in the results.
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), reference->timeline()->finalizedPredictions());
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer.timeline()),
              sortformer_test::gridSegments(conversation));
    EXPECT_EQ(diarizer.numFramesProcessed(), reference->numFramesProcessed());
}

TEST(SortformerDiarizerTest, ChunkGeometryOfTheFastValues) {
    const auto config = SortformerConfig::fastV2();
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    struct Row {
        size_t samples;
        bool chunk;
    };
    // The first chunk needs 104 mel frames: 16,680 samples.
    for (const Row& row : {Row{16679, false}, Row{16680, true}}) {
        auto diarizer = makeDiarizer(config);
        const auto update = diarizer->process(std::span<const float>(audio).first(row.samples), std::nullopt);
        // 16,679 samples yield no update, while 16,680 yield exactly one chunk. The needed 104 mel
        // frames equal (6 core + 7 right) × 8.
        ASSERT_EQ(update.has_value(), row.chunk) << row.samples;
        if (!update) continue;
        EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
        // The 7 tentative frames are the chunk's right context.
        EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
        EXPECT_EQ(diarizer->state().fifoLength, 6);
    }

    // 10 s in one call: 19 chunks, one update of 114 finalized frames and the last chunk's 7 tentative.
    auto diarizer = makeDiarizer(config);
    const auto update = diarizer->process(std::span<const float>(audio).first(160000), std::nullopt);
    ASSERT_TRUE(update.has_value());
    // Worked example: 19 chunks × 6 frames = 114 finalized frames. Only the last chunk's 7 frames
    // remain tentative.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 114);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(diarizer->numFramesProcessed(), 114);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);

    // Finalisation: below one core plus its right context nothing is decided; from 16,368 samples on,
    // one chunk's 6 + 7 frames.
    for (const auto& [samples, frames] : std::vector<std::pair<size_t, int64_t>>{{16367, 0}, {16368, 13}}) {
        auto session = makeDiarizer(config);
        session->addAudio(std::span<const float>(audio).first(samples));
        // Below the 16,680 samples of a full first chunk, streaming yields nothing.
        EXPECT_FALSE(session->process().has_value());
        session->finalizeSession();
        EXPECT_EQ(session->numFramesProcessed(), frames) << samples;
        EXPECT_EQ(session->timeline()->numFinalizedFrames(), frames) << samples;
    }
}

TEST_F(SortformerLogTest, SessionLifeCycle) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    DiarizerTimelineConfig two = DiarizerTimelineConfig::sortformerDefault();
    two.numSpeakers = 2;
    SortformerDiarizer diarizer(SortformerConfig::fastV2_1(), two);
    // The requested 2 speakers are replaced by the model's 4.
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_FALSE(diarizer.isAvailable());
    // 12.5 frames per second is one frame every 80 ms.
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.5, 1e-5);
    EXPECT_EQ(*diarizer.targetSampleRate(), 16000);
    const auto failure = [&] { diarizer.process(std::span<const float>(audio).first(20000), std::nullopt); };
    EXPECT_EQ(testing::failureOf<SortformerError>(failure, SortformerError::Kind::notInitialized),
              "Sortformer diarizer not initialized. Call initialize() first.");
    // Finalising without a model fails as well.
    EXPECT_THROW(diarizer.finalizeSession(), SortformerError);

    diarizer.initialize(toneModels());
    EXPECT_TRUE(logged("Sortformer initialized with pre-loaded models"));
    EXPECT_FALSE(logged("Sortformer config mismatch"));
    stream(diarizer, audio, {audio.size()});
    const int64_t frames = diarizer.numFramesProcessed();
    // After finalisation audio is dropped with one warning, and a second finalisation does nothing.
    diarizer.addAudio(audio);
    // Audio is added three times after finalisation, through two addAudio calls and one process
    // call, yet only one warning is logged.
    diarizer.addAudio(audio, 16000.0);
    EXPECT_FALSE(diarizer.process(audio, std::nullopt).has_value());
    EXPECT_EQ(count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1u);
    // The second finalisation returns no update.
    EXPECT_FALSE(diarizer.finalizeSession().has_value());
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);

    // reset keeps the model and starts over; the same audio gives the same timeline.
    diarizer.reset();
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    stream(diarizer, audio, {4000});
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer.timeline()),
              sortformer_test::gridSegments(conversation));

    diarizer.cleanup();
    // cleanup removes the model, so processing fails again until initialize is called.
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_THROW(diarizer.process(), SortformerError);
    EXPECT_TRUE(logged("Sortformer resources cleaned up"));
}

TEST_F(SortformerLogTest, AModelOfOtherGeometryIsInstalledWithAnErrorLine) {
    SortformerDiarizer diarizer(SortformerConfig::efficientV2_1());
    // The diarizer expects chunkLen 25 while the tone model has 6. The model is still installed
    // and reports available.
    diarizer.initialize(toneModels(SortformerConfig::efficientV2_1()));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(
        logged("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
               "produces incorrect "
               "and much slower diarization. diarizer(chunkLen=25, leftCtx=1, rightCtx=7, fifoLen=40, "
               "spkcacheLen=188) vs "
               "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188). Construct "
               "SortformerDiarizer with the "
               "SortformerConfig matching the model variant."));
}

TEST(SortformerDiarizerTest, AModelReportingNoValidFramesFailsBeforeAnyStateChange) {
    testing::TemporaryDirectory folder;
    testing::SortformerToneModelOptions options;
    // With a chunk length of 0, the model reports no valid frames per chunk.
    options.fixedChunkLength = 0;
    testing::writeSortformerToneModel(folder / "zero.mlmodelc", options);
    SortformerDiarizer diarizer;
    diarizer.initialize(SortformerModels(SortformerConfig::fastV2_1(),
                                         sortformer_test::loadBundle(folder / "zero.mlmodelc"), 0));
    const auto audio = testing::synthesizeSortformerBursts(conversation, 3.0);
    try {
        diarizer.process(audio, std::nullopt);
        FAIL() << "a chunk without frames";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::insufficientChunkLength);
    }
    const auto state = diarizer.state();
    // No FIFO content and no processed frames: the failure came before any state was updated.
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds.has_value());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
}

TEST_F(SortformerLogTest, AudioBufferedWithoutAModelKeepsTheLastMinuteAndWarnsOnce) {
    SortformerDiarizer diarizer;
    const std::vector<float> silence(16000 * 10, 0.0f);
    // 8 × 10 s = 80 s of silence arrives with no model installed, more than the 60 s kept; only
    // one warning is expected.
    for (int i = 0; i < 8; ++i)
        diarizer.addAudio(silence);
    EXPECT_EQ(count("No Sortformer model is installed; keeping only the last 60 s of buffered audio"), 1u);
    diarizer.initialize(toneModels());
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    stream(diarizer, audio, {audio.size()});
    // The conversation streamed after initialize still diarizes to its own segments.
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer.timeline()),
              sortformer_test::gridSegments(conversation));
}

TEST(SortformerDiarizerTest, ACancelledTokenStopsBeforeTheNextChunk) {
    auto diarizer = makeDiarizer();
    std::stop_source source;
    diarizer->setCancellationToken(source.get_token());
    // The stop is requested before any audio is processed.
    source.request_stop();
    const auto audio = testing::synthesizeSortformerBursts(conversation, 3.0);
    EXPECT_THROW(diarizer->process(audio, std::nullopt), platform::concurrency::CancellationError);
    // The FIFO stays empty, so no chunk ran.
    EXPECT_EQ(diarizer->state().fifoLength, 0);
}

TEST(SortformerDiarizerTest, FortySecondsDriveFifoPopsAndCacheCompressionWithoutMovingASlot) {
    std::vector<SortformerToneBurst> bursts;
    for (int round = 0; round < 8; ++round) {
        for (size_t k = 0; k < 4; ++k) {
            // Worked example: each round puts the four speakers in turn, 0.96 s long and 1.2 s
            // apart, with rounds 4.96 s apart. Round 1, speaker 2 runs from 0.48 + 4.96 + 2.4 =
            // 7.84 s to 8.80 s.
            const double start = 0.48 + round * 4.96 + static_cast<double>(k) * 1.2;
            bursts.push_back({k, start, start + 0.96});
        }
    }
    const auto audio = testing::synthesizeSortformerBursts(bursts, 40.0);
    auto diarizer = makeDiarizer();
    stream(*diarizer, audio, {8000});
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer->timeline()), sortformer_test::gridSegments(bursts));
    EXPECT_DOUBLE_EQ(sortformer_test::der(bursts, *diarizer->timeline()), 0.0);

    // The cache was compressed: 188 rows, grouped by speaker in order, each group followed by silence rows.
    const auto state = diarizer->state();
    ASSERT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    std::vector<int> owners;
    int silent = 0;
    for (int64_t row = 0; row < 188; ++row) {
        // Each cache row spans 512 values. The loudest of its first 4 values names the row's owner
        // if it exceeds 0.5; otherwise the row counts as silent.
        const float* values = state.spkcache.data() + row * 512;
        const auto loudest = std::max_element(values, values + 4);
        if (*loudest > 0.5f) {
            owners.push_back(static_cast<int>(loudest - values));
        } else {
            ++silent;
        }
    }
    // Sorted owners mean rows are grouped by speaker in ascending order, and all four speakers
    // keep rows.
    EXPECT_TRUE(std::is_sorted(owners.begin(), owners.end()));
    EXPECT_EQ(std::set<int>(owners.begin(), owners.end()), (std::set<int>{0, 1, 2, 3}));
    EXPECT_GE(silent, 12);
    EXPECT_GT(state.silenceFrameCount, 0);
}

TEST(SortformerDiarizerTest, StreamingAndWholeRecordingGiveTheSamePredictions) {
    // The mel stream computes the frames of the whole-recording front end, so both paths agree.
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    auto streamed = makeDiarizer();
    stream(*streamed, audio, {999});
    auto whole = makeDiarizer();
    // The whole recording is processed in one call, while the other diarizer is fed 999-sample
    // pieces.
    whole->processComplete(audio, std::nullopt, std::nullopt, true, {});
    const auto a = streamed->timeline()->finalizedPredictions();
    const auto b = whole->timeline()->finalizedPredictions();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-4f) << i;
    EXPECT_EQ(streamed->numFramesProcessed(), whole->numFramesProcessed());
}

}  // namespace
}  // namespace tessaphone
