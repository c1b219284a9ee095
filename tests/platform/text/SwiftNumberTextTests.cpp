/*
 * Checks swiftDescription, which writes doubles, floats, integers and bools in Swift's description
 * format. Floating values get the shortest digits that read back as the same value, in a decimal
 * layout with at least one fraction digit inside a magnitude range. Outside that range they take
 * exponential form with a sign and at least two exponent digits.
 */
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

#include "platform/text/SwiftNumberText.hpp"

namespace platform::text {
namespace {

TEST(SwiftNumberTextTest, DescribesDoubles) {
    // For double the decimal range runs from 1e-4 up to 2^53: 9007199254740992 still prints in
    // full, while the next representable value above it, 9007199254740994, switches to exponential
    // form.
    const std::pair<double, std::string> cases[] = {
        // Decimal layout, at least one fraction digit.
        {48000.0, "48000.0"},
        {0.85, "0.85"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789.0, "123456789.0"},
        {16000.5, "16000.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        // Small magnitudes: 1e-4 is the smallest value printed in decimal.
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {-0.0001, "-0.0001"},
        {0.000099, "9.9e-05"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {-1e-10, "-1e-10"},
        {1e-100, "1e-100"},
        // Large magnitudes: values above 2^53 print in exponential form.
        {1e15, "1000000000000000.0"},
        {9007199254740991.0, "9007199254740991.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {-1e16, "-1e+16"},
        {1.5e17, "1.5e+17"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        // Special values.
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Each row's expected text is printed on failure. Both NaN rows expect plain nan, so a NaN's
    // sign is dropped, while -0.0 keeps its sign.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(swiftDescription(value), text) << text;
}

// Floats use their own shortest digits, so 1/3 gives 0.33333334, not the double's digits. Their
// decimal range ends at 2^24, as 16777216 against 16777218 shows.
TEST(SwiftNumberTextTest, DescribesFloatsWithTheirOwnShortestDigits) {
    const std::pair<float, std::string> cases[] = {
        {0.1f, "0.1"},
        {0.85f, "0.85"},
        {44100.0f, "44100.0"},
        {1.0f / 3.0f, "0.33333334"},
        {-0.0f, "-0.0"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {16777215.0f, "16777215.0"},
        {16777216.0f, "16777216.0"},
        {16777218.0f, "1.6777218e+07"},
        {1e8f, "1e+08"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(swiftDescription(value), text) << text;
}

TEST(SwiftNumberTextTest, EveryDescriptionReadsBackAsTheSameValue) {
    // Walk values across the decimal/exponential thresholds and check the digits round-trip.
    for (double value :
         {0.0001, 0.00009999999999999999, 9007199254740990.0, 9007199254740994.0, 123.456e-6}) {
        // Reading the description back with std::stod must give exactly the same double, including
        // values just past each layout threshold.
        const std::string text = swiftDescription(value);
        EXPECT_EQ(std::stod(text), value) << text;
    }
}

TEST(SwiftNumberTextTest, DescribesIntegersAndBools) {
    EXPECT_EQ(swiftDescription(int64_t{-42}), "-42");
    EXPECT_EQ(swiftDescription(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(swiftDescription(7), "7");
    // The largest uint64_t prints in full, beyond the int64_t range.
    EXPECT_EQ(swiftDescription(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(swiftDescription(true), "true");
    EXPECT_EQ(swiftDescription(false), "false");
}

}  // namespace
}  // namespace platform::text
