/*
 * Out-of-line checked frame arithmetic and seconds-to-frame conversions. Each failure raises
 * std::invalid_argument, so callers never get a wrapped or undefined frame value.
 */
#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaphone::diarizer_frames {

namespace {

[[noreturn]] void overflow() { throw std::invalid_argument("Frame arithmetic overflows a 64-bit frame count"); }

}  // namespace

int64_t add(int64_t a, int64_t b) {
    return checkedAdd(a, b, overflow);
}

int64_t subtract(int64_t a, int64_t b) {
    return checkedSubtract(a, b, overflow);
}

int64_t multiply(int64_t a, int64_t b) {
    int64_t result;
    // The builtin reports an overflowed product; for example, 2^32 × 2^32 throws.
    if (__builtin_mul_overflow(a, b, &result)) overflow();
    return result;
}

int64_t toFrameIndex(double value, std::string_view what) {
    // 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit) {
        throw std::invalid_argument(std::string(what) + " is not finite or does not fit a 64-bit frame count");
    }
    // The range check above makes this truncation toward zero well defined.
    return static_cast<int64_t>(value);
}

int64_t roundedFrameCount(float seconds, float frameDurationSeconds, std::string_view what) {
    // A non-finite time gets a message about seconds. A finite time can still give a non-finite or
    // oversized quotient, for example with a zero frame duration, and toFrameIndex refuses that
    // one.
    if (!std::isfinite(seconds)) throw std::invalid_argument(std::string(what) + " is not a finite number of seconds");
    return toFrameIndex(std::round(seconds / frameDurationSeconds), what);
}

}  // namespace tessaphone::diarizer_frames
