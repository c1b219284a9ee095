// The embedding stage and its chunk speaker embeddings, through the public replay of a finished
// segmentation, on the tone filter-bank, embedding and PLDA models.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLModel;

// Each window spans 589 frames over 10 s, so a frame lasts about 16.98 ms. 10 s at the 16 kHz used
// by silence() is the 160000 samples the FBANK input expects.
constexpr int64_t frames = 589;
constexpr double frameSeconds = 10.0 / 589.0;

// A run of frames for one local speaker (0 to 2) in one window, from first up to but not including
// end.
struct Span {
    int64_t speaker;
    int64_t first;
    int64_t end;  // exclusive
};

/// One window's weights: 589 frames × 3 local speakers, 1 inside each span.
std::vector<std::vector<float>> weights(const std::vector<Span>& spans) {
    // Cells start at 0 and each span sets its speaker's column to 1. Spans of different speakers
    // that share frames give rows with two 1s, which is how the tests make overlap.
    std::vector<std::vector<float>> rows(frames, std::vector<float>(3, 0.0f));
    for (const auto& span : spans)
        for (int64_t f = span.first; f < span.end; ++f)
            rows[static_cast<size_t>(f)][static_cast<size_t>(span.speaker)] = 1.0f;
    return rows;
}

/// A finished segmentation of windows at the given offsets.
SegmentationOutput segmentation(const std::vector<std::vector<std::vector<float>>>& windows,
                                const std::vector<double>& offsets) {
    // Each window gets 589 rows of 7 log-probabilities, because windows whose logProbs are empty
    // are left out of extraction (PlacesSpansInTheRecordingAndResolvesOffsets). The values
    // themselves are never checked.
    SegmentationOutput output;
    output.speakerWeights = windows;
    for (const auto& window : windows)
        output.logProbs.push_back(
            std::vector<std::vector<float>>(window.size(), std::vector<float>(7, -1.0f)));
    output.numChunks = static_cast<int64_t>(windows.size());
    output.numFrames = frames;
    output.numSpeakers = 3;
    output.chunkOffsets = offsets;
    output.frameDuration = frameSeconds;
    return output;
}

// Used to count the active frames of a 0/1 mask; the float sum stays exact for counts this small.
float sum(const std::vector<float>& values) {
    float total = 0;
    for (const auto value : values)
        total += value;
    return total;
}

// The tone models are written once per suite into a temporary directory that every test shares.
// Each test gets its own recording sink, installed for its lifetime.
class OfflineEmbeddingExtractorTest : public ::testing::Test {
protected:
    // The folder is a heap pointer because the suite hooks are static; TearDownTestSuite deletes
    // it after the last test.
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        testing::writeOfflineDiarizerToneModelSet(folder_->path());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static std::shared_ptr<MLModel> model(const std::string& name) {
        return MLModel::load(folder_->path() / (name + ".mlmodelc"));
    }

    // PLDA is built on the PldaRho tone model with an empty psi. With withPlda false it stays
    // nullopt, which only fails once an embedding must actually be made.
    static OfflineEmbeddingExtractor extractor(
        const OfflineDiarizerConfig& config = OfflineDiarizerConfig::defaultConfig(), bool withPlda = true) {
        std::optional<PLDATransform> plda;
        if (withPlda) plda.emplace(model("PldaRho"), std::vector<double>{});
        return OfflineEmbeddingExtractor(model("FBank"), model("Embedding"), std::move(plda), config);
    }

    // 16000 samples per second, so silence(12) gives 192000 zero samples, enough for one 10 s
    // window at offset 0.
    static std::vector<float> silence(double seconds) {
        return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.0f);
    }

    /// The last message logged with the prefix.
    std::string loggedLine(const std::string& prefix) const {
        // Keeps scanning so that a later match overwrites an earlier one. With no match the result
        // is an empty string.
        std::string line;
        for (const auto& entry : sink_.entries())
            if (entry.message.starts_with(prefix)) line = entry.message;
        return line;
    }

    static testing::TemporaryDirectory* folder_;
    testing::RecordingLogSink sink_;
    // Declared after sink_, so the sink exists before it is installed and is uninstalled before it
    // is destroyed.
    platform::log::ScopedLogSink scopedSink_{sink_};
};

testing::TemporaryDirectory* OfflineEmbeddingExtractorTest::folder_ = nullptr;

TEST_F(OfflineEmbeddingExtractorTest, ResolvesTheModelsShapesAndRefusesModelsWithoutTheirFeatures) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // A requested batch of 40 comes out as a limit of 32, and a batch of 0 comes out as 1.
    config.embedding.batchSize = 40;
    const auto built = extractor(config);
    EXPECT_EQ(built.fbankInputShape, (std::vector<int64_t>{1, 1, 160000}));
    EXPECT_EQ(built.weightInputShape, (std::vector<int64_t>{1, 589}));
    EXPECT_EQ(built.audioSampleCount, 160000);
    EXPECT_EQ(built.weightFrameCount, 589);
    EXPECT_EQ(built.modelBatchLimit, 32);
    config.embedding.batchSize = 0;
    EXPECT_EQ(extractor(config).modelBatchLimit, 1);

    struct Case {
        std::string fbank, embedding, message;
    };
    // Each case puts a wrong model in one slot: PldaRho as FBANK lacks the `audio` input,
    // Segmentation as FBANK lacks the `fbank_features` output, and FBank as the embedding model
    // lacks the `fbank_features` input.
    for (const auto& [fbank, embedding, message] : std::vector<Case>{
             {"PldaRho", "Embedding",
              "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
             {"Segmentation", "Embedding", "FBANK model missing `fbank_features` multiarray output"},
             {"FBank", "FBank", "Embedding model missing `fbank_features` multiarray input"},
         }) {
        try {
            OfflineEmbeddingExtractor(model(fbank), model(embedding), std::nullopt,
                                      OfflineDiarizerConfig::defaultConfig());
            // Reached only if the constructor accepted the mismatched models.
            ADD_FAILURE() << message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
            EXPECT_EQ(std::string(error.what()), "Model not loaded: " + message);
        }
    }
}

TEST_F(OfflineEmbeddingExtractorTest, ReadsAWindowFromTheSourceAsFromACopyOfItsSamples) {
    // 25 s of distinct samples. Windows inside the recording, running past its end and starting at
    // it; every round releases full windows first, so a later array may reuse their memory. Each
    // window is also read into the array of the window before it, as a batch reuses its arrays.
    std::vector<float> audio(25 * 16000);
    // Every sample lies in [1, 2) and is never zero, so a zero in a prepared array can only be
    // padding.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 1.0f + static_cast<float>(i % 977) / 977.0f;
    const ArrayAudioSampleSource source(audio);
    const auto total = static_cast<int64_t>(audio.size());
    const auto built = extractor();
    struct Case {
        int64_t start, length;
    };
    // The recording holds 400000 samples. 240000 + 160000 ends exactly at its end, the fourth case
    // reads its last 50000 samples and leaves the rest padding, and the last case reads nothing.
    const std::vector<Case> cases = {
        {0, 160000}, {192000, 160000}, {total - 160000, 160000}, {total - 50000, 50000}, {total, 0}};
    std::shared_ptr<platform::ml::MLMultiArray> previous;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [start, length] : cases) {
            // The zeroed buffer plus copySamples gives the reference a caller would build by hand;
            // both prepareFbankInput overloads must agree with it value for value.
            std::vector<float> window(160000, 0.0f);
            source.copySamples(window, start, length);
            const auto read = built.prepareFbankInput(source, start, length);
            const auto copied = built.prepareFbankInput(window.data(), length);
            ASSERT_EQ(read->shape(), copied->shape());
            int64_t differing = 0;
            for (int64_t i = 0; i < read->count(); ++i)
                differing += read->value(i) != copied->value(i) ? 1 : 0;
            EXPECT_EQ(differing, 0) << "round " << round << ", start " << start << ", length " << length;
            // The last cell is a real sample only when the window is full. For example, with start
            // total − 160000 it is audio[total − 1]; shorter reads end in zero padding.
            EXPECT_EQ(read->value(read->count() - 1), length == 160000 ? window.back() : 0.0f);
            if (previous) {
                // The previous iteration's read has gone out of scope, so previous solely owns
                // that array. Passing it in must give back the same storage, refilled with this
                // window's values.
                const auto* storage = previous->dataPointer();
                const auto reread = built.prepareFbankInput(source, start, length, std::move(previous));
                EXPECT_EQ(reread->dataPointer(), storage);
                for (int64_t i = 0; i < reread->count(); ++i)
                    differing += reread->value(i) != copied->value(i) ? 1 : 0;
                EXPECT_EQ(differing, 0) << "reused, round " << round << ", start " << start;
            }
            previous = read;
        }
    }
}

// Each case runs one 12 s window with speaker 0's span and, where given, speaker 1 overlapping its
// tail.
TEST_F(OfflineEmbeddingExtractorTest, ChoosesEachSpeakersMaskByTheOverlapAndDurationRules) {
    struct Case {
        std::string name;
        bool excludeOverlap;
        double minSeconds;
        std::vector<Span> spans;
        /// Expected speaker 0 mask sum and last frame; 0 when rejected.
        float expectedSum;
        int64_t expectedEnd;
        int64_t fallbacks;
    };
    const std::vector<Case> cases = {
        // 100 frames, 30 in overlap: 70 clean frames < 117.8.
        {"short", true, 1.0, {{0, 0, 100}, {1, 70, 100}}, 0, 0, 0},
        // 150 frames, 20 in overlap: embedded over the 130 clean ones.
        {"clean", true, 1.0, {{0, 0, 150}, {1, 130, 150}}, 130, 129, 0},
        {"overlap kept", false, 1.0, {{0, 0, 150}, {1, 130, 150}}, 150, 149, 0},
        // 3 s (177 frames) minimum: 130 clean frames fall back to the full mask.
        {"fallback", true, 3.0, {{0, 0, 150}, {1, 130, 150}}, 150, 149, 1},
        // An infinite minimum saturates (no undefined conversion) and also takes the full mask.
        {"infinite minimum",
         true,
         std::numeric_limits<double>::infinity(),
         {{0, 0, 150}, {1, 130, 150}},
         150,
         149,
         1},
    };
    for (const auto& c : cases) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.excludeOverlap = c.excludeOverlap;
        config.embedding.minSegmentDurationSeconds = c.minSeconds;
        const auto result =
            extractor(config).extractEmbeddings(silence(12), segmentation({weights(c.spans)}, {0.0}));
        // A zero expected sum marks a rejected case, where no speaker yields an embedding at all.
        if (c.expectedSum == 0) {
            EXPECT_TRUE(result.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(result.size(), 1u) << c.name;  // speaker 1 (20 or 30 frames) never qualifies
        EXPECT_EQ(result[0].speakerIndex, 0) << c.name;
        EXPECT_EQ(sum(result[0].frameWeights), c.expectedSum) << c.name;
        EXPECT_EQ(result[0].frameWeights.size(), 589u) << c.name;
        EXPECT_EQ(result[0].startFrame, 0) << c.name;
        // endFrame is the last active frame, inclusive: 130 clean frames 0 to 129 end at 129, and
        // the full 150 end at 149.
        EXPECT_EQ(result[0].endFrame, c.expectedEnd) << c.name;
        EXPECT_EQ(result[0].embedding256.size(), 256u) << c.name;
        EXPECT_EQ(result[0].rho128.size(), 128u) << c.name;
        // The mask summary is checked only for accepted cases. Its fallback count must match the
        // case's column.
        const auto line = loggedLine("Embedding masks generated: 1 ");
        EXPECT_NE(line.find("fallbackMasks=" + std::to_string(c.fallbacks) + ", emptyMasks=2)"),
                  std::string::npos)
            << c.name << ": " << line;
    }
}

TEST_F(OfflineEmbeddingExtractorTest, PlacesSpansInTheRecordingAndResolvesOffsets) {
    const auto audio = silence(80);
    // Frames 100 to 399 of a window at 20 s.
    auto result = extractor().extractEmbeddings(audio, segmentation({weights({{2, 100, 400}})}, {20.0}));
    // The window starts at 20 s. startTime is 20 + 100 × 10/589 ≈ 21.698 and endTime is 20 + 400 ×
    // 10/589 ≈ 26.791, so the end time is taken at the frame after endFrame.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].speakerIndex, 2);
    EXPECT_EQ(result[0].startFrame, 100);
    EXPECT_EQ(result[0].endFrame, 399);
    EXPECT_NEAR(result[0].startTime, 21.698, 1e-3);
    EXPECT_NEAR(result[0].endTime, 26.791, 1e-3);

    // Offsets replayed from the output: not a number (window × index), huge (clamped: nothing left to
    // read, so the window is skipped), hugely negative (clamped to the start), and windows without
    // log-probabilities left out.
    auto output = segmentation(
        {weights({{0, 0, 200}}), weights({{1, 0, 200}}), weights({{2, 0, 200}}), weights({{0, 0, 300}})},
        {0.0, std::nan(""), 1e300, -1e300});
    // Chunk 0 is dropped for its empty logProbs and chunk 2 is skipped. Chunk 1 (NaN) and chunk 3
    // (no offset) start at 10 s × 1 and 10 s × 3, as the checks below require.
    output.chunkOffsets.resize(3);  // the fourth window falls back to window × index
    output.logProbs[0].clear();
    result = extractor().extractEmbeddings(audio, output);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].chunkIndex, 1);
    EXPECT_EQ(result[0].speakerIndex, 1);
    EXPECT_DOUBLE_EQ(result[0].startTime, 10.0);
    EXPECT_EQ(result[1].chunkIndex, 3);
    EXPECT_DOUBLE_EQ(result[1].startTime, 30.0);

    // The audio is read from sample 0, yet the reported start time keeps the given offset: −1e300
    // + 0 frames stays −1e300.
    output = segmentation({weights({{0, 0, 200}})}, {-1e300});
    result = extractor().extractEmbeddings(audio, output);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].startTime, -1e300);
}

TEST_F(OfflineEmbeddingExtractorTest, ReadsCellsMissingFromShortRowsAsZero) {
    // Every other row lists speaker 0 alone: speakers 1 and 2 read 0 there.
    auto rows = weights({{0, 0, 589}, {1, 0, 589}});
    // Rows of length 1 leave speakers 1 and 2 unlisted. Speaker 1's 295 even rows all overlap
    // speaker 0, and it yields no embedding.
    for (size_t f = 1; f < rows.size(); f += 2)
        rows[f] = {1.0f};
    const auto result = extractor().extractEmbeddings(silence(12), segmentation({rows}, {0.0}));
    // Speaker 0 overlaps speaker 1 on the even rows: its 294 clean frames are the odd ones.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].speakerIndex, 0);
    EXPECT_EQ(sum(result[0].frameWeights), 294.0f);
    EXPECT_EQ(result[0].frameWeights[0], 0.0f);
    EXPECT_EQ(result[0].frameWeights[1], 1.0f);
}

TEST_F(OfflineEmbeddingExtractorTest, BatchesWindowsAndProjectionsAndReusesSimilarMasks) {
    // 33 windows of three disjoint speakers: FBANK batches of 32 and 1, 99 embeddings in PLDA batches
    // of 32, 32, 32 and 3.
    std::vector<std::vector<std::vector<float>>> windows;
    std::vector<double> offsets;
    for (int w = 0; w < 33; ++w) {
        // Spans of 196, 196 and 197 frames with no overlap, so every speaker of every window
        // qualifies.
        windows.push_back(weights({{0, 0, 196}, {1, 196, 392}, {2, 392, 589}}));
        offsets.push_back(2.0 * w);
    }
    // 74 s exactly covers the last window, which starts at 2 × 32 = 64 s and runs 10 s.
    const auto result = extractor().extractEmbeddings(silence(74), segmentation(windows, offsets));
    ASSERT_EQ(result.size(), 99u);
    for (size_t i = 0; i < result.size(); ++i) {
        // Results come window by window, speakers in order within each window.
        EXPECT_EQ(result[i].chunkIndex, static_cast<int64_t>(i / 3));
        EXPECT_EQ(result[i].speakerIndex, static_cast<int64_t>(i % 3));
    }
    EXPECT_NE(loggedLine("Embedding timings: ").find("batches(fbank=2, plda=4)"), std::string::npos);

    // Speaker 1's second mask has cosine ≈ 0.95 with its first: reused within one FBANK batch only.
    const std::vector<std::vector<std::vector<float>>> similar = {weights({{1, 0, 200}}),
                                                                  weights({{1, 0, 221}})};
    // Cosine of the 200-frame and 221-frame masks is 200 / √(200 × 221) ≈ 0.951, above the 0.9
    // threshold.
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
    for (const auto batch : {int64_t{32}, int64_t{1}}) {
        config.embedding.batchSize = batch;
        // A fresh sink per batch size, so the skip count is read from that run alone.
        testing::RecordingLogSink sink;
        platform::log::ScopedLogSink installed(sink);
        const auto pair = extractor(config).extractEmbeddings(silence(14), segmentation(similar, {0.0, 2.0}));
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_EQ(sum(pair[1].frameWeights), 221.0f);  // its own mask, span and times
        EXPECT_EQ(pair[1].endFrame, 220);
        bool reused = false;
        for (const auto& entry : sink.entries())
            reused = reused || entry.message.ends_with(", skipped=1/2");
        // With batch 1 the two windows fall in separate FBANK batches, so no reuse is logged.
        EXPECT_EQ(reused, batch == 32) << batch;
    }
}

TEST_F(OfflineEmbeddingExtractorTest, NeedsThePldaTransformOnlyWhenAnEmbeddingIsMade) {
    const auto withoutPlda = extractor(OfflineDiarizerConfig::defaultConfig(), false);
    // A 50-frame span is too short for any mask, so no embedding is made and the missing PLDA is
    // never touched.
    EXPECT_TRUE(
        withoutPlda.extractEmbeddings(silence(12), segmentation({weights({{0, 0, 50}})}, {0.0})).empty());
    EXPECT_EQ(loggedLine("Embedding extractor produced no valid speaker masks"),
              "Embedding extractor produced no valid speaker masks");
    try {
        // 300 frames qualify, so the embedding needs PLDA and the call must throw.
        withoutPlda.extractEmbeddings(silence(12), segmentation({weights({{0, 0, 300}})}, {0.0}));
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Model not loaded: PLDA transform");
    }
    // An empty stream: nothing read, no timing line.
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    // A default SegmentationOutput has no windows.
    EXPECT_TRUE(extractor().extractEmbeddings(silence(12), SegmentationOutput{}).empty());
    for (const auto& entry : sink.entries())
        EXPECT_FALSE(entry.message.starts_with("Embedding timings:"));
}

}  // namespace
}  // namespace tessaphone
