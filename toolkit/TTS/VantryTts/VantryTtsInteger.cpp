/*
 * Parses a signed decimal integer by hand, collecting its magnitude as unsigned 64-bit and
 * checking it against a sign-dependent limit before every digit, so overflow gives nothing instead
 * of wrapping.
 */
#include "toolkit/TTS/VantryTts/VantryTtsInteger.hpp"

namespace tessaphone {

std::optional<int64_t> readVantryTtsInteger(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    uint64_t value = 0;
    // A negative number may reach 2^63, so INT64_MIN parses.
    const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Negating 2^63 as int64_t would overflow, so that one magnitude maps straight to INT64_MIN.
    if (negative) return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

}  // namespace tessaphone
