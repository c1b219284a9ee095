/*
 * Checks that platform::text::parseInteger reads an optional single sign followed by ASCII digits
 * into an int64_t, and yields std::nullopt for any other text or any value outside the int64_t
 * range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

#include "platform/text/IntegerText.hpp"

namespace {

TEST(IntegerTextTest, ReadsASignAndDigitsWithinSixtyFourBitsOnly) {
    constexpr auto min = std::numeric_limits<int64_t>::min();
    constexpr auto max = std::numeric_limits<int64_t>::max();
    // The boundary rows pin the range: both limits parse, one step past either fails, and leading
    // zeros are accepted.
    const struct {
        std::string_view text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& [text, value] : cases) {
        // Labels any failed expectation with the input text, so a failure shows which row broke.
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::text::parseInteger(text), value);
    }
}

}  // namespace
