/*
 * Parses a signed decimal integer by checking the characters itself, then reading the digits as an
 * unsigned magnitude and fitting that into int64_t.
 */
#include "platform/text/IntegerText.hpp"

#include <charconv>
#include <limits>

namespace platform::text {

std::optional<int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Rejecting every non-digit here keeps a second sign, spaces or other characters away from
    // from_chars, so "+-5" and "1 2" give nothing.
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // Negative numbers may reach one past INT64_MAX. For "-9223372036854775808", magnitude is
        // limit + 1 and the result is INT64_MIN directly, because negating the magnitude as an
        // int64_t would overflow.
        if (magnitude > limit + 1) return std::nullopt;
        return magnitude == limit + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > limit) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

}  // namespace platform::text
