// Sortformer configuration, streaming state, feature loader and state updater.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace tessaphone {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;
// Negative infinity marks disabled scores in the expectations below; positive infinity fills the
// virtual frame in the selection case.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Varies only the chunk, FIFO, cache, update-period and silence-frame values and fixes every other
// argument, so each normalisation expectation isolates one input.
SortformerConfig custom(int64_t chunkLen, int64_t fifoLen, int64_t spkcacheLen, int64_t period,
                        int64_t silence = 3) {
    return SortformerConfig(std::nullopt, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period,
                            0.2f, silence, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

TEST(SortformerConfigTest, TheInitializerNormalisesThreeValues) {
    // A chunk length of 0 is raised to 1.
    EXPECT_EQ(custom(0, 40, 188, 31).chunkLen, 1);
    // A cache of 10 becomes 16 with 3 silence frames and 24 with 5; both equal 4 speakers times
    // (silence frames + 1).
    EXPECT_EQ(custom(6, 40, 10, 31).spkcacheLen, 16);
    EXPECT_EQ(custom(6, 40, 10, 31, 5).spkcacheLen, 24);
    // The period expectations fit a clamp to [chunkLen, fifoLen + chunkLen]: 100 becomes 40 + 6 =
    // 46, 2 becomes 6, and 0 becomes 1 once chunkLen 0 has itself become 1.
    EXPECT_EQ(custom(6, 40, 188, 100).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(custom(6, 40, 188, 2).spkcacheUpdatePeriod, 6);
    EXPECT_EQ(custom(0, 40, 188, 0).spkcacheUpdatePeriod, 1);
    const auto config = custom(6, 40, 188, 31);
    // A custom config still gets the fixed model dimensions but carries no variant.
    EXPECT_EQ(config.numSpeakers, 4);
    EXPECT_EQ(config.preEncoderDims, 512);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_EQ(config.maxIndex, 99999);
    EXPECT_FALSE(config.modelVariant.has_value());
}

// Each preset is checked field by field and then against defaultConfiguration for its variant, so
// a preset and the registry cannot drift apart unnoticed.
TEST(SortformerConfigTest, Presets) {
    struct Row {
        const SortformerConfig& preset;
        Variant variant;
        int64_t chunkLen, right, fifo, period, chunkMel, core;
    };
    // In every row chunkMel is (1 + chunkLen + right) × 8 and core is chunkLen × 8; for fastV2
    // that is (1 + 6 + 7) × 8 = 112 and 6 × 8 = 48.
    const Row rows[] = {
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 112, 48},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 112, 48},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 112, 48},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 3048, 2720},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 3048, 2720},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 264, 200},
    };
    for (const auto& row : rows) {
        const auto& c = row.preset;
        // The loop body is shared by all seven rows, so the trace names the variant in any
        // failure.
        SCOPED_TRACE(std::string(ModelNames::Sortformer::name(row.variant)));
        EXPECT_EQ(c.modelVariant, row.variant);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, row.right);
        EXPECT_EQ(c.fifoLen, row.fifo);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.period);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_EQ(c.chunkMelFrames(), row.chunkMel);
        EXPECT_EQ(c.coreFrames(), row.core);
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
        EXPECT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(row.variant), c);
    }
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    // fastV2 and fastV2_1 share their geometry and are compatible; balancedV2 differs in FIFO
    // length and period and is not.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
}

TEST(SortformerConfigTest, ErrorsAndUpdateResults) {
    // Each factory puts its kind's label before the detail; the last two take no argument and
    // carry fixed text.
    const std::pair<SortformerError, const char*> cases[] = {
        {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
        {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("x"), "Inference failed: x"},
        {SortformerError::invalidState("x"), "Invalid state: x"},
        {SortformerError::configurationError("x"), "Configuration error: x"},
        {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
        {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    for (const auto& [error, text] : cases)
        EXPECT_STREQ(error.what(), text);
    // Frame counts are sizes divided by the 4 speakers: 24 / 4 = 6 confirmed and 28 / 4 = 7
    // tentative.
    const StreamingUpdateResult result{std::vector<float>(24), std::vector<float>(28), 4};
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);

    // A fresh state sizes its silence embedding to the 512 pre-encoder dimensions and reserves
    // cache room for 188 + 31 rows, the cache length plus one update period.
    SortformerStreamingState state(SortformerConfig::fastV2());
    EXPECT_EQ(state.meanSilenceEmbedding.size(), 512u);
    EXPECT_GE(state.spkcache.capacity(), static_cast<size_t>((188 + 31) * 512));
    // cleanup empties the silence embedding and drops the optional FIFO predictions.
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_FALSE(state.fifoPreds.has_value());
}

// Offsets and lengths count mel frames, and each frame is 128 features wide in chunkFeatures.
TEST(SortformerFeatureLoaderTest, ChunksWithTheirContexts) {
    // One second: about 100 mel frames, fewer than one core and its right context.
    SortformerFeatureLoader shortLoader(SortformerConfig::fastV2(), std::vector<float>(16000, 0.0f));
    EXPECT_EQ(shortLoader.featLength, 101);
    // 101 frames fall short of the 48 core plus 56 right-context frames, 104 in all, that the
    // first chunk needs.
    EXPECT_FALSE(shortLoader.next().has_value());

    // A low sine keeps the frames distinct, so the overlap comparison below tests real content
    // rather than identical frames.
    std::vector<float> audio(160000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    SortformerFeatureLoader loader(SortformerConfig::fastV2(), audio);
    EXPECT_EQ(loader.featLength, 1001);
    EXPECT_EQ(loader.numChunks, 19);
    const auto first = loader.next();
    ASSERT_TRUE(first.has_value());
    // The first chunk has no left context: 48 core + 56 right = 104 frames.
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->chunkLength, 104);
    EXPECT_EQ(first->rightOffset, 56);
    EXPECT_EQ(first->chunkFeatures.size(), 104u * 128);
    const auto second = loader.next();
    ASSERT_TRUE(second.has_value());
    // Later chunks add 8 left-context frames: 8 + 48 + 56 = 112.
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->chunkLength, 112);
    EXPECT_EQ(second->rightOffset, 56);
    // The second chunk starts 8 frames before the end of the first core.
    EXPECT_TRUE(std::equal(second->chunkFeatures.begin(), second->chunkFeatures.begin() + 128,
                           first->chunkFeatures.begin() + 40 * 128));
    // The two chunks already read count toward the total of 19.
    int chunks = 2;
    while (loader.next())
        ++chunks;
    EXPECT_EQ(chunks, 19);
}

// The state updater.

/// A chunk of `rows` embeddings whose row r holds `first + r` everywhere.
std::vector<float> embeddings(int64_t rows, float first) {
    // Row-major with 512 values per row; since every value in a row is its index plus `first`, any
    // single element shows which frame landed where.
    std::vector<float> values(static_cast<size_t>(rows * 512));
    for (int64_t r = 0; r < rows; ++r)
        std::fill_n(values.begin() + r * 512, 512, first + static_cast<float>(r));
    return values;
}

/// Frame-major predictions: frame f speaks speaker f % 4 at 0.9, the others 0.05.
std::vector<float> speaking(int64_t frames, int64_t offset = 0) {
    // Every entry starts at 0.05, so the three silent speakers of each frame stay far below 0.5;
    // one column per frame is then raised to 0.9.
    std::vector<float> values(static_cast<size_t>(frames * 4), 0.05f);
    for (int64_t f = 0; f < frames; ++f)
        values[static_cast<size_t>(f * 4 + (f + offset) % 4)] = 0.9f;
    return values;
}

// Feeds consecutive fastV2 chunks to the fixture's updater, with next_ tracking the absolute frame
// index where the next core starts.
class SortformerStateUpdaterTest : public ::testing::Test {
protected:
    /// One fastV2 chunk (left 1 except the first, core 6, right 7) whose predictions speak.
    StreamingUpdateResult feed(SortformerStreamingState& state, int64_t left = 1) {
        // Rows are left context + 6 core + 7 right context.
        const int64_t rows = left + 6 + 7;
        // Starting at next_ - left makes each row's value its absolute frame index, so a
        // left-context row repeats the previous core's last frame.
        const auto chunk = embeddings(rows, static_cast<float>(next_ - left));
        // next_ advances by the core only, because the contexts overlap the neighbouring chunks.
        next_ += 6;
        // Predictions cover the cache, the FIFO and the chunk rows, the total that streamingUpdate
        // checks; the rotation uses next_ after the advance.
        const auto preds = speaking(state.spkcacheLength + state.fifoLength + rows, next_);
        return updater_.streamingUpdate(state, chunk, preds, left, 7);
    }

    // One updater serves every call in a test, and next_ carries over from feed to feed.
    SortformerStateUpdater updater_{SortformerConfig::fastV2()};
    int64_t next_ = 0;
};

TEST_F(SortformerStateUpdaterTest,
       TheFifoFillsThenMovesAnUpdatePeriodIntoTheCacheWhichIsCompressedOnOverflow) {
    SortformerStreamingState state(SortformerConfig::fastV2());
    // The first chunk has no left context.
    auto first = feed(state, 0);
    EXPECT_EQ(first.confirmedFrameCount(), 6);
    EXPECT_EQ(first.tentativeFrameCount(), 7);
    // Records the FIFO length after each chunk, starting with the first.
    std::vector<int64_t> fifo = {state.fifoLength};
    for (int i = 0; i < 6; ++i) {
        feed(state);
        fifo.push_back(state.fifoLength);
    }
    // Six chunks fill the FIFO; the seventh brings it to 42 and moves 31 rows (the period, not 2).
    EXPECT_EQ(fifo, (std::vector<int64_t>{6, 12, 18, 24, 30, 36, 11}));
    EXPECT_EQ(state.spkcacheLength, 31);
    // No compression has happened yet, so the cache has no predictions.
    EXPECT_FALSE(state.spkcachePreds.has_value());
    // 11 rows of 512 embedding values and 4 predictions each stay in the FIFO.
    EXPECT_EQ(state.fifo.size(), 11u * 512);
    EXPECT_EQ(state.fifoPreds->size(), 11u * 4);
    // The cache holds the oldest frames in order (row r's embedding is r).
    EXPECT_EQ(state.spkcache[30 * 512], 30.0f);

    // Collects the cache length after each feed that changed it, until the first compression sets
    // the cache predictions.
    std::vector<int64_t> cache;
    while (!state.spkcachePreds) {
        const int64_t before = state.spkcacheLength;
        feed(state);
        if (state.spkcacheLength != before) cache.push_back(state.spkcacheLength);
    }
    // The seventh move of 31 rows would make 217: compressed to exactly 188.
    EXPECT_EQ(cache, (std::vector<int64_t>{62, 93, 124, 155, 186, 188}));
    EXPECT_EQ(state.spkcache.size(), 188u * 512);
    ASSERT_EQ(state.spkcachePreds->size(), 188u * 4);
    // Every speaker's group ends with three silence rows of zero probability.
    int silent = 0;
    // Counts rows whose four probabilities are all zero, the form the silence rows take.
    for (int64_t row = 0; row < 188; ++row) {
        const float* p = state.spkcachePreds->data() + row * 4;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) ++silent;
    }
    // At least 4 speakers × 3 silence rows = 12; more all-zero rows would pass as well.
    EXPECT_GE(silent, 12);
    // After each update the FIFO is back within its 40 frames.
    EXPECT_LE(state.fifoLength, 40);
}

TEST_F(SortformerStateUpdaterTest, TheSilenceProfileTakesFramesStrictlyBelowTheThreshold) {
    SortformerStreamingState state(SortformerConfig::fastV2());
    // A full FIFO of 40 frames is built by hand, so the next 6-frame core overflows it at once.
    state.fifo = embeddings(40, 1.0f);
    state.fifoLength = 40;
    // Every other frame sums to 4 × 0.3 = 1.2, far above the 0.2 threshold.
    std::vector<float> preds(static_cast<size_t>((40 + 13) * 4), 0.3f);
    // FIFO frame 0 sums to 0.19 (silent), frame 1 to exactly 0.2 (not silent).
    std::fill_n(preds.begin(), 4, 0.0475f);
    std::fill_n(preds.begin() + 4, 4, 0.05f);
    // With left 0 and right 7, the 13 rows hold a core of 6.
    updater_.streamingUpdate(state, embeddings(13, 100), preds, 0, 7);
    EXPECT_EQ(state.silenceFrameCount, 1);
    // Only frame 0 counts, so the mean is its embedding row, whose value is 1.
    EXPECT_EQ(state.meanSilenceEmbedding[0], 1.0f);
    EXPECT_EQ(state.meanSilenceEmbedding[511], 1.0f);
    // 40 + 6 = 46 exceeds 40, so one period of 31 moves and 46 − 31 = 15 frames remain.
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_EQ(state.fifoLength, 15);
}

TEST_F(SortformerStateUpdaterTest, FifoPredictionsAreRefreshedOnlyWhenTheFifoHoldsFrames) {
    SortformerStreamingState state(SortformerConfig::fastV2());
    // Stale predictions planted in an empty FIFO.
    state.fifoPreds = std::vector<float>{7, 7, 7, 7};
    std::vector<float> preds(static_cast<size_t>(13 * 4), 0.5f);
    // 13 rows with left 0 and right 7 give a core of 6, hence 1 + 6 = 7 rows below.
    updater_.streamingUpdate(state, embeddings(13, 0), preds, 0, 7);
    // F = 0: the old values stay, the core's rows follow.
    ASSERT_EQ(state.fifoPreds->size(), 7u * 4);
    EXPECT_EQ((*state.fifoPreds)[0], 7.0f);

    SortformerStreamingState ten(SortformerConfig::fastV2());
    ten.fifo = embeddings(10, 0);
    ten.fifoLength = 10;
    ten.fifoPreds = std::vector<float>(40, 9.0f);
    // Numbering the predictions 0, 1, 2 and so on shows exactly which source entry lands where.
    std::vector<float> fresh(static_cast<size_t>((10 + 13) * 4));
    std::iota(fresh.begin(), fresh.end(), 0.0f);
    updater_.streamingUpdate(ten, embeddings(13, 0), fresh, 0, 7);
    // 10 FIFO rows + 6 core rows.
    ASSERT_EQ(ten.fifoPreds->size(), 16u * 4);
    // The 9s are replaced: rows 0 to 9 come from the FIFO part of the fresh predictions, entries 0
    // to 39.
    EXPECT_EQ((*ten.fifoPreds)[0], 0.0f);
    EXPECT_EQ((*ten.fifoPreds)[39], 39.0f);
    // Entry 40 starts the chunk's first core row, which directly follows the 10 FIFO rows when the
    // left context is 0.
    EXPECT_EQ((*ten.fifoPreds)[40], 40.0f);
}

// Each row builds a state, expects a SortformerError of the given kind and text, then checks that
// the FIFO length and predictions are unchanged.
TEST_F(SortformerStateUpdaterTest, LengthChecksFailBeforeAnyChange) {
    struct Row {
        int64_t cache, fifo, chunkRows, predCount, left, right;
        SortformerError::Kind kind;
        std::string message;
    };
    // Expected sizes are rows × 4: (188 + 40) × 4 = 912 for cache and FIFO, (10 + 1 + 6) × 4 = 68
    // through the chunk core, (10 + 14) × 4 = 96 through the right context.
    const Row rows[] = {
        {188, 40, 14, 900, 1, 7, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 912 > 900"},
        {0, 10, 14, 60, 1, 7, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 68 > 60"},
        {0, 10, 14, 90, 1, 7, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: "
         "96 > 90"},
        // A chunk shorter than its two contexts: a negative core.
        {0, 10, 5, 400, 1, 7, SortformerError::Kind::insufficientChunkLength,
         "Insufficient chunk length: Chunk of 5 frames is shorter than its contexts (1 + 7)"},
        {0, 10, 0, 400, 0, 7, SortformerError::Kind::insufficientChunkLength,
         "Insufficient chunk length: Chunk of 0 frames is shorter than its contexts (0 + 7)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        SortformerStreamingState state(SortformerConfig::fastV2());
        state.spkcache = embeddings(row.cache, 0);
        state.spkcacheLength = row.cache;
        state.fifo = embeddings(row.fifo, 0);
        state.fifoLength = row.fifo;
        state.fifoPreds = std::vector<float>(static_cast<size_t>(row.fifo * 4), 3.0f);
        try {
            updater_.streamingUpdate(state, embeddings(row.chunkRows, 0),
                                     std::vector<float>(static_cast<size_t>(row.predCount), 0.5f), row.left,
                                     row.right);
            // Reaching this line means nothing was thrown.
            FAIL() << "no error";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(std::string(error.what()), row.message);
        }
        EXPECT_EQ(state.fifoLength, row.fifo);
        EXPECT_EQ(*state.fifoPreds, std::vector<float>(static_cast<size_t>(row.fifo * 4), 3.0f));
    }
}

TEST_F(SortformerStateUpdaterTest, ScoresAndSelection) {
    // Probabilities (0.9, 0.1, 0.1, 0.1), threshold 0.25.
    const auto scores = updater_.getLogPredScores(std::vector<float>{0.9f, 0.1f, 0.1f, 0.1f}, 1);
    // The speaking speaker scores positive; the three at 0.1 share one negative score.
    EXPECT_NEAR(scores[0], 0.2717f, 1e-4f);
    for (int k = 1; k < 4; ++k)
        EXPECT_NEAR(scores[static_cast<size_t>(k)], -2.2902f, 1e-4f);
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});

    // 0.5 is not speaking, 0.5001 is; a value that is not a number is not speaking either.
    const std::vector<float> preds = {0.5f, 0.5001f, std::nanf(""), 0.9f};
    // Every score is 1, so only the probabilities decide what is disabled across this one frame's
    // four speakers.
    const auto disabled = updater_.disableLowScores(preds, std::vector<float>{1, 1, 1, 1}, 1, 22);
    EXPECT_EQ(disabled[0], -infinity);
    EXPECT_EQ(disabled[1], 1.0f);
    EXPECT_EQ(disabled[2], -infinity);
    EXPECT_EQ(disabled[3], 1.0f);

    // A speaker with 22 positive frames loses its non-positive ones; with 21 it keeps them.
    for (const auto& [positives, kept] : std::vector<std::pair<int64_t, bool>>{{22, false}, {21, true}}) {
        // All positives + 1 frames speak for speaker 0 at 0.9; the other speakers are at 0 and so
        // are disabled anyway.
        std::vector<float> p(static_cast<size_t>((positives + 1) * 4), 0.0f);
        std::vector<float> s(p.size(), 1.0f);
        for (int64_t f = 0; f <= positives; ++f)
            p[static_cast<size_t>(f * 4)] = 0.9f;
        // The last frame still speaks but scores −0.5, which leaves exactly `positives` frames
        // with positive scores against the limit of 22.
        s[static_cast<size_t>(positives * 4)] = -0.5f;
        const auto result = updater_.disableLowScores(p, s, positives + 1, 22);
        EXPECT_EQ(result[static_cast<size_t>(positives * 4)] == -infinity, !kept) << positives;
    }

    // Selection over 3 real frames and one virtual frame, k = 6.
    auto config = SortformerConfig::fastV2();
    config.spkcacheSilFramesPerSpk = 1;
    const SortformerStateUpdater one(config);
    const std::vector<float> frames = {
        2.0f,      -infinity, -infinity, -infinity,  // frame 0
        -infinity, 3.0f,      -infinity, -infinity,  // frame 1
        1.0f,      -infinity, -infinity, -infinity,  // frame 2
        infinity,  infinity,  infinity,  infinity,   // virtual
    };
    // The six highest are the four virtual infinities, 3 at frame 1 and 2 at frame 0, so frame 2's
    // 1 is left out; results come in speaker-major order, and a virtual pick returns index 0 with
    // its flag set.
    const auto [indices, off] = one.getTopKIndices(frames, 4, 6);
    EXPECT_EQ(indices, (std::vector<int64_t>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(off, (std::vector<bool>{false, true, false, true, true, true}));

    // Boosting ranks per speaker, earlier frames first among equals, never a disabled frame.
    const auto boosted = updater_.boostTopKScores({1, -infinity, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 3, 2, 2);
    EXPECT_NEAR(boosted[0], 1 + 2 * 0.6931472f, 1e-6f);
    EXPECT_EQ(boosted[4], 1.0f);  // the tie goes to the earlier frame
    EXPECT_NEAR(boosted[8], 2 + 2 * 0.6931472f, 1e-6f);
    EXPECT_EQ(boosted[1], -infinity);
    EXPECT_NEAR(boosted[5], 2 * 0.6931472f, 1e-6f);
    EXPECT_NEAR(boosted[9], 2 * 0.6931472f, 1e-6f);
}

// With every probability at 0.1 no speaker speaks, so compression fills all 188 rows with the mean
// silence embedding and zero predictions.
TEST_F(SortformerStateUpdaterTest, ACacheWithoutSpeechCompressesToSilenceRows) {
    SortformerStreamingState state(SortformerConfig::fastV2());
    std::fill(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), 0.25f);
    state.spkcache = embeddings(186, 0);
    state.spkcacheLength = 186;
    state.spkcachePreds = std::vector<float>(186 * 4, 0.1f);
    state.fifo = embeddings(40, 500);
    state.fifoLength = 40;
    // Predictions for 186 cache + 40 FIFO + 13 chunk rows.
    std::vector<float> preds(static_cast<size_t>((186 + 40 + 13) * 4), 0.1f);
    // The core of 6 overflows the FIFO (46 > 40), and moving 31 rows makes 217 > 188, so
    // compression runs.
    updater_.streamingUpdate(state, embeddings(13, 1000), preds, 0, 7);
    ASSERT_EQ(state.spkcacheLength, 188);
    EXPECT_TRUE(
        std::all_of(state.spkcache.begin(), state.spkcache.end(), [](float v) { return v == 0.25f; }));
    EXPECT_TRUE(std::all_of(state.spkcachePreds->begin(), state.spkcachePreds->end(),
                            [](float v) { return v == 0; }));
}

TEST(SortformerStateUpdaterThresholdTest, AnUnusableScoreThresholdBecomesAMillionthWithAWarning) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    // Zero, negative, NaN and infinite thresholds are each replaced by 1e-6.
    for (const float bad : {0.0f, -1.0f, std::nanf(""), infinity}) {
        auto config = SortformerConfig::fastV2();
        config.predScoreThreshold = bad;
        const SortformerStateUpdater updater(config);
        EXPECT_EQ(updater.scoreThreshold(), 1e-6f) << bad;
        // Probabilities of exactly 1 and 0 test the log terms at their edges, yet every score
        // stays finite.
        const auto scores = updater.getLogPredScores(std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}, 1);
        for (const float score : scores)
            EXPECT_TRUE(std::isfinite(score)) << bad;
    }
    // One warning per bad construction, four in all.
    EXPECT_EQ(sink.entries().size(), 4u);
    EXPECT_NE(sink.entries()[0].message.find("cache scoring uses 1e-6"), std::string::npos);
}

}  // namespace
}  // namespace tessaphone
