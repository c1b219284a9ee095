/*
 * Converts durations in seconds to sample counts and combines those counts, clamping to the
 * int64_t limits instead of wrapping.
 */
#include "toolkit/VAD/VadSampleArithmetic.hpp"

#include <cmath>
#include <limits>

namespace tessaphone::VadSampleArithmetic {

namespace {
constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
constexpr int64_t minimum = std::numeric_limits<int64_t>::min();
}  // namespace

int64_t samples(double seconds, double rate) noexcept {
    const double product = seconds * rate;
    if (std::isnan(product)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (product >= 9223372036854775808.0) return maximum;
    if (product <= -9223372036854775808.0) return minimum;
    return static_cast<int64_t>(product);
}

int64_t add(int64_t a, int64_t b) noexcept {
    int64_t result = 0;
    // Addition can overflow only when both operands share a sign, so b's sign picks the limit:
    // maximum + 1 gives maximum.
    if (__builtin_add_overflow(a, b, &result)) return b > 0 ? maximum : minimum;
    return result;
}

int64_t subtract(int64_t a, int64_t b) noexcept {
    int64_t result = 0;
    // Subtraction can overflow only when the operands differ in sign; a negative b pushed upward,
    // so minimum - 1 gives minimum.
    if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? maximum : minimum;
    return result;
}

}  // namespace tessaphone::VadSampleArithmetic
