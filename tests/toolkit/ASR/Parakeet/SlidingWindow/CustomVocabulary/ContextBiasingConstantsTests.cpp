/*
 * Tests ContextBiasingConstants, which reads tuning defaults from environment variables and falls
 * back to fixed values. Each table case sets one variable through a ScopedEnvironmentValue that
 * lives for a single loop iteration, then calls the reader. The cases cover number parsing, range
 * checks and boolean words. The last test installs a recording log sink to show that only values
 * outside the accepted range are logged.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace tessaphone {
namespace {

using platform::sys::ScopedEnvironmentValue;

// Term counts up to 10 give 0.5 and counts from 11 to 100 give 0.55. Anything above 100 gives 0.6.
// cbw stays 4.5 at every size.
TEST(ContextBiasingConstantsTests, SizeBasedSimilarityStepsAtTenAndOneHundredTerms) {
    const struct {
        int64_t size;
        float minSimilarity;
    } cases[] = {{0, 0.5F}, {10, 0.5F}, {11, 0.55F}, {100, 0.55F}, {101, 0.6F}, {100000, 0.6F}};
    for (const auto& c : cases) {
        const auto config = ContextBiasingConstants::rescorerConfig(c.size);
        EXPECT_FLOAT_EQ(config.minSimilarity, c.minSimilarity) << c.size;
        EXPECT_FLOAT_EQ(config.cbw, 4.5F) << c.size;
    }
}

// Only a whole decimal string with at most one leading sign is read, and leading zeros are
// allowed. Whitespace, fractions, hex, a bare sign and overflow all give the default of 1. A
// parsed value is kept only within 0 to 1000, so "-2" and "1001" also give 1.
TEST(ContextBiasingConstantsTests, TaperPivotTakesOnlyAWholeDecimalInteger) {
    const struct {
        std::optional<std::string> value;
        int64_t expected;
    } cases[] = {
        {std::nullopt, 1},
        {"+3", 3},
        {"-0", 0},
        {"007", 7},
        {"3.0", 1},
        {"3 ", 1},
        {" 3", 1},
        {"", 1},
        {"+", 1},
        {"-", 1},
        {"+-3", 1},
        {"99999999999999999999", 1},
        {"0x10", 1},
        // Parses, but a negative token count or a pivot beyond any term's length is ignored.
        {"-2", 1},
        {"1001", 1},
        {"1000", 1000},
    };
    for (const auto& c : cases) {
        ScopedEnvironmentValue variable("TESSA_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.expected)
            << c.value.value_or("unset");
    }
}

TEST(ContextBiasingConstantsTests, FloatVariablesReadLikeStrtofInFullAndFinite) {
    const struct {
        const char* name;
        float (*read)();
        std::optional<std::string> value;
        float expected;
    } cases[] = {
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, std::nullopt,
         2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "1.5", 1.5F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "1e0", 1.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "0x1.8p1", 3.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "1.5 ", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, " 1.5", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "nan", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "inf", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "1e39", 2.0F},
        {"TESSA_CBW_TAPER_EXP", &ContextBiasingConstants::defaultShortTermCbwTaperExponent, "-1", 2.0F},
        {"TESSA_SPOTTER_MIN_SIM", &ContextBiasingConstants::defaultSpotterRescueMinSimilarity, std::nullopt,
         0.0F},
        {"TESSA_SPOTTER_MIN_SIM", &ContextBiasingConstants::defaultSpotterRescueMinSimilarity, "0.4", 0.4F},
        {"TESSA_SPOTTER_MIN_SIM", &ContextBiasingConstants::defaultSpotterRescueMinSimilarity, "1.2", 0.0F},
        {"TESSA_SPOTTER_MIN_SIM", &ContextBiasingConstants::defaultSpotterRescueMinSimilarity, "-INFINITY",
         0.0F},
        {"TESSA_SPOTTER_MIN_SIM_MULTI", &ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity,
         "1", 1.0F},
        {"TESSA_SPOTTER_MIN_SIM_MULTI", &ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity,
         "NaN", 0.0F},
    };
    for (const auto& c : cases) {
        ScopedEnvironmentValue variable(c.name, c.value);
        EXPECT_FLOAT_EQ(c.read(), c.expected) << c.name << "=" << c.value.value_or("unset");
    }
}

// Only a recognised false word, matched without regard to case, turns rescue off. Unknown values
// such as "2", an empty string and " 0" (not trimmed) leave it on.
TEST(ContextBiasingConstantsTests, RescueSwitchReadsCaseInsensitiveWordsWithoutTrimming) {
    const struct {
        std::optional<std::string> value;
        bool expected;
    } cases[] = {{std::nullopt, true}, {"TRUE", true}, {"On", true}, {"yes", true}, {"0", false},
                 {"off", false},       {"No", false},  {"2", true},  {"", true},    {" 0", true}};
    for (const auto& c : cases) {
        ScopedEnvironmentValue variable("TESSA_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.expected)
            << c.value.value_or("unset");
    }
}

// The sink is installed for the whole test. "7" parses but is outside 0 to 1, so it is logged;
// "seven" does not parse and falls back silently, which leaves exactly one entry.
TEST(ContextBiasingConstantsTests, OutOfRangeValueIsLoggedAndUnparsableOneIsNot) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    {
        ScopedEnvironmentValue variable("TESSA_SPOTTER_MIN_SIM", "7");
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.0F);
    }
    {
        ScopedEnvironmentValue variable("TESSA_SPOTTER_MIN_SIM", "seven");
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.0F);
    }
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].category, "CustomVocabulary");
    EXPECT_EQ(entries[0].message, "Ignoring TESSA_SPOTTER_MIN_SIM=7: outside 0...1");
}

}  // namespace
}  // namespace tessaphone
