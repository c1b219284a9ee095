/*
 * Converts float and double values to and from nlohmann JSON numbers, writing non-finite values as
 * null and reading null back as a default.
 */
#include "toolkit/Shared/JSONFloat.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace tessaphone {

double jsonNumber(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    // to_chars without a precision gives the shortest text that reads back as the same float, for
    // example "42.37" for 42.37f. strtod then yields the double nearest 42.37, which the JSON
    // writer prints as 42.37. One byte is held back for the terminator.
    auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
    if (error != std::errc()) return static_cast<double>(value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

nlohmann::json finiteJsonNumber(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

nlohmann::json finiteJsonNumber(float value) {
    if (!std::isfinite(value)) return nullptr;
    return jsonNumber(value);
}

double numberOrDefault(const nlohmann::json& value, double fallback) {
    if (value.is_null()) return fallback;
    return value.get<double>();
}

float numberOrDefault(const nlohmann::json& value, float fallback) {
    if (value.is_null()) return fallback;
    // Read through double: the reader's float conversion would accept true and false.
    return static_cast<float>(value.get<double>());
}

}  // namespace tessaphone
