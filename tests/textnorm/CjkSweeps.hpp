#pragma once
// What the Japanese and Chinese numeral sweeps share: their size (a sample under the address
// sanitizer, where every call costs many times more) and the reference digits they expect,
// written here independently of the readers under test.

#include <cstdint>
#include <string>

namespace wordshaper::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::int64_t kCjkSweepStride = 17;
inline constexpr int kCjkRandomValues = 2'000;
#else
inline constexpr std::int64_t kCjkSweepStride = 1;
inline constexpr int kCjkRandomValues = 20'000;
#endif

/// n in digits with "," between groups of three ("1,234,567").
inline std::string groupedDigits(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace wordshaper::testing
