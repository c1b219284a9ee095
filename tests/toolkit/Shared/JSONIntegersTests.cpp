/*
 * Checks the JSON helpers that read 64-bit signed integers from nlohmann values. A single value,
 * an object member and an array member are each read only when the JSON holds an integer that fits
 * in `int64_t`. Otherwise the result is `std::nullopt`.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Shared/JSONIntegers.hpp"

namespace tessaphone {
namespace {

// Values above `INT64_MAX` are rejected even though nlohmann can store them unsigned. So are `1.0`
// and `1e3`, because they parse as floating point, and so are strings, booleans, null and arrays.
TEST(JSONIntegersTest, ReadsOnlyIntegersWithinTheSignedRange) {
    struct Case {
        std::string text;
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = nlohmann::json::parse(c.text);
        EXPECT_EQ(jsonInteger(value), c.expected);
        const nlohmann::json object = {{"key", value}};
        EXPECT_EQ(integerMember(object, "key"), c.expected);
        // A missing key gives `std::nullopt`, the same as a wrong type.
        EXPECT_EQ(integerMember(object, "other"), std::nullopt);
    }
}

// The array is read all or nothing: one float, string, nested array or too-large element rejects
// the whole array. An empty array gives an empty vector, and a non-array gives `std::nullopt`.
TEST(JSONIntegersTest, ReadsAnArrayOnlyWhenEveryElementIsAnInteger) {
    using Integers = std::vector<int64_t>;
    struct Case {
        std::string text;
        std::optional<Integers> expected;
    };
    const std::vector<Case> cases = {
        {R"({"shape": [1, 24, 70, 1024]})", Integers{1, 24, 70, 1024}},
        {R"({"shape": []})", Integers{}},
        {R"({"shape": [-1, 9223372036854775807]})", Integers{-1, INT64_MAX}},
        {R"({"shape": [1, 2.5]})", std::nullopt},
        {R"({"shape": [1, 18446744073709551615]})", std::nullopt},
        {R"({"shape": [1, "2"]})", std::nullopt},
        {R"({"shape": [[1]]})", std::nullopt},
        {R"({"shape": 4})", std::nullopt},
        {R"({"shape": {"a": 1}})", std::nullopt},
        {R"({"other": [1]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integerArrayMember(nlohmann::json::parse(c.text), "shape"), c.expected);
    }
}

}  // namespace
}  // namespace tessaphone
