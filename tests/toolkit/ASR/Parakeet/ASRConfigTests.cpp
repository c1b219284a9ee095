/*
 * Checks the ASR configuration: the shared default TDT and ASR settings, that the member-wise
 * constructor stores every argument as given except two clamped ones, and how the mel chunk
 * context flag falls back when no override is set. Whole configurations are compared with ==, so
 * these tests rely on the equality operators of both TdtConfig and ASRConfig.
 */
#include <gtest/gtest.h>

#include "toolkit/ASR/Parakeet/ASRConfig.hpp"

namespace tessaphone {
namespace {

TEST(ASRConfigTest, DefaultValues) {
    const TdtConfig& tdt = TdtConfig::defaultConfig();
    // The brace list follows the field order of TdtConfig, so reordering its fields changes what
    // this expects.
    EXPECT_EQ(tdt, (TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}));

    const ASRConfig& config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.tdtConfig, tdt);
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_FALSE(config.melChunkContextOverride.has_value());
    EXPECT_FALSE(config.dualDecodeArbitration);
    EXPECT_TRUE(config.seamGapRepair);
    EXPECT_EQ(config.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_TRUE(config.seamTimingRealignment);
    // A default-constructed ASRConfig must equal defaultConfig(), so both ways of getting defaults
    // give the same settings.
    EXPECT_EQ(config, ASRConfig());
}

TEST(ASRConfigTest, ConstructorClampsConcurrencyAndGapOnly) {
    struct Case {
        int64_t concurrency;
        double minGap;
        int64_t storedConcurrency;
        double storedMinGap;
    };
    // Concurrency 0 and -3 are both stored as 1 while 8 stays 8; a minimum gap of 0.2 is stored as
    // 0.5 while 2.0 and 0.5 stay as given.
    for (const Case& c : {Case{0, 0.2, 1, 0.5}, Case{-3, 2.0, 1, 2.0}, Case{8, 0.5, 8, 0.5}}) {
        const TdtConfig tdt{false, 3, {0, 2}, 1024, 7, 40, 2};
        // The positional order here is sampleRate, tdtConfig, encoderHiddenSize, concurrency,
        // streamingEnabled, streamingThreshold, mel chunk override, dualDecodeArbitration,
        // seamGapRepair, minimum gap, seamTimingRealignment, as the expectations below show.
        const ASRConfig config(8000, tdt, 512, c.concurrency, false, 100, false, true, false, c.minGap,
                               false);
        EXPECT_EQ(config.parallelChunkConcurrency, c.storedConcurrency);
        EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.storedMinGap);
        EXPECT_EQ(config.sampleRate, 8000);
        EXPECT_EQ(config.tdtConfig, tdt);
        EXPECT_EQ(config.encoderHiddenSize, 512);
        EXPECT_FALSE(config.streamingEnabled);
        EXPECT_EQ(config.streamingThreshold, 100);
        EXPECT_EQ(config.melChunkContextOverride, std::optional<bool>(false));
        EXPECT_TRUE(config.dualDecodeArbitration);
        EXPECT_FALSE(config.seamGapRepair);
        EXPECT_FALSE(config.seamTimingRealignment);
    }
}

TEST(ASRConfigTest, MelChunkContextIsTheOverrideOrTrue) {
    auto withOverride = [](std::optional<bool> value) {
        // The first six arguments repeat the defaults, so only the override differs between the
        // three calls.
        return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, value).melChunkContext();
    };
    EXPECT_TRUE(withOverride(std::nullopt));
    EXPECT_TRUE(withOverride(true));
    EXPECT_FALSE(withOverride(false));
}

}  // namespace
}  // namespace tessaphone
