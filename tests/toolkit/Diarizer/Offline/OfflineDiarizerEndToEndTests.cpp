// The offline diarizer's front half end to end: the designed tone model set is served by the fake hub
// as the diarizer repository's "offline" files, downloaded and loaded with recovery, and run by the
// interpreter over a recording of four known speakers: segmentation windows streamed into the
// embedding stage while segmentation runs, giving the hand-computed weights, embeddings and rho vectors.

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

// 589 frames span each 10 s window, about 17 ms per frame.
constexpr double frameSeconds = 10.0 / 589.0;
constexpr double totalSeconds = 60.0;
/// Frames this close to a turn's edge may go either way (ramp, analysis window, frame width).
constexpr double edgeMargin = 0.05;

/// Speakers 0 and 3 share slot 0 and are 21 s apart; 0/2, 3/1 and 3/2 overlap.
const std::vector<SpeakerBurst> turns = {{0, 1.0, 6.0},   {1, 6.5, 11.5},  {0, 12.0, 16.0}, {2, 15.0, 19.5},
                                         {1, 20.0, 26.0}, {2, 30.0, 36.0}, {3, 37.0, 42.0}, {1, 40.0, 44.5},
                                         {3, 46.0, 52.0}, {2, 50.0, 55.0}, {3, 56.0, 59.5}};

// Unsure frames sit near a turn edge and are skipped by exact checks.
enum class Activity { off, on, unsure };

/// Slot j's activity at time t by hand.
Activity slotActivity(size_t slot, double t) {
    // Close to the end of the recording a frame is unsure until it is past the end by the margin,
    // after which it is off.
    if (t >= totalSeconds - 0.02) return t >= totalSeconds + edgeMargin ? Activity::off : Activity::unsure;
    Activity activity = Activity::off;
    for (const auto& turn : turns) {
        // The slot is the speaker modulo 3, so speakers 0 and 3 share slot 0.
        if (turn.speaker % 3 != slot) continue;
        // A frame inside a turn by the margin is on at once, even if another turn of the slot has
        // an edge nearby.
        if (t >= turn.startSeconds + edgeMargin && t <= turn.endSeconds - edgeMargin) return Activity::on;
        // Near an edge the frame is unsure unless a later turn of the slot marks it on.
        if (t > turn.startSeconds - edgeMargin && t < turn.endSeconds + edgeMargin)
            activity = Activity::unsure;
    }
    return activity;
}

// Exact half-open turn bounds without margins, used to count overlap-free frames.
bool slotOn(size_t slot, double t) {
    if (t >= totalSeconds) return false;
    for (const auto& turn : turns)
        if (turn.speaker % 3 == slot && t >= turn.startSeconds && t < turn.endSeconds) return true;
    return false;
}

/// The speaker of a slot inside the window starting at `offset`.
size_t speakerOf(size_t slot, double offset) {
    // First turn of the slot that overlaps the window [offset, offset + 10).
    for (const auto& turn : turns)
        if (turn.speaker % 3 == slot && turn.endSeconds > offset && turn.startSeconds < offset + 10)
            return turn.speaker;
    // No turn of the slot falls in the window.
    return 99;
}

class OfflineDiarizerEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        testing::writeOfflineDiarizerToneModelSet(published_);
        // folder_ is where the downloaded diarizer files land under the local root.
        folder_ = root_ / folderName(Repo::diarizer);
    }

    // Kept out of SetUp so a test can change the published files first.
    void publish() { hub_.addFolder(remotePath(Repo::diarizer), published_); }

    OfflineDiarizerModels load(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt) {
        return OfflineDiarizerModels::load(root_, configuration, {}, context_);
    }

    fs::path published_;
    fs::path folder_;
};

TEST_F(OfflineDiarizerEndToEndTest, StreamsWindowsIntoTheEmbeddingStageAndYieldsTheHandComputedSpeakers) {
    publish();
    const auto models = load();
    // Default loading puts segmentation, embedding and PLDA on all compute units and fbank on CPU
    // only.
    EXPECT_TRUE(logged("computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));
    EXPECT_EQ(models.fbankModel->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    const auto psi = testing::offlinePldaPsi();
    ASSERT_EQ(models.pldaPsi.size(), 128u);
    // Each loaded psi value must equal the float it was written from, widened to double.
    for (size_t i = 0; i < psi.size(); ++i)
        EXPECT_EQ(models.pldaPsi[i], static_cast<double>(psi[i]));

    const auto config = OfflineDiarizerConfig::defaultConfig();
    const ArrayAudioSampleSource source(testing::synthesizeOfflineSpeakerTurns(turns, totalSeconds));
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
    OfflineEmbeddingExtractor::ChunkStream stream;
    std::vector<TimedEmbedding> embeddings;
    std::exception_ptr extractionError;
    // Extraction consumes the stream on a worker while segmentation produces chunks here; its
    // exception is kept and rethrown after join.
    std::thread worker([&] {
        try {
            embeddings = extractor.extractEmbeddings(source, stream);
        } catch (...) {
            extractionError = std::current_exception();
        }
    });
    std::vector<int64_t> handed;
    SegmentationOutput segmentation;
    try {
        segmentation = OfflineSegmentationProcessor().process(
            source, models.segmentationModel, config, [&](const SegmentationChunk& chunk) {
                handed.push_back(chunk.chunkIndex);
                // A terminated stream makes segmentation stop instead of decoding more windows.
                return stream.yield(chunk) == platform::concurrency::YieldResult::terminated
                           ? SegmentationChunkContinuation::stop
                           : SegmentationChunkContinuation::proceed;
            });
        // The stream is finished on success and on failure, carrying the exception in the second
        // case, so the worker's stream ends before join.
        stream.finish();
    } catch (...) {
        stream.finish(std::current_exception());
    }
    worker.join();
    if (extractionError) std::rethrow_exception(extractionError);

    // Windows of 10 s every 2 s: 30 of them, each handed over as it was decoded.
    ASSERT_EQ(segmentation.numChunks, 30);
    EXPECT_EQ(segmentation.numFrames, 589);
    EXPECT_EQ(segmentation.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(segmentation.frameDuration, frameSeconds);
    ASSERT_EQ(handed.size(), 30u);
    for (int64_t w = 0; w < 30; ++w) {
        EXPECT_EQ(handed[static_cast<size_t>(w)], w);
        EXPECT_DOUBLE_EQ(segmentation.chunkOffsets[static_cast<size_t>(w)], 2.0 * static_cast<double>(w));
    }

    // The weights by hand, frame by frame (frames at a turn's edge may go either way).
    int64_t checked = 0;
    for (size_t w = 0; w < 30; ++w) {
        for (size_t f = 0; f < 589; ++f) {
            // Time of the frame's centre: window offset plus (f + 0.5) frame widths.
            const double t = 2.0 * static_cast<double>(w) + (static_cast<double>(f) + 0.5) * frameSeconds;
            for (size_t slot = 0; slot < 3; ++slot) {
                const auto expected = slotActivity(slot, t);
                if (expected == Activity::unsure) continue;
                ++checked;
                // Weights are hard 0 or 1, compared exactly wherever the hand model is certain.
                ASSERT_EQ(segmentation.speakerWeights[w][f][slot], expected == Activity::on ? 1.0f : 0.0f)
                    << "window " << w << " frame " << f << " slot " << slot << " t=" << t;
            }
            float sum = 0;
            for (const auto value : segmentation.logProbs[w][f])
                sum += std::exp(value);
            // Each frame's log-probabilities must exponentiate to a distribution summing to 1.
            ASSERT_NEAR(sum, 1.0f, 1e-4f);
        }
    }
    // More than 90% of all frame and slot pairs must be decided, so the margins cannot empty the
    // check.
    EXPECT_GT(checked, 30 * 589 * 3 * 9 / 10);

    // One embedding per (window, slot) with at least 117.8 overlap-free frames: u_k of the slot's speaker.
    size_t next = 0;
    for (size_t w = 0; w < 30; ++w) {
        const double offset = 2.0 * static_cast<double>(w);
        for (size_t slot = 0; slot < 3; ++slot) {
            // Clean frames are those where only this slot speaks; first and last bound their
            // extent.
            int64_t clean = 0, first = -1, last = -1;
            for (int64_t f = 0; f < 589; ++f) {
                const double t = offset + (static_cast<double>(f) + 0.5) * frameSeconds;
                bool others = false;
                for (size_t other = 0; other < 3; ++other)
                    others = others || (other != slot && slotOn(other, t));
                if (slotOn(slot, t) && !others) {
                    ++clean;
                    if (first < 0) first = f;
                    last = f;
                }
            }
            const bool present = next < embeddings.size() &&
                                 embeddings[next].chunkIndex == static_cast<int64_t>(w) &&
                                 embeddings[next].speakerIndex == static_cast<int64_t>(slot);
            // Within six frames of the threshold either outcome is accepted, and a present record
            // is consumed so later ones stay aligned.
            if (std::abs(static_cast<double>(clean) - 117.8) <= 6) {
                if (present) ++next;  // on the threshold: either outcome
                continue;
            }
            // Away from the threshold an embedding exists exactly when there are more than 118
            // clean frames.
            ASSERT_EQ(present, clean > 118)
                << "window " << w << " slot " << slot << " clean frames " << clean;
            if (!present) continue;
            const auto& record = embeddings[next++];
            const auto u = testing::offlineSpeakerVector(speakerOf(slot, offset));
            ASSERT_EQ(record.embedding256.size(), 256u);
            for (size_t i = 0; i < 256; ++i)
                ASSERT_NEAR(record.embedding256[i], u[i], 2e-3f)
                    << "window " << w << " slot " << slot << " value " << i;
            const auto rho = testing::offlinePldaRho(u);
            ASSERT_EQ(record.rho128.size(), 128u);
            for (size_t i = 0; i < 128; ++i)
                ASSERT_NEAR(record.rho128[i], rho[i], 1e-3) << "window " << w << " slot " << slot;
            // The record's frame range must lie within four frames of the clean extent.
            EXPECT_NEAR(static_cast<double>(record.startFrame), static_cast<double>(first), 4);
            EXPECT_NEAR(static_cast<double>(record.endFrame), static_cast<double>(last), 4);
            EXPECT_DOUBLE_EQ(record.startTime,
                             offset + frameSeconds * static_cast<double>(record.startFrame));
            // The end time adds one frame, so it is the far edge of the last frame.
            EXPECT_DOUBLE_EQ(record.endTime,
                             offset + frameSeconds * static_cast<double>(record.endFrame + 1));
            EXPECT_EQ(record.frameWeights.size(), 589u);
        }
    }
    // Every produced embedding was matched; none is extra.
    EXPECT_EQ(next, embeddings.size());
    // More than one embedding per window on average.
    EXPECT_GT(embeddings.size(), 30u);
}

TEST_F(OfflineDiarizerEndToEndTest, ACorruptBundleIsPurgedAndFetchedAgain) {
    publish();
    platform::ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    load(cpuOnly);
    // The first load, on CPU only, fills the local folder so a file can then be damaged.
    EXPECT_TRUE(logged("computeUnits: segmentation/embedding/plda=.cpuOnly, fbank=.cpuOnly)"));
    // Overwrites the embedding model's program with text that cannot be parsed.
    write(folder_ / "Embedding.mlmodelc" / "model.mil", "program(1.3) { not a program");
    // Cleared so the request count reflects only the second load.
    hub_.clearRequests();
    const auto models = load();
    EXPECT_TRUE(logged("First load failed: "));
    // Recovery fetches the damaged file exactly once more.
    EXPECT_EQ(hub_.requestCount(testing::FakeModelHub::resolvePath(
                  remotePath(Repo::diarizer), revision(Repo::diarizer), "Embedding.mlmodelc/model.mil")),
              1u);
    EXPECT_EQ(models.pldaPsi.size(), 128u);
    // The reloaded embedding model is usable and exposes its embedding output.
    EXPECT_TRUE(models.embeddingModel->modelDescription().outputDescriptionsByName.contains("embedding"));
}

TEST_F(OfflineDiarizerEndToEndTest, AListingWithoutTheEmbeddingModelFailsAsModelNotLoaded) {
    // The embedding model is removed before publishing, so the hub's listing lacks it.
    fs::remove_all(published_ / "Embedding.mlmodelc");
    publish();
    const auto failure = [&] { load(); };
    using Kind = OfflineDiarizationError::Kind;
    // The failure must carry the modelNotLoaded kind and name the missing model.
    EXPECT_EQ(testing::failureOf<OfflineDiarizationError>(failure, Kind::modelNotLoaded),
              "Model not loaded: Embedding");
}

}  // namespace
}  // namespace tessaphone
