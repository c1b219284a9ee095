// The offline diarizer's span embedding, cluster stage, preparation stage and manager, run by the
// interpreter on the designed tone model set (loaded from a local folder; the hub is exercised by the
// end-to-end tests).

#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using testing::SpeakerBurst;
using Kind = OfflineDiarizationError::Kind;

/// A source that fails when asked for samples at or past `failFrom`.
struct FailingSource final : AudioSampleSource {
    // Wraps an in-memory source and fails a read only by its starting offset.
    FailingSource(std::vector<float> samples, int64_t failFrom) : inner(std::move(samples)), failFrom(failFrom) {}
    int64_t sampleCount() const override { return inner.sampleCount(); }
    void copySamples(std::span<float> destination, int64_t offset, int64_t count) const override {
        // Only `offset` is checked, so a read that starts before `failFrom` and runs past it still
        // succeeds.
        if (offset >= failFrom) throw std::runtime_error("unreadable sample block");
        inner.copySamples(destination, offset, count);
    }
    ArrayAudioSampleSource inner;
    int64_t failFrom;
};

// Requires the body to throw `OfflineDiarizationError` with exactly this kind and message. No
// throw is a test failure; any other exception type escapes and fails the test.
template <class Body>
void expectOfflineError(Body&& body, Kind kind, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
    // Runs once per suite: it writes the shared tone model set and a PLDA variant with
    // `pldaMinimumBatch` 32. The embedding-failure test uses that variant with embedding batches
    // of 1 and expects the run to fail.
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        testing::writeOfflineDiarizerToneModelSet(folder_->path());
        testing::OfflineDiarizerToneOptions refusing;
        refusing.pldaMinimumBatch = 32;
        testing::writeOfflinePldaRhoToneModel(folder_->path() / "RefusingPldaRho.mlmodelc", refusing);
    }
    // `folder_` is a raw pointer, so it must be deleted here and reset before the next suite
    // creates it again.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static std::shared_ptr<MLModel> model(const std::string& name) {
        return MLModel::load(folder_->path() / (name + ".mlmodelc"));
    }
    // The 0.25 is the compilation time the manager reports: it shows up as
    // `modelCompilationSeconds` and in the "Fallback download + compile completed in 0.25s" log
    // line.
    static OfflineDiarizerModels models(const std::string& plda = "PldaRho") {
        const auto psi = testing::offlinePldaPsi();
        return OfflineDiarizerModels{model("Segmentation"), model("FBank"), model("Embedding"), model(plda),
                                     std::vector<double>(psi.begin(), psi.end()), 0.25};
    }
    // Calls `initialize` directly with locally loaded models, skipping `prepareModels` and any
    // download.
    static std::unique_ptr<OfflineDiarizerManager> ready(OfflineDiarizerConfig config = {},
                                                         const std::string& plda = "PldaRho") {
        auto manager = std::make_unique<OfflineDiarizerManager>(std::move(config));
        manager->initialize(models(plda));
        return manager;
    }

    // Substring match over every captured log message, in any order.
    bool logged(const std::string& fragment) const {
        for (const auto& entry : sink_.entries())
            if (entry.message.find(fragment) != std::string::npos) return true;
        return false;
    }
    // Messages in the order they were logged, for tests that check a sequence.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& entry : sink_.entries())
            result.push_back(entry.message);
        return result;
    }

    // Created in `SetUpTestSuite`, shared by every test of the suite, and read through `model`.
    static testing::TemporaryDirectory* folder_;
    testing::RecordingLogSink sink_;
    // Declared after `sink_`, so the sink already exists when the scoped registration is
    // constructed.
    platform::log::ScopedLogSink scopedSink_{sink_};
};

testing::TemporaryDirectory* OfflineDiarizerManagerTest::folder_ = nullptr;

// Accumulates in double over the common prefix of the two vectors, then divides the dot product by
// the product of the norms.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        dot += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return dot / std::sqrt(aa * bb);
}

// MARK: Span embedding

TEST(OfflineSpanRangeTest, SamplesAndMessagesOfSpans) {
    // The start of -1 s is clamped to sample 0, and the end is 0.5 s × 16000 = 8000.
    EXPECT_EQ(OfflineEmbeddingExtractor::sampleRange(-1.0, 0.5, 16000, 32000), std::make_pair(int64_t{0}, int64_t{8000}));
    // The end of 5 s is clamped to the source's 32000 samples (2 s). The start is 1 s × 16000 =
    // 16000.
    EXPECT_EQ(OfflineEmbeddingExtractor::sampleRange(1.0, 5.0, 16000, 32000), std::make_pair(int64_t{16000}, int64_t{32000}));
    struct Case {
        double start, end;
        Kind kind;
        const char* message;
    };
    // In the third case the start equals the audio end (2.0 s) and is still rejected. In the last
    // case both ends land on sample 16000 (1.00001 × 16000 ≈ 16000.16). The span is valid but
    // empty, so the kind is `processingFailed`.
    const Case cases[] = {
        {12.0, 11.0, Kind::invalidSpan, "Invalid span: span [12.0s, 11.0s) ends before it starts"},
        {NAN, 1.0, Kind::invalidSpan, "Invalid span: span [nans, 1.0s) is not finite"},
        {2.0, 3.0, Kind::invalidSpan, "Invalid span: span [2.0s, 3.0s) starts after the audio ends (2.0s)"},
        {1.00001, 1.00002, Kind::processingFailed, "Processing failed: embedSpan: empty span [1.00001s, 1.00002s)"},
    };
    for (const auto& c : cases)
        expectOfflineError([&] { OfflineEmbeddingExtractor::sampleRange(c.start, c.end, 16000, 32000); }, c.kind,
                           c.message);
}

TEST(OfflineSpanRangeTest, PiecesTileTheRangeInNearlyEqualWindows) {
    // 400000 samples with a 160000 limit need ceil(2.5) = 3 pieces. 400000 / 3 = 133333.3, so the
    // cuts fall at 133333 and 266666 and the last piece takes the remainder.
    const auto pieces = OfflineEmbeddingExtractor::spanPieces({0, 400000}, 160000);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::make_pair(int64_t{0}, int64_t{133333}));
    EXPECT_EQ(pieces[1], std::make_pair(int64_t{133333}, int64_t{266666}));
    EXPECT_EQ(pieces[2], std::make_pair(int64_t{266666}, int64_t{400000}));
    // 8000 samples fit in one piece.
    EXPECT_EQ(OfflineEmbeddingExtractor::spanPieces({100, 8100}, 160000).size(), 1u);
    EXPECT_TRUE(OfflineEmbeddingExtractor::spanPieces({5, 5}, 160000).empty());
    // An empty range or a zero piece size yields no pieces rather than an error.
    EXPECT_TRUE(OfflineEmbeddingExtractor::spanPieces({0, 10}, 0).empty());
}

TEST_F(OfflineDiarizerManagerTest, SpansAreLoopedEmbeddedAndAveraged) {
    // A speaks [0, 30), B [30, 35).
    const ArrayAudioSampleSource source(testing::synthesizeOfflineSpeakerTurns({{0, 0, 30}, {1, 30, 35}}, 35));
    auto manager = ready();
    // No spans gives no embeddings.
    EXPECT_TRUE(manager->embedSpans(source, {}).empty());
    // Results follow span order: a 25 s span of A, then a 0.5 s span of B.
    const auto embeddings = manager->embedSpans(source, {{1.0, 26.0}, {30.2, 30.7}});
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_GT(cosine(embeddings[0], testing::offlineSpeakerVector(0)), 0.99);
    EXPECT_GT(cosine(embeddings[1], testing::offlineSpeakerVector(1)), 0.99);

    // The extractor is built directly with the default config and gives the same result as the
    // manager path for the first span.
    const OfflineEmbeddingExtractor extractor(model("FBank"), model("Embedding"), std::nullopt, {});
    const auto first = extractor.embedSpan(source, 1.0, 26.0);
    EXPECT_GT(cosine(first, testing::offlineSpeakerVector(0)), 0.99);
    // One bad span fails the whole call, even though the first span is valid.
    expectOfflineError([&] { manager->embedSpans(source, {{1.0, 2.0}, {12.0, 11.0}}); }, Kind::invalidSpan,
                       "Invalid span: span [12.0s, 11.0s) ends before it starts");
    // A zero window length is rejected as a configuration error when a span is embedded.
    OfflineDiarizerConfig zeroWindow;
    zeroWindow.segmentation.windowDurationSeconds = 0;
    const OfflineEmbeddingExtractor broken(model("FBank"), model("Embedding"), std::nullopt, zeroWindow);
    expectOfflineError([&] { broken.embedSpan(source, 1.0, 2.0); }, Kind::invalidConfiguration,
                       "Invalid configuration: segmentation.windowDurationSeconds must be positive to embed spans");
}

// MARK: Cluster stage

/// Five 10 s windows; window i has one local speaker (the slot of speakers[i]) active throughout.
PreparedDiarization preparedWindows(const std::vector<size_t>& speakers) {
    // Builds a `PreparedDiarization` by hand so the cluster stage runs without segmentation. Each
    // window is 10 s long: 100 frames of 0.1 s over 3 local slots, with the speaker's slot at
    // weight 1 in every frame. Its single embedding comes from that speaker's designed vector.
    std::vector<SpeakerBurst> turns;
    PreparedDiarization prepared;
    auto& segmentation = prepared.segmentation;
    segmentation.numChunks = static_cast<int64_t>(speakers.size());
    segmentation.numFrames = 100;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = 0.1;
    for (size_t i = 0; i < speakers.size(); ++i) {
        // Slot is speaker mod 3, so speakers 0 and 3 would share a local slot.
        const size_t slot = speakers[i] % 3;
        const double offset = 10.0 * static_cast<double>(i);
        turns.push_back({speakers[i], offset, offset + 10});
        segmentation.chunkOffsets.push_back(offset);
        std::vector<std::vector<float>> weights(100, std::vector<float>(3, 0.0f));
        for (auto& row : weights)
            row[slot] = 1.0f;
        segmentation.speakerWeights.push_back(weights);
        TimedEmbedding embedding;
        embedding.chunkIndex = static_cast<int64_t>(i);
        embedding.speakerIndex = static_cast<int64_t>(slot);
        embedding.endFrame = 99;
        embedding.startTime = offset;
        embedding.endTime = offset + 10;
        embedding.embedding256 = testing::offlineSpeakerVector(speakers[i]);
        embedding.rho128 = testing::offlinePldaRho(embedding.embedding256);
        prepared.timedEmbeddings.push_back(embedding);
    }
    prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(
        testing::synthesizeOfflineSpeakerTurns(turns, 10.0 * static_cast<double>(speakers.size())));
    prepared.segmentationSeconds = 0.2;
    prepared.embeddingExtractionSeconds = 0.3;
    // The wall time is less than 0.2 + 0.3 because the two stage times overlap.
    prepared.prepareWallSeconds = 0.1;  // the workers overlap
    return prepared;
}

// Rounds boundaries to 0.1 s, so comparisons ignore frame-level jitter.
std::vector<std::tuple<std::string, float, float>> spans(const DiarizationResult& result) {
    std::vector<std::tuple<std::string, float, float>> list;
    for (const auto& segment : result.segments)
        list.emplace_back(segment.speakerId, std::round(segment.startTimeSeconds * 10) / 10,
                          std::round(segment.endTimeSeconds * 10) / 10);
    return list;
}

// The layout expected for windows {0, 0, 1, 2, 2}: two 10 s windows of speaker 0, one of speaker
// 1, two of speaker 2.
const std::vector<std::tuple<std::string, float, float>> threeSpeakers = {
    {"S1", 0.0f, 20.0f}, {"S2", 20.0f, 30.0f}, {"S3", 30.0f, 50.0f}};

TEST_F(OfflineDiarizerManagerTest, ClustersPreparedWindowsIntoSpeakersWithTimings) {
    auto manager = ready();
    const auto result = manager->cluster(preparedWindows({0, 0, 1, 2, 2}));
    EXPECT_EQ(spans(result), threeSpeakers);
    EXPECT_TRUE(logged("Clustering will use 5/5 embeddings (NaN filtered)"));
    ASSERT_TRUE(result.speakerDatabase.has_value());
    // The database entry for S2 is close to speaker 1's vector.
    EXPECT_GT(cosine(result.speakerDatabase->at("S2"), testing::offlineSpeakerVector(1)), 0.99);
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    ASSERT_TRUE(result.timings.has_value());
    const auto& timings = *result.timings;
    EXPECT_EQ(timings.modelCompilationSeconds, 0.25);
    EXPECT_GE(timings.speakerClusteringSeconds, 0.0);
    // `postProcessingSeconds` is clamped at zero when the wall-clock remainder comes out negative.
    EXPECT_EQ(timings.postProcessingSeconds, 0.0);  // 0.1 + stage − 0.5 − clustering < 0
    // 0.5 is segmentation 0.2 plus extraction 0.3.
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 0.5 + timings.speakerClusteringSeconds);

    auto empty = preparedWindows({0});
    empty.timedEmbeddings.clear();
    // With no embeddings at all, the error kind is `noSpeechDetected`.
    expectOfflineError([&] { manager->cluster(empty); }, Kind::noSpeechDetected, "No speech detected in audio");
    const OfflineDiarizerManager fresh;
    // The same empty input on an uninitialized manager reports `modelNotLoaded`, so the model
    // check comes before the speech check.
    expectOfflineError([&] { fresh.cluster(empty); }, Kind::modelNotLoaded, "Model not loaded: offline-diarizer");
}

TEST_F(OfflineDiarizerManagerTest, ANotANumberInOneRhoVectorDoesNotMergeTheSpeakers) {
    auto manager = ready();
    auto prepared = preparedWindows({0, 0, 1, 2, 2});
    // Only window 1's embedding is dropped (4/5 used), yet the spans are unchanged.
    prepared.timedEmbeddings[1].rho128[7] = NAN;
    EXPECT_EQ(spans(manager->cluster(prepared)), threeSpeakers);
    EXPECT_TRUE(logged("Clustering will use 4/5 embeddings (NaN filtered)"));

    // Once every rho vector has a NaN, nothing is left to cluster, and that is reported as
    // `processingFailed`.
    for (auto& embedding : prepared.timedEmbeddings)
        embedding.rho128[0] = NAN;
    expectOfflineError([&] { manager->cluster(prepared); }, Kind::processingFailed,
                       "Processing failed: no finite embeddings to cluster");
}

TEST_F(OfflineDiarizerManagerTest, ANonFiniteEmbeddingBelongsToNoSpeaker) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    config.zeroVoteReembed.enabled = true;
    auto manager = ready(config);
    auto prepared = preparedWindows({0, 0, 1, 2, 2});
    // Window 3's embedding is excluded from clustering. With zero-vote re-embedding enabled, its
    // frames are recovered from the audio.
    prepared.timedEmbeddings[3].embedding256[5] = NAN;
    prepared.timedEmbeddings[3].rho128[5] = NAN;
    const auto result = manager->cluster(prepared);
    // Window 3's frames are unclaimed speech: re-embedded from the audio, they go to C again.
    EXPECT_EQ(spans(result), threeSpeakers);
    EXPECT_TRUE(logged("Zero-vote re-embed [30.00s–40.00s]: assigned S3"));
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    // Four exposed embeddings: the non-finite one from chunk 3 is left out, not given a speaker.
    ASSERT_EQ(result.chunkEmbeddings->size(), 4u);
    for (const auto& embedding : *result.chunkEmbeddings) {
        EXPECT_NE(embedding.chunkIndex, 3);
        EXPECT_EQ(embedding.speakerId, embedding.chunkIndex < 2 ? "S1" : embedding.chunkIndex == 2 ? "S2" : "S3");
    }
}

TEST_F(OfflineDiarizerManagerTest, ConstrainedAssignmentKeepsTheSpeakersOfOneWindowApart) {
    for (const bool constrained : {true, false}) {
        OfflineDiarizerConfig config;
        config.exposeChunkEmbeddings = true;
        config.clustering.constrainedAssignment = constrained;
        auto manager = ready(config);
        // Windows alternate A, B, A, B, A.
        auto prepared = preparedWindows({0, 1, 0, 1, 0});
        // A second local speaker in window 4, also closest to A.
        TimedEmbedding extra = prepared.timedEmbeddings[4];
        extra.speakerIndex = 1;
        for (size_t i = 0; i < 256; ++i)
            extra.embedding256[i] = 0.9f * testing::offlineSpeakerVector(0)[i] + 0.3f * testing::offlineSpeakerVector(1)[i];
        extra.rho128 = testing::offlinePldaRho(extra.embedding256);
        prepared.timedEmbeddings.push_back(extra);
        const auto result = manager->cluster(prepared);
        ASSERT_TRUE(result.chunkEmbeddings.has_value());
        ASSERT_EQ(result.chunkEmbeddings->size(), 6u);
        // The indices assume exposed embeddings keep the order of `timedEmbeddings`; index 5 is
        // the extra entry.
        EXPECT_EQ((*result.chunkEmbeddings)[3].speakerId, "S2");
        EXPECT_EQ((*result.chunkEmbeddings)[4].speakerId, "S1");
        // With the constraint, the extra entry cannot join S1, which already holds window 4's
        // other speaker, so it goes to S2. Without the constraint it follows its nearest cluster,
        // S1.
        EXPECT_EQ((*result.chunkEmbeddings)[5].speakerId, constrained ? "S2" : "S1") << constrained;
    }
}

TEST_F(OfflineDiarizerManagerTest, AnExportThatCannotBeWrittenFailsTheRun) {
    testing::TemporaryDirectory files;
    // A regular file is placed where the export's parent folder would have to be.
    std::ofstream(files.path() / "plain-file") << "not a folder";
    OfflineDiarizerConfig config;
    config.exportSettings.embeddingsPath = (files.path() / "plain-file" / "embeddings.json").string();
    auto manager = ready(config);
    // The export cannot be created under a file, and that error fails `cluster` itself.
    EXPECT_ANY_THROW(manager->cluster(preparedWindows({0, 1})));

    config.exportSettings.embeddingsPath = (files.path() / "embeddings.json").string();
    // A writable path gives a successful run that leaves the file behind.
    ready(config)->cluster(preparedWindows({0, 1}));
    EXPECT_TRUE(fs::exists(files.path() / "embeddings.json"));
}

// MARK: Preparation stage

TEST_F(OfflineDiarizerManagerTest, ProgressCountsWindowsOfTheSource) {
    auto manager = ready();
    const auto audio = testing::synthesizeOfflineSpeakerTurns({{0, 0.5, 59.5}}, 60);
    // 32000 samples (2 s) make 1 window. One extra sample makes a second window. The full 60 s
    // gives 30.
    for (const auto& [samples, total] : {std::pair<size_t, int64_t>{32000, 1}, {32001, 2}, {audio.size(), 30}}) {
        std::vector<std::pair<int64_t, int64_t>> progress;
        const auto prepared = manager->prepare(std::vector<float>(audio.begin(), audio.begin() + long(samples)),
                                               [&](int64_t done, int64_t all) { progress.emplace_back(done, all); });
        ASSERT_EQ(progress.size(), static_cast<size_t>(total)) << samples;
        for (size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], std::make_pair(static_cast<int64_t>(i + 1), total));
        EXPECT_EQ(prepared.segmentation.numChunks, total);
        EXPECT_GE(prepared.prepareWallSeconds, 0.0);
    }
    EXPECT_TRUE(logged("Embedding extraction produced "));
}

TEST_F(OfflineDiarizerManagerTest, ASegmentationFailureEndsTheRunWithItsError) {
    OfflineDiarizerConfig config;
    // A batch size of 1 makes the failing read hit one window at a time.
    config.segmentation.batchSize = 1;
    auto manager = ready(config);
    // Reads from sample 64000 (4 s) fail, so the window starting at 4 s, the third one, cannot be
    // read.
    auto source = std::make_shared<FailingSource>(testing::synthesizeOfflineSpeakerTurns({{0, 0.5, 29.5}}, 30), 64000);
    int64_t handed = 0;
    try {
        manager->prepare(source, 0, [&](int64_t, int64_t) { ++handed; });
        FAIL() << "prepared despite the failing window";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unreadable sample block");
    }
    EXPECT_LE(handed, 2);  // windows 1 and 2 at most; the reader may look ahead
}

TEST_F(OfflineDiarizerManagerTest, AnEmbeddingFailureStopsTheHandOverAndEndsTheRun) {
    OfflineDiarizerConfig config;
    config.segmentation.batchSize = 1;
    config.embedding.batchSize = 1;
    auto manager = ready(config, "RefusingPldaRho");
    // Atomic because the callback is called from the preparation workers.
    std::atomic<int64_t> handed = 0;
    const auto audio = testing::synthesizeOfflineSpeakerTurns({{0, 0.5, 59.5}}, 60);
    try {
        manager->prepare(audio, [&](int64_t, int64_t) {
            ++handed;
            // The 15 ms delay per window slows hand-over, so the PLDA refusal arrives long before
            // all 30 windows are handed on.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        });
        FAIL() << "prepared despite the refusing PLDA model";
    } catch (const platform::concurrency::CancellationError&) {
        // If this handler is reached, the worker's cancellation error was thrown instead of the
        // embedding error.
        FAIL() << "the cancellation of the segmentation worker hid the embedding error";
    } catch (const std::exception&) {
        // The PLDA model's refusal.
    }
    EXPECT_LT(handed.load(), 30);
}

// MARK: Manager

class OfflineDiarizerManagerLoadingTest : public OfflineDiarizerManagerTest {
protected:
    void SetUp() override {
        // The injected loader counts calls and records whether the diarizer folder existed under
        // the base at load time. While `failures_` is positive it throws "load failure N", where N
        // is the call count; otherwise it returns the locally loaded models.
        manager_.setModelLoader([this](const fs::path& base, const auto&) {
            ++loads_;
            folderSeenAtLoad_ = fs::exists(base / folderName(Repo::diarizer));
            if (failures_ > 0) {
                --failures_;
                throw std::runtime_error("load failure " + std::to_string(loads_));
            }
            return models();
        });
    }

    testing::TemporaryDirectory root_;
    OfflineDiarizerManager manager_;
    int loads_ = 0;
    int failures_ = 0;
    bool folderSeenAtLoad_ = false;
};

TEST_F(OfflineDiarizerManagerLoadingTest, PreparesOnceAndReloadsOnlyWhenForcedAfterPurging) {
    manager_.prepareModels(root_.path());
    manager_.prepareModels(root_.path());
    EXPECT_EQ(loads_, 1);
    // The second call is skipped once models are loaded.
    EXPECT_TRUE(logged("Offline diarizer models already prepared; skipping load"));
    EXPECT_TRUE(logged("Segmentation model prewarmed in "));
    EXPECT_TRUE(logged("Embedding stack prewarmed in "));

    fs::create_directories(root_.path() / folderName(Repo::diarizer) / "stale");
    // The forced reload (third argument true) clears the diarizer folder before loading, so the
    // stale folder is gone at load 2.
    manager_.prepareModels(root_.path(), std::nullopt, true);
    EXPECT_EQ(loads_, 2);
    EXPECT_FALSE(folderSeenAtLoad_);
}

TEST_F(OfflineDiarizerManagerLoadingTest, AFailedFirstLoadFallsBackAndLogsInOrder) {
    // Load 1 fails, and the fallback is load 2.
    failures_ = 1;
    manager_.prepareModels(root_.path());
    EXPECT_EQ(loads_, 2);
    ASSERT_TRUE(manager_.models().has_value());
    std::vector<std::string> wanted = {"Initial offline diarizer model load failed: load failure 1",
                                       "Attempting fallback download and compilation",
                                       "Offline diarizer models initialized", "Fallback download + compile completed in 0.25s at "};
    const auto lines = messages();
    size_t next = 0;
    // Walks the log once, advancing to the next wanted prefix on each match. This checks order
    // while allowing other lines in between.
    for (const auto& line : lines)
        if (next < wanted.size() && line.starts_with(wanted[next])) ++next;
    EXPECT_EQ(next, wanted.size());
}

TEST_F(OfflineDiarizerManagerLoadingTest, TwoFailedLoadsKeepThePreviousModels) {
    failures_ = 2;
    // Both the initial load and the fallback fail, so the error propagates and no models are set.
    EXPECT_THROW(manager_.prepareModels(root_.path()), std::runtime_error);
    EXPECT_FALSE(manager_.models().has_value());
    EXPECT_TRUE(logged("Fallback offline diarizer model load failed: load failure 2"));

    failures_ = 0;
    manager_.prepareModels(root_.path());
    const auto previous = manager_.models()->segmentationModel;
    failures_ = 2;
    try {
        // Loads 1–2 failed earlier and load 3 succeeded, so this forced reload fails as loads 4
        // and 5 and reports "load failure 5".
        manager_.prepareModels(root_.path(), std::nullopt, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "load failure 5");
    }
    // A failed forced reload leaves the models loaded before it in place.
    EXPECT_EQ(manager_.models()->segmentationModel, previous);
}

TEST_F(OfflineDiarizerManagerLoadingTest, AnInvalidConfigurationFailsBeforeAnyModelIsTouched) {
    OfflineDiarizerConfig config;
    // A clustering threshold of 0 is invalid.
    config.clustering.threshold = 0;
    OfflineDiarizerManager manager(config);
    bool loaded = false;
    manager.setModelLoader([&](const fs::path&, const auto&) {
        loaded = true;
        return models();
    });
    EXPECT_THROW(manager.process(std::vector<float>(32000, 0.0f)), OfflineDiarizationError);
    const ArrayAudioSampleSource source(std::vector<float>(32000, 0.0f));
    EXPECT_THROW(manager.embedSpans(source, {{0.0, 1.0}}), OfflineDiarizationError);
    // The loader never ran, so both `process` and `embedSpans` validate the configuration before
    // they load any model.
    EXPECT_FALSE(loaded);
}

// Writes 16 kHz mono float32 WAV audio through a single PCM buffer.
void writeFloatWav(const fs::path& path, const std::vector<float>& samples) {
    using platform::audio::AudioFile;
    const auto format = platform::audio::AudioFormat::standard(16000, 1);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    auto file = AudioFile::openForWriting(path, AudioFile::FileType::wav, AudioFile::SampleFormat::float32, 16000, 1);
    file.write(*buffer);
    file.close();
}

// Counts entries in the folder whose names start with the temporary sample file prefix.
size_t temporarySampleFiles(const fs::path& folder) {
    return static_cast<size_t>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const auto& entry) {
        return entry.path().filename().string().starts_with("tessaphone-streaming-");
    }));
}

TEST_F(OfflineDiarizerManagerTest, AFileRunLeavesNoTemporarySampleFileBehind) {
    testing::TemporaryDirectory files;
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    // Points `TMPDIR` at the test folder, so any temporary sample file would be created where
    // `temporarySampleFiles` can see it.
    setenv("TMPDIR", files.path().c_str(), 1);
    writeFloatWav(files.path() / "speech.wav",
                  testing::synthesizeOfflineSpeakerTurns({{0, 1, 12}, {1, 12, 24}}, 25));
    // 12 s of pure silence, which must fail the run.
    writeFloatWav(files.path() / "silence.wav", std::vector<float>(16000 * 12, 0.0f));
    auto manager = ready();
    const auto result = manager->process(files.path() / "speech.wav");
    EXPECT_FALSE(result.segments.empty());
    EXPECT_EQ(temporarySampleFiles(files.path()), 0u);
    EXPECT_THROW(manager->process(files.path() / "silence.wav"), OfflineDiarizationError);
    // The failing run must also leave no temporary file behind.
    EXPECT_EQ(temporarySampleFiles(files.path()), 0u);
    // Restores `TMPDIR`, or removes it if it was unset before the test.
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tessaphone
