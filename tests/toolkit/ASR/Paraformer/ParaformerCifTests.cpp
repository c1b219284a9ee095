/*
 * Checks the Paraformer CIF step and its helpers on small hand-built inputs: integrate-and-fire
 * embeddings with their fire frames, the choice of encoder bucket, fire positions without hidden
 * rows, the energy envelope, smoothing and percentiles.
 */
#include <gtest/gtest.h>

#include "toolkit/ASR/Paraformer/ParaformerCif.hpp"
#include "toolkit/ASR/Paraformer/ParaformerConfig.hpp"
#include "toolkit/ASR/Paraformer/ParaformerManager.hpp"

namespace tessaphone {
namespace {

using Rows = std::vector<std::vector<float>>;

TEST(ParaformerCifTest, IntegrateAndFire) {
    // Frames x0 = (1, 0), x1 = (0, 1).
    const Rows frames{{1, 0}, {0, 1}};
    const struct {
        Rows rows;
        std::vector<float> alphas;
        Rows embeds;
        std::vector<int64_t> fireFrames;
    } cases[] = {
        {{}, {}, {}, {}},
        {frames, {0.5f, 0.6f}, {{0.5f, 0.5f}}, {1}},
        {frames, {0.3f, 0.3f}, {{0.3f, 0.3f}}, {2}},
        {{{1, 0}}, {2.5f}, {{1, 0}, {1.5f, 0}}, {0, 1}},
        {frames, {0.25f, 0.75f}, {{0.25f, 0.75f}}, {1}},
        // Width 0: the fires still happen.
        {{{}, {}}, {0.6f, 0.6f}, {{}}, {1}},
    };
    // Weights add up to 1.0 before a fire. {0.5, 0.6} fires at frame 1 with 0.5 of each frame, and
    // the leftover 0.1 makes no further fire. {0.3, 0.3} never reaches 1.0, but its 0.6 comes out
    // as a last fire at frame 2, one past the end. {2.5} fires once at frame 0 with weight 1 and
    // carries 1.5 to a last fire at frame 1.
    for (const auto& item : cases) {
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(item.rows, item.alphas);
        EXPECT_EQ(result.fireFrames, item.fireFrames);
        ASSERT_EQ(result.embeds.size(), item.embeds.size());
        for (size_t k = 0; k < item.embeds.size(); ++k) {
            ASSERT_EQ(result.embeds[k].size(), item.embeds[k].size());
            for (size_t d = 0; d < item.embeds[k].size(); ++d)
                EXPECT_NEAR(result.embeds[k][d], item.embeds[k][d], 1e-6f);
        }
    }
}

TEST(ParaformerCifTest, EncoderBuckets) {
    // The smallest of 128, 256, 512, 1024 and 1800 that holds the frames is picked, and anything
    // above 1800 gets 1800.
    const std::pair<int64_t, int64_t> cases[] = {{0, 128},     {1, 128},     {128, 128},   {129, 256},
                                                 {300, 512},   {700, 1024},  {1025, 1800}, {1800, 1800},
                                                 {5000, 1800}};
    for (const auto& [frames, bucket] : cases)
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

TEST(ParaformerTimestampHelpersTest, FirePositionsEnvelopeSmoothingAndPercentiles) {
    // 0.5 + 0.5 reaches the threshold at index 1. 0.2 + 2.0 fires at index 3, and its excess, with
    // 0.3 added, fires again at index 4.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({0.5f, 0.5f, 0.2f, 2.0f, 0.3f}, 0.9999f),
              (std::vector<int64_t>{1, 3, 4}));
    EXPECT_TRUE(ParaformerManager::cifWoHiddenFireIndices({}, 0.9999f).empty());

    // A 10 ms hop is 160 samples. 160 samples give no value, while 400 give two, one for each
    // stretch, with -1 read as 1.0.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> audio(160, 0.5f);
    audio.resize(400, -1.0f);
    EXPECT_EQ(ParaformerManager::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.5f, 1.0f}));

    // Three values with width 3 come back unchanged. With four, each value is averaged with its
    // neighbours, and the ends use only the two values they have: (0 + 3) / 2 = 1.5.
    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 6, 9}, 3), (std::vector<float>{1.5f, 3, 6, 7.5f}));

    // Takes the sorted value at index p × (n - 1), truncated. Four values at 0.5 give index 1,
    // which is 2; eleven values at 0.1 also give index 1, which is 2; no values give 0.
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3, 2, 4}, 0.5f), 3.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({9, 1, 3, 2, 4, 5, 6, 7, 8, 10, 11}, 0.1f), 2.0f);
}

}  // namespace
}  // namespace tessaphone
